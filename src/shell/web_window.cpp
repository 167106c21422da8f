#include "shell/web_window.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QWebChannel>

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/native_window_state.h"

namespace daystack::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_url(url)) return true;
    const QString scheme = url.scheme();
    const bool external = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                          scheme == QLatin1String("mailto");
    if (external && type == NavigationTypeLinkClicked && is_main_frame) QDesktopServices::openUrl(url);
    return false;
}

WebWindow::WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, CommandBridge* commands,
                     PlatformBridge* platform)
    : QWebEngineView(static_cast<QWidget*>(nullptr)), m_label(QString::fromStdString(spec.label)), m_platform(platform) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QString::fromStdString(spec.title));
    // Files dropped from outside would make the view navigate to them; drags inside the
    // page are handled by the page itself.
    setAcceptDrops(false);

    auto* page = new AppPage(profile, this);
    page->setBackgroundColor(Qt::transparent);
    setPage(page);

    commands->setParent(this);
    platform->setParent(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("commands"), commands);
    m_channel->registerObject(QStringLiteral("platform"), platform);
    page->setWebChannel(m_channel);

    if (spec.resizable) {
        resize(spec.width, spec.height);
        if (spec.min_width && spec.min_height) setMinimumSize(*spec.min_width, *spec.min_height);
    } else {
        setFixedSize(spec.width, spec.height);
    }
    if (spec.x && spec.y) move(*spec.x, *spec.y);

    page->load(entry_page_url());
}

void WebWindow::setVisible(bool visible) {
    if (visible && !isVisible()) keep_out_of_taskbar(this);
    QWebEngineView::setVisible(visible);
}

void WebWindow::set_always_on_top(bool on_top) {
    if (always_on_top() == on_top) return;
    const bool was_visible = isVisible();
    // Changing window flags re-creates the native window hidden; show it again as it was.
    setWindowFlag(Qt::WindowStaysOnTopHint, on_top);
    if (was_visible) show();
}

void WebWindow::bring_up() {
    show();
    raise();
    activateWindow();
}

void WebWindow::closeEvent(QCloseEvent* event) {
    // Windows are never destroyed while the application runs; closing only hides.
    event->ignore();
    hide();
}

}  // namespace daystack::shell
