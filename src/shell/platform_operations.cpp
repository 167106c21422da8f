#include "shell/platform_operations.h"

#include "shell/shell.h"
#include "shell/web_window.h"

namespace daystack::shell {

namespace {

using commands::Arguments;
using commands::json;
using commands::Runs;

// Runs `action` on the window the arguments name, or on the caller's own window.
template <typename Action>
commands::Handler on_window(Shell& shell, const QString& caller, Action action) {
    return [&shell, caller, action](const Arguments& args) -> Result<json> {
        const auto label = args.string_or_null("label");
        const QString wanted = label ? QString::fromStdString(*label) : caller;
        WebWindow* window = shell.find(wanted);
        if (window == nullptr) return Failure{"no window labelled " + wanted.toStdString()};
        return action(*window, args);
    };
}

QString payload_text(const Arguments& args) {
    return QString::fromStdString(args.value_or_null("payload").dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

std::unique_ptr<commands::CommandRegistry> make_platform_operations(Shell& shell, const QString& caller) {
    auto operations = std::make_unique<commands::CommandRegistry>([](std::function<void()> work) { work(); });
    auto add = [&](const char* name, commands::Handler handler) {
        operations->add(name, Runs::on_ui_thread, std::move(handler));
    };

    add("event_emit", [&shell](const Arguments& args) -> Result<json> {
        shell.emit_event(QString::fromStdString(args.string("event")), payload_text(args), std::nullopt);
        return json(nullptr);
    });
    add("event_emit_to", [&shell](const Arguments& args) -> Result<json> {
        const QString target = QString::fromStdString(args.string("target"));
        shell.emit_event(QString::fromStdString(args.string("event")), payload_text(args), target);
        return json(nullptr);
    });

    add("window_is_visible", on_window(shell, caller, [](WebWindow& window, const Arguments&) -> Result<json> {
            return json(window.isVisible());
        }));
    add("window_show", on_window(shell, caller, [](WebWindow& window, const Arguments&) -> Result<json> {
            window.show();
            return json(nullptr);
        }));
    add("window_hide", on_window(shell, caller, [](WebWindow& window, const Arguments&) -> Result<json> {
            window.hide();
            return json(nullptr);
        }));
    add("window_set_focus", on_window(shell, caller, [](WebWindow& window, const Arguments&) -> Result<json> {
            window.raise();
            window.activateWindow();
            return json(nullptr);
        }));
    return operations;
}

}  // namespace daystack::shell
