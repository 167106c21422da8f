#include "shell/web_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QWebChannel>
#include <QWindow>

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/native_window_state.h"

namespace daystack::shell {

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (is_app_url(url)) return true;
    const QString scheme = url.scheme();
    const bool external =
        scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
    if (external && type == NavigationTypeLinkClicked && is_main_frame) QDesktopServices::openUrl(url);
    return false;
}

WebWindow::WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, CommandBridge* commands,
                     PlatformBridge* platform)
    : QWebEngineView(static_cast<QWidget*>(nullptr)),
      m_label(QString::fromStdString(spec.label)),
      m_fixed_size(!spec.resizable),
      m_platform(platform) {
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

    if (spec.resizable && spec.min_width && spec.min_height) setMinimumSize(*spec.min_width, *spec.min_height);
    set_logical_size(spec.width, spec.height);
    if (spec.x && spec.y) move(*spec.x, *spec.y);

    page->load(entry_page_url());
}

void WebWindow::setVisible(bool visible) {
    if (visible && !isVisible()) keep_out_of_taskbar(this);
    QWebEngineView::setVisible(visible);
}

void WebWindow::set_always_on_top(bool on_top) {
    if (always_on_top() == on_top) return;
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on_top);
    if (QWindow* native = windowHandle()) {
        // QWidget::setWindowFlags would re-create the native window (hidden, with a new id);
        // the platform window can change this flag in place.
        overrideWindowFlags(flags);
        native->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void WebWindow::bring_up() {
    show();
    raise();
    activateWindow();
}

void WebWindow::set_logical_size(int width, int height) {
    if (m_fixed_size) {
        setFixedSize(width, height);
    } else {
        resize(width, height);
    }
}

void WebWindow::start_dragging() {
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    // Without a window manager that moves windows for us, follow the pointer ourselves.
    m_drag_offset = QCursor::pos() - pos();
    grabMouse();
}

void WebWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!m_drag_offset) return QWebEngineView::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *m_drag_offset);
}

void WebWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_drag_offset) return QWebEngineView::mouseReleaseEvent(event);
    m_drag_offset.reset();
    releaseMouse();
}

void WebWindow::toggle_maximized() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void WebWindow::closeEvent(QCloseEvent* event) {
    // Windows are never destroyed while the application runs; closing only hides.
    event->ignore();
    hide();
}

}  // namespace daystack::shell
