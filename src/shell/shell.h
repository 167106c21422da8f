#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/app_context.h"
#include "commands/command_registry.h"
#include "common/result.h"
#include "shell/desktop_notifications.h"
#include "shell/menus.h"
#include "shell/tray_icons.h"
#include "shell/wake_watch.h"

class QPoint;
class QWebEngineProfile;

namespace daystack::shell {

class WebWindow;

// The platform layer: every window of the application, the web profile they share,
// and the application events between their pages.
class Shell final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Shell)

public:
    Shell(AppContext context, const commands::CommandRegistry& commands, QObject* parent = nullptr);
    ~Shell() override;

    // Creates a window; fails when one with that label exists already.
    Result<WebWindow*> create_window(const WindowSpec& spec);
    WebWindow* find(const QString& label) const;

    // Delivers an application event to every window, or only to the one labelled `target`.
    void emit_event(const QString& name, const QString& payload_json, const std::optional<QString>& target);

    // A later launch of the program: show the dock and give it focus, if it exists.
    void activate_dock();

    const AppContext& context() const { return m_context; }
    TrayIcons& trays() { return m_trays; }
    DesktopNotifications& notifications() { return m_notifications; }

    // Opens a native popup menu at `at` (logical screen pixels; the pointer without it).
    // The choice reaches the caller's page as the event `menu://chosen` with the menu's
    // id and the item's id, or null for an item when the menu closed without a choice.
    int popup_menu(const QString& caller, const std::vector<MenuItem>& items, const std::optional<QPoint>& at);

    // Moving the store set to a folder the user chose (run on the documents' thread);
    // `done` gets the outcome on the window thread.
    using ContentFolderMover =
        std::function<void(const QString& folder, std::function<void(Result<commands::json>)> done)>;
    void set_content_folder_mover(ContentFolderMover mover) { m_move_content_folder = std::move(mover); }
    void move_content_folder(const QString& folder, std::function<void(Result<commands::json>)> done) {
        if (m_move_content_folder) m_move_content_folder(folder, std::move(done));
    }

    // Quitting: every page is told (`app://quitting`) so it can write what it still
    // holds; the application exits once all have answered, or after a short wait.
    void request_quit(int exit_code);
    void ready_to_quit(const QString& label);

private:
    void finish_quit();
    // Whether the window's page may be given up while it is hidden.
    bool may_discard(const QString& label) const;
    QWebEngineProfile* make_profile();

    AppContext m_context;
    const commands::CommandRegistry& m_commands;
    // The dock's pages and the tool windows' pages live in profiles of their own, so each
    // group has its own page process: the tool windows' process ends once all their pages
    // were given up, while the dock, always on screen, keeps its own.
    QWebEngineProfile* m_dock_profile = nullptr;
    QWebEngineProfile* m_tool_profile = nullptr;
    std::map<QString, std::unique_ptr<WebWindow>> m_windows;
    TrayIcons m_trays;
    DesktopNotifications m_notifications;
    // Every page hears `app://clock-changed` when the machine wakes or the clock is set.
    WakeWatch m_wake_watch;
    int m_last_menu_id = 0;
    std::optional<int> m_exit_code;
    std::set<QString> m_quit_waiting;
    std::chrono::milliseconds m_discard_after;
    ContentFolderMover m_move_content_folder;
};

}  // namespace daystack::shell
