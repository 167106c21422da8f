#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace daystack::shell {

// The app's own origin: the UI pages built into the executable are served from here.
inline constexpr char kAppScheme[] = "daystack";
// The entry page for a window; its label rides along as the fragment, so the page can
// start loading its view's code before its channel to the host is up.
QUrl entry_page_url(const QString& label);
bool is_app_url(const QUrl& url);

// Must run before the application object is created.
void register_app_scheme();

// Serves the embedded UI pages (Qt resources under `:/ui`).
class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppSchemeHandler)

public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace daystack::shell
