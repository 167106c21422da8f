#pragma once

#include <QString>
#include <functional>
#include <vector>

class QMenu;

namespace daystack::shell {

struct MenuItem {
    QString id;
    QString text;
};

// Adds the items to a native menu; choosing one calls `on_choice` with its id.
void add_menu_items(QMenu& menu, const std::vector<MenuItem>& items, std::function<void(const QString&)> on_choice);

}  // namespace daystack::shell
