#include "shell/app_scheme.h"

#include <QFile>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace daystack::shell {

namespace {

constexpr char kAppHost[] = "app";

QByteArray content_type(const QString& path) {
    // Module scripts are refused unless served as JavaScript; the MIME database may not know .mjs-like names.
    if (path.endsWith(QLatin1String(".js"))) return "text/javascript";
    if (path.endsWith(QLatin1String(".css"))) return "text/css";
    if (path.endsWith(QLatin1String(".html"))) return "text/html";
    if (path.endsWith(QLatin1String(".woff2"))) return "font/woff2";
    return QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name().toLatin1();
}

}  // namespace

QUrl entry_page_url(const QString& label) {
    QUrl url(QStringLiteral("%1://%2/index.html").arg(kAppScheme, kAppHost));
    url.setFragment(label);
    return url;
}

bool is_app_url(const QUrl& url) { return url.scheme() == QLatin1String(kAppScheme) && url.host() == kAppHost; }

void register_app_scheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    const QString path = url.path();
    if (!is_app_url(url) || path.contains(QLatin1String(".."))) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    // Qt's client side of the web channel is served with the pages rather than injected by
    // the profile: a profile's scripts do not reach the page process that replaces one
    // that died, and the reloaded pages could not reach the host.
    const QString resource = path == QLatin1String("/qwebchannel.js")
                                 ? QStringLiteral(":/qtwebchannel/qwebchannel.js")
                                 : QStringLiteral(":/ui") + (path.isEmpty() || path == "/" ? "/index.html" : path);
    auto* file = new QFile(resource, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(content_type(file->fileName()), file);
}

}  // namespace daystack::shell
