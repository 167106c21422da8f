/*
 * Fills a menu from a list of items and reports choices through one handler.
 */
#include "shell/menus.h"

#include <QMenu>

namespace daystack::shell {

void add_menu_items(QMenu& menu, const std::vector<MenuItem>& items, MenuChoiceHandler on_choice) {
    for (const MenuItem& item : items) {
        QAction* action = menu.addAction(item.text);
        if (item.checked) {
            action->setCheckable(true);
            QObject::connect(&menu, &QMenu::aboutToShow, action,
                             [action, checked = item.checked] { action->setChecked(checked()); });
        }
        QObject::connect(action, &QAction::triggered, &menu, [action, on_choice, item_id = item.id](bool checked) {
            // Qt has toggled a checkable action before this signal, so an item shown checked
            // reports false; a plain item carries no state.
            on_choice({item_id, action->isCheckable() ? std::optional<bool>(checked) : std::nullopt});
        });
    }
}

}  // namespace daystack::shell
