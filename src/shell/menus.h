#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QMenu;

namespace daystack::shell {

struct MenuItem {
    QString id;
    QString text;
    // Makes the item checkable: asked each time the menu opens, so the check mark shows
    // the state as it is then, whoever changed it.
    std::function<bool()> checked;
};

// A choice from a menu: the item's id and, for a checkable item, the state the user asked
// for by choosing it (the opposite of what its check mark showed).
struct MenuChoice {
    QString id;
    std::optional<bool> checked;
};
using MenuChoiceHandler = std::function<void(const MenuChoice&)>;

// Adds the items to a native menu; choosing one calls `on_choice`.
void add_menu_items(QMenu& menu, const std::vector<MenuItem>& items, MenuChoiceHandler on_choice);

}  // namespace daystack::shell
