/*
 * Builds the fixed start-up configuration and returns it by value, once the compiled-in start page
 * has been found.
 */
#include "app/app_context.h"

#include <QFile>
#include <stdexcept>

namespace daystack {

AppContext build_app_context() {
    // The thread that run() starts for this catches the throw, and the program then ends with
    // status 101.
    if (!QFile::exists(QStringLiteral(":/ui/index.html"))) {
        throw std::runtime_error("the UI pages are not built into the program");
    }
    AppContext context;
    context.main_window = WindowSpec{
        .label = "main",
        .title = "독",
        .width = 64,
        .height = 800,
        .min_width = std::nullopt,
        .min_height = std::nullopt,
        .x = 0,
        .y = 0,
        .resizable = false,
        .always_on_top = true,
        .visible = true,
    };
    context.platform_grant = {"main", "calendar", "memo", "project", "restore", "search"};
    return context;
}

}  // namespace daystack
