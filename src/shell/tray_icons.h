#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "common/result.h"
#include "shell/menus.h"

class QMenu;
class QSystemTrayIcon;

namespace daystack::shell {

// Tray icons made by the pages, by id. Clicks and menu choices are reported back to the
// page that made the icon.
class TrayIcons final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcons)

public:
    struct Click {
        const char* kind;    // "Click" or "DoubleClick"
        const char* button;  // "Left", "Right" or "Middle"
        const char* state;   // "Up" or "Down"
    };
    using ClickHandler = std::function<void(const Click&)>;
    using ChoiceHandler = MenuChoiceHandler;
    using MessageClickHandler = std::function<void()>;

    explicit TrayIcons(QObject* parent = nullptr);
    ~TrayIcons() override;

    Result<void> create(const QString& id, const QString& tooltip, const std::vector<MenuItem>& menu,
                        ClickHandler on_click, ChoiceHandler on_choice, MessageClickHandler on_message_click);
    bool exists(const QString& id) const { return m_icons.count(id) != 0; }
    void close(const QString& id);
    // A short message from the icon, as the desktop shows them (a balloon, a notification):
    // a warning, or (`information`) news such as a reminder.
    Result<void> show_message(const QString& id, const QString& title, const QString& text, bool information);

private:
    struct Icon;
    void show_when_tray_appears(const QString& id, int attempts_left);

    std::map<QString, std::unique_ptr<Icon>> m_icons;
};

}  // namespace daystack::shell
