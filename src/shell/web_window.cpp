#include "shell/web_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWindow>
#include <chrono>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/native_window_state.h"

namespace daystack::shell {

namespace {

// Time for a page that was given up to be torn down (its deletion and what that sets off).
constexpr std::chrono::milliseconds kTeardownMs{1000};

}  // namespace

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
      m_kept_on_top(spec.always_on_top),
      m_platform(platform) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (spec.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QString::fromStdString(spec.title));
    // Files dropped from outside would make the view navigate to them; drags inside the
    // page are handled by the page itself.
    setAcceptDrops(false);

    commands->setParent(this);
    commands->set_staged_arguments([this](int call_id, std::function<void(std::optional<std::string>)> done) {
        take_staged_arguments(call_id, std::move(done));
    });
    platform->setParent(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("commands"), commands);
    m_channel->registerObject(QStringLiteral("platform"), platform);
    setPage(make_page(profile));
    load_entry_page();

    if (spec.resizable && spec.min_width && spec.min_height) setMinimumSize(*spec.min_width, *spec.min_height);
    set_logical_size(spec.width, spec.height);
    if (spec.x && spec.y) move(*spec.x, *spec.y);
}

void WebWindow::take_staged_arguments(int call_id, std::function<void(std::optional<std::string>)> done) {
    QWebEnginePage* current = page();
    // Only the app's own page holds what the bridge may run.
    if (m_page == PageState::discarded || current == nullptr || !is_app_url(current->url())) {
        done(std::nullopt);
        return;
    }
    // Run in the page, this hands the text over in one piece: as a string result it is
    // copied across once, where a channel message is parsed and written out again on both
    // sides. (Its UTF-8 bytes as the result measured slower: encoding them costs the page more.)
    current->runJavaScript(QStringLiteral("globalThis.daystackTakeArguments?.(%1) ?? null").arg(call_id),
                           QWebEngineScript::MainWorld, [done = std::move(done)](const QVariant& value) {
                               if (value.typeId() == QMetaType::QString) {
                                   done(value.toString().toStdString());
                               } else {
                                   done(std::nullopt);
                               }
                           });
}

AppPage* WebWindow::make_page(QWebEngineProfile* profile) {
    auto* page = new AppPage(profile, this);
    page->setBackgroundColor(Qt::transparent);
    page->setWebChannel(m_channel);
    connect(page, &QWebEnginePage::renderProcessTerminated, this, &WebWindow::recover_page);
    return page;
}

namespace {

const char* termination_text(QWebEnginePage::RenderProcessTerminationStatus status) {
    switch (status) {
        case QWebEnginePage::NormalTerminationStatus:
            return "normal";
        case QWebEnginePage::AbnormalTerminationStatus:
            return "abnormal";
        case QWebEnginePage::CrashedTerminationStatus:
            return "crashed";
        case QWebEnginePage::KilledTerminationStatus:
            return "killed";
    }
    return "unknown";
}

}  // namespace

void WebWindow::recover_page(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code) {
    if (status == QWebEnginePage::NormalTerminationStatus || m_reload_pending || m_page == PageState::discarded) return;
    // A page that dies again at once is not reloaded in a tight loop.
    const auto wait = m_reloads.next_restart(RestartBudget::Clock::now());
    std::cerr << "warning: the page process of window '" << m_label.toStdString() << "' ended ("
              << termination_text(status) << ", exit code " << exit_code << "); reloading the page";
    if (wait.count() > 0) std::cerr << " in " << std::chrono::duration_cast<std::chrono::seconds>(wait).count() << " s";
    std::cerr << '\n';
    m_reload_pending = true;
    QTimer::singleShot(wait, this, [this] {
        m_reload_pending = false;
        if (m_page != PageState::discarded) load_entry_page();
    });
}

void WebWindow::setVisible(bool visible) {
    if (visible && !isVisible()) keep_out_of_taskbar(this);
    if (visible) {
        m_discard_timer.stop();
        m_discard_asked = false;
        if (m_page == PageState::discarded) wake_page();
    } else if (m_discard_allowed && m_page == PageState::live) {
        m_discard_timer.start();
    }
    QWebEngineView::setVisible(visible);
}

void WebWindow::allow_discarding(std::chrono::milliseconds after, std::function<bool()> allowed) {
    m_discard_allowed = std::move(allowed);
    m_discard_timer.setSingleShot(true);
    m_discard_timer.setInterval(after);
    connect(&m_discard_timer, &QTimer::timeout, this, &WebWindow::ask_page_to_discard, Qt::UniqueConnection);
    // A window made hidden counts as hidden from now on.
    if (!isVisible()) m_discard_timer.start();
}

void WebWindow::load_entry_page() {
    m_view_built = false;
    page()->load(entry_page_url(m_label));
}

void WebWindow::ask_page_to_discard() {
    if (isVisible() || m_page != PageState::live) return;
    // Asked again later: what keeps the page may have ended by then, and a page still being
    // built does not listen yet, so it could not answer.
    if (!m_discard_allowed() || !m_view_built) {
        m_discard_timer.start();
        return;
    }
    // The same flush as before quitting: the page answers once its saves have landed.
    m_discard_asked = true;
    m_platform->deliver_event(QStringLiteral("app://discarding"), QStringLiteral("null"));
}

void WebWindow::page_ready_to_discard() {
    if (!m_discard_asked || isVisible() || m_page != PageState::live || !m_discard_allowed()) return;
    m_discard_asked = false;
    // The page goes with everything it holds in the page process; a blank one, loading
    // nothing, keeps the window's place until the window is shown again. Qt's own
    // discarded lifecycle state does the same inside, but refuses while developer tools
    // are attached, as they are whenever the debugging port is open.
    QWebEnginePage* given_up = page();
    setPage(make_page(given_up->profile()));
    // Later: this runs inside a call that came from that very page.
    given_up->deleteLater();
    m_page = PageState::discarded;
    return_freed_memory();
}

void WebWindow::return_freed_memory() {
#ifdef __GLIBC__
    // What the page held on this side (its web contents, its frames' buffers) is freed
    // once it is gone, but the C allocator keeps freed memory for later use unless told
    // otherwise. A page given up is meant to give its memory back, so it is handed to the
    // system once the page's teardown has run.
    QTimer::singleShot(kTeardownMs, this, [] { malloc_trim(0); });
#endif
}

void WebWindow::wake_page() {
    m_page = PageState::waking;
    load_entry_page();
}

void WebWindow::deliver_event(const QString& name, const QString& payload_json, bool addressed) {
    switch (m_page) {
        case PageState::live:
            m_platform->deliver_event(name, payload_json);
            return;
        case PageState::discarded:
            // The page reads its documents afresh when it is built again, so what other
            // windows announce to all needs no reply from it; what is meant for it alone
            // (show this tab) builds it now and waits for it.
            if (!addressed) return;
            m_held_events.emplace_back(name, payload_json);
            wake_page();
            return;
        case PageState::waking:
            m_held_events.emplace_back(name, payload_json);
            return;
    }
}

void WebWindow::page_view_built() {
    m_view_built = true;
    if (m_page != PageState::waking) return;
    m_page = PageState::live;
    for (const auto& [name, payload] : std::exchange(m_held_events, {})) m_platform->deliver_event(name, payload);
    if (m_discard_allowed && !isVisible()) m_discard_timer.start();
}

void WebWindow::set_always_on_top(bool on_top, bool for_a_moment) {
    if (!for_a_moment) m_kept_on_top = on_top;
    on_top = on_top || m_kept_on_top;
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on_top) return;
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
