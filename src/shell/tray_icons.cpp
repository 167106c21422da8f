/*
 * Puts icons in the desktop's system tray, each kept in m_icons under its id together with its
 * menu. create() builds an icon, wires Qt's signals to the caller's handlers and shows it;
 * show_message() and close() find it again by id. While the desktop has no tray, a chain of
 * single-shot timers looks for one and gives up after a fixed number of tries. An id in use is
 * refused until close() frees it.
 */
#include "shell/tray_icons.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace daystack::shell {

namespace {
// With a wait of 3000 ms before each try, 10 tries cover about 30 seconds after create().
constexpr int kTrayAttempts = 10;
constexpr int kTrayRetryMs = 3000;
}  // namespace

// The tray icon only points at the menu, since setContextMenu() takes no ownership. Members are
// destroyed in reverse order, so tray goes before the menu it uses.
struct TrayIcons::Icon {
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> tray;
};

TrayIcons::TrayIcons(QObject* parent) : QObject(parent) {}

TrayIcons::~TrayIcons() = default;

Result<void> TrayIcons::create(const QString& id, const QString& tooltip, const std::vector<MenuItem>& menu,
                               ClickHandler on_click, ChoiceHandler on_choice, MessageClickHandler on_message_click) {
    if (exists(id)) return Failure{"a tray icon with id " + id.toStdString() + " already exists"};
    auto icon = std::make_unique<Icon>();
    icon->menu = std::make_unique<QMenu>();
    add_menu_items(*icon->menu, menu, std::move(on_choice));
    icon->tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
    icon->tray->setToolTip(tooltip);
    icon->tray->setContextMenu(icon->menu.get());
    connect(icon->tray.get(), &QSystemTrayIcon::activated, this, [on_click](QSystemTrayIcon::ActivationReason reason) {
        // Qt reports a finished click of each kind; the platform's press and release are not told apart.
        switch (reason) {
            case QSystemTrayIcon::Trigger:
                on_click({"Click", "Left", "Up"});
                break;
            case QSystemTrayIcon::DoubleClick:
                on_click({"DoubleClick", "Left", "Up"});
                break;
            case QSystemTrayIcon::MiddleClick:
                on_click({"Click", "Middle", "Up"});
                break;
            case QSystemTrayIcon::Context:
                on_click({"Click", "Right", "Up"});
                break;
            case QSystemTrayIcon::Unknown:
                break;
        }
    });
    connect(icon->tray.get(), &QSystemTrayIcon::messageClicked, this,
            [on_message_click = std::move(on_message_click)] { on_message_click(); });
    icon->tray->show();
    m_icons.emplace(id, std::move(icon));
    if (!QSystemTrayIcon::isSystemTrayAvailable()) show_when_tray_appears(id, kTrayAttempts);
    return {};
}

void TrayIcons::show_when_tray_appears(const QString& id, int attempts_left) {
    // Some desktops have no system tray, or start it after the app. The dock stays
    // reachable without it (a second launch shows the dock); keep trying for a while.
    qWarning("The system tray is not available; trying again in %d s (%d attempts left)", kTrayRetryMs / 1000,
             attempts_left);
    // With this as context, the call is dropped if TrayIcons is destroyed first. The id is
    // captured by value and looked up again because close() may have removed the icon during the
    // wait.
    QTimer::singleShot(kTrayRetryMs, this, [this, id, attempts_left] {
        const auto found = m_icons.find(id);
        if (found == m_icons.end()) return;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // The icon already counts as visible from create(), so show() alone would change
            // nothing; hiding it first makes Qt set it up again in the tray that has now appeared.
            found->second->tray->hide();
            found->second->tray->show();
        } else if (attempts_left > 1) {
            show_when_tray_appears(id, attempts_left - 1);
        } else {
            qWarning("The system tray did not appear; the tray icon stays hidden");
        }
    });
}

Result<void> TrayIcons::show_message(const QString& id, const QString& title, const QString& text, bool information) {
    const auto found = m_icons.find(id);
    if (found == m_icons.end()) return Failure{"no tray icon with id " + id.toStdString()};
    found->second->tray->showMessage(title, text,
                                     information ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    return {};
}

void TrayIcons::close(const QString& id) {
    const auto found = m_icons.find(id);
    if (found == m_icons.end()) return;
    found->second->tray->hide();
    m_icons.erase(found);
}

}  // namespace daystack::shell
