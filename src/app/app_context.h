#pragma once

#include <optional>
#include <set>
#include <string>

namespace daystack {

// How a window is made; the declared dock and the tool windows the pages create alike.
struct WindowSpec {
    std::string label;
    std::string title;
    int width = 0;
    int height = 0;
    std::optional<int> min_width;
    std::optional<int> min_height;
    std::optional<int> x;  // logical pixels on the primary screen; nothing lets the platform choose
    std::optional<int> y;
    bool resizable = true;
    bool always_on_top = false;
    bool visible = true;
};

// The fixed configuration the application is built from.
struct AppContext {
    WindowSpec main_window;
    // Window labels whose pages may use the platform operations (windows, events, tray,
    // menus, dialogs, files, opener, listener, exit). Commands are open to every page.
    std::set<std::string> platform_grant;
};

// Assembles the context; throws when the UI pages were not built into the program.
AppContext build_app_context();

}  // namespace daystack
