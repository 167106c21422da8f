#pragma once

#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_context.h"
#include "common/restart_budget.h"

class QWebChannel;

namespace daystack::shell {

class CommandBridge;
class PlatformBridge;

// A page that never leaves the app's own origin: other links open in the default browser.
class AppPage final : public QWebEnginePage {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppPage)

public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
};

// One top-level, frameless, transparent web-view window showing the entry page.
class WebWindow final : public QWebEngineView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebWindow)

public:
    WebWindow(const WindowSpec& spec, QWebEngineProfile* profile, CommandBridge* commands, PlatformBridge* platform);

    const QString& label() const { return m_label; }
    PlatformBridge* platform() const { return m_platform; }

    // Keeps the window on top, or releases it. `for_a_moment` lifts it above the others only
    // while it is brought to the front: it leaves alone what the window reports, so a page
    // asking meanwhile still hears the person's own choice.
    void set_always_on_top(bool on_top, bool for_a_moment = false);
    bool always_on_top() const { return m_kept_on_top; }
    void bring_up();  // show, raise and take keyboard focus
    void set_logical_size(int width, int height);
    // Moves the window with the pointer until the button is released.
    void start_dragging();
    void toggle_maximized();

    void setVisible(bool visible) override;

    // A window hidden for `after` gives its page up (its memory goes back), once its page
    // has written what it holds and `allowed` agrees; showing it builds the page again.
    // The window itself, its place, size and always-on-top state stay as they are.
    void allow_discarding(std::chrono::milliseconds after, std::function<bool()> allowed);
    // An application event for this window's page. A page given up gets only the events
    // addressed to it alone: such an event builds the page again and waits for its view.
    void deliver_event(const QString& name, const QString& payload_json, bool addressed);
    // The page has written what it holds, after being told it is about to be given up.
    void page_ready_to_discard();
    // The page has built its view and listens for events.
    void page_view_built();
    // Whether the page runs and listens (not given up, nor being built again).
    bool page_live() const { return m_page == PageState::live; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A page process that ended abnormally (killed for memory, a crash) takes the page
    // with it; the window stays as it is and its page is loaded again.
    void recover_page(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);
    AppPage* make_page(QWebEngineProfile* profile);
    // The arguments text the page set aside for call `call_id`, taken from the page.
    void take_staged_arguments(int call_id, std::function<void(std::optional<std::string>)> done);
    void load_entry_page();
    void ask_page_to_discard();
    void return_freed_memory();
    void wake_page();

    enum class PageState { live, discarded, waking };
    PageState m_page = PageState::live;
    QTimer m_discard_timer;
    std::function<bool()> m_discard_allowed;
    bool m_discard_asked = false;
    bool m_view_built = false;
    // Events held for a page being built again, in the order they came.
    std::vector<std::pair<QString, QString>> m_held_events;

    QString m_label;
    RestartBudget m_reloads;
    bool m_reload_pending = false;
    bool m_fixed_size = false;
    bool m_kept_on_top = false;
    std::optional<QPoint> m_drag_offset;
    QWebChannel* m_channel = nullptr;
    PlatformBridge* m_platform = nullptr;
};

}  // namespace daystack::shell
