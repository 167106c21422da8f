#pragma once

#include <QWebEnginePage>
#include <QWebEngineView>
#include <optional>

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

    void set_always_on_top(bool on_top);
    bool always_on_top() const { return windowFlags().testFlag(Qt::WindowStaysOnTopHint); }
    void bring_up();  // show, raise and take keyboard focus
    void set_logical_size(int width, int height);
    // Moves the window with the pointer until the button is released.
    void start_dragging();
    void toggle_maximized();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // A page process that ended abnormally (killed for memory, a crash) takes the page
    // with it; the window stays as it is and its page is loaded again.
    void recover_page(QWebEnginePage::RenderProcessTerminationStatus status, int exit_code);

    QString m_label;
    RestartBudget m_reloads;
    bool m_reload_pending = false;
    bool m_fixed_size = false;
    std::optional<QPoint> m_drag_offset;
    QWebChannel* m_channel = nullptr;
    PlatformBridge* m_platform = nullptr;
};

}  // namespace daystack::shell
