#include "shell/menus.h"

#include <QMenu>

namespace daystack::shell {

void add_menu_items(QMenu& menu, const std::vector<MenuItem>& items, std::function<void(const QString&)> on_choice) {
    for (const MenuItem& item : items) {
        QAction* action = menu.addAction(item.text);
        QObject::connect(action, &QAction::triggered, &menu, [on_choice, item_id = item.id] { on_choice(item_id); });
    }
}

}  // namespace daystack::shell
