// The baseline for the start-up and memory benchmarks: the least a Qt WebEngine program
// does to show pages from a custom scheme. `--pages N` shows N windows, each with its
// own page and Qt's default process model. The page marks itself built the way the
// app's pages do (data-view on the root element).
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
<script type="module">document.documentElement.dataset.view = 'main';</script>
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

    int pages = 1;
    const QStringList args = QApplication::arguments();
    if (const auto at = args.indexOf(QStringLiteral("--pages")); at >= 0 && at + 1 < args.size()) {
        pages = std::max(1, args.at(at + 1).toInt());
    }

    QWebEngineProfile profile;
    profile.installUrlSchemeHandler("bare", new PageHandler(&profile));
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (int i = 0; i < pages; ++i) {
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(new QWebEnginePage(&profile, view.get()));
        view->resize(i == 0 ? 64 : 440, i == 0 ? 520 : 560);
        view->page()->load(QUrl(QStringLiteral("bare://app/index.html")));
        if (i == 0) view->show();
        views.push_back(std::move(view));
    }
    const int status = QApplication::exec();
    views.clear();
    return status;
}
