// The baseline for the start-up, memory and idle benchmarks: the least a Qt WebEngine
// program does to show pages from a custom scheme. `--pages N` makes N windows, each with
// its own page and Qt's default process model; only the first is shown. The page marks
// itself built the way the app's pages do (data-view on the root element).
// `--tick-ms N`: the first page looks at the wall clock every N ms, the least a program
// that must notice a moment without sleeping towards it does.
// `--tool-process`: the pages after the first get a profile of their own, so that with
// Chromium's `--process-per-site` they share one page process and the first has another,
// as the app's dock and tool windows do.
#include <QApplication>
#include <QBuffer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <memory>
#include <vector>

namespace {

constexpr char kPage[] = R"(<!doctype html>
<html lang="ko"><head><meta charset="UTF-8"><title>bare</title></head>
<body><div id="app">바탕</div>
<script type="module">
const tick = Number(new URLSearchParams(location.search).get('tick'));
if (tick > 0) {
  const due = Date.now() + 86400000;
  setInterval(() => {
    if (Date.now() >= due) document.title = 'due';
  }, tick);
}
document.documentElement.dataset.view = 'main';
</script>
</body></html>)";

class PageHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto* body = new QBuffer(job);
        body->setData(kPage);
        body->open(QIODevice::ReadOnly);
        job->reply("text/html", body);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QWebEngineUrlScheme scheme("bare");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    const QStringList args = QApplication::arguments();
    const auto number_after = [&args](const char* option, int fallback) {
        const auto at = args.indexOf(QLatin1String(option));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
    };
    const int pages = std::max(1, number_after("--pages", 1));
    const int tick_ms = number_after("--tick-ms", 0);

    QWebEngineProfile profile;
    profile.installUrlSchemeHandler("bare", new PageHandler(&profile));
    std::unique_ptr<QWebEngineProfile> tool_profile;
    if (args.contains(QStringLiteral("--tool-process"))) {
        tool_profile = std::make_unique<QWebEngineProfile>();
        tool_profile->installUrlSchemeHandler("bare", new PageHandler(tool_profile.get()));
    }
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (int i = 0; i < pages; ++i) {
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(new QWebEnginePage(i > 0 && tool_profile ? tool_profile.get() : &profile, view.get()));
        view->resize(i == 0 ? 64 : 440, i == 0 ? 520 : 560);
        QUrl url(QStringLiteral("bare://app/index.html"));
        if (i == 0 && tick_ms > 0) url.setQuery(QStringLiteral("tick=%1").arg(tick_ms));
        view->page()->load(url);
        if (i == 0) view->show();
        views.push_back(std::move(view));
    }
    const int status = QApplication::exec();
    views.clear();
    return status;
}
