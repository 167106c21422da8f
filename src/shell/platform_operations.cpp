#include "shell/platform_operations.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>
#include <QUrl>
#include <map>

#include "shell/file_dialogs.h"
#include "shell/login_start.h"
#include "shell/loopback_listener.h"
#include "shell/shell.h"
#include "shell/web_window.h"

namespace daystack::shell {

namespace {

using commands::Arguments;
using commands::json;
using commands::Runs;

// The window the arguments name by `label`, or the caller's own window.
Result<WebWindow*> target_window(Shell& shell, const QString& caller, const Arguments& args) {
    const auto label = args.string_or_null("label");
    const QString wanted = label ? QString::fromStdString(*label) : caller;
    WebWindow* window = shell.find(wanted);
    if (window == nullptr) return Failure{"no window labelled " + wanted.toStdString()};
    return window;
}

// An operation on a window that yields nothing.
template <typename Action>
commands::Handler on_window(Shell& shell, const QString& caller, Action action) {
    return [&shell, caller, action](const Arguments& args) -> Result<json> {
        auto window = target_window(shell, caller, args);
        if (!window) return window.failure();
        action(*window.value(), args);
        return json(nullptr);
    };
}

// A question about a window.
template <typename Query>
commands::Handler query_window(Shell& shell, const QString& caller, Query query) {
    return [&shell, caller, query](const Arguments& args) -> Result<json> {
        auto window = target_window(shell, caller, args);
        if (!window) return window.failure();
        return json(query(*window.value()));
    };
}

QString text_of(const json& value) {
    return QString::fromStdString(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

bool login_start_on() {
    auto login_start = system_login_start();
    return login_start && login_start_enabled(login_start.value());
}

// Menu items as the page sends them: [{ "id": "...", "text": "...", "state": "..." }, ...].
// An item with a `state` is checkable and shows that state of the host when the menu opens.
Result<std::vector<MenuItem>> menu_items(const json& items) {
    if (!items.is_array()) return Failure{"menu items must be an array"};
    std::vector<MenuItem> result;
    for (const json& item : items) {
        if (!item.is_object() || !item.value("id", json()).is_string() || !item.value("text", json()).is_string()) {
            return Failure{"a menu item needs a string id and text"};
        }
        MenuItem menu_item{QString::fromStdString(item["id"].get<std::string>()),
                           QString::fromStdString(item["text"].get<std::string>()),
                           {}};
        const json state = item.value("state", json());
        if (state == "login_start") {
            menu_item.checked = login_start_on;
        } else if (!state.is_null()) {
            return Failure{"unknown menu item state: " + text_of(state).toStdString()};
        }
        result.push_back(std::move(menu_item));
    }
    return result;
}

// A dialog's file filter as the page sends it: { "name": "...", "extensions": ["md"] }.
Result<std::optional<FileFilter>> file_filter(const json& value) {
    if (value.is_null()) return std::optional<FileFilter>();
    if (!value.is_object() || !value.value("name", json()).is_string() ||
        !value.value("extensions", json()).is_array()) {
        return Failure{"a file filter needs a name and an array of extensions"};
    }
    FileFilter filter{QString::fromStdString(value["name"].get<std::string>()), {}};
    for (const json& extension : value["extensions"]) {
        if (!extension.is_string()) return Failure{"a file extension must be a string"};
        filter.extensions << QString::fromStdString(extension.get<std::string>());
    }
    return std::optional<FileFilter>(std::move(filter));
}

// What the file operations of one page share: the files picked for it, and dialog ids.
struct FileAccess {
    PickedFiles picked;
    int last_dialog_id = 0;
};

// The loopback listeners a page started, by port. They go with the page's operations,
// that is, with its window.
using Listeners = std::map<std::int64_t, std::unique_ptr<LoopbackListener>>;

// Only addresses a browser or a mail program should get: a page (or a document shown in
// it) must not get to start programs through other schemes.
Result<QUrl> openable_url(const std::string& text) {
    const QUrl url(QString::fromStdString(text));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("mailto"))) {
        return Failure{"열 수 없는 주소입니다: " + (scheme.isEmpty() ? text : scheme.toStdString())};
    }
    return url;
}

int as_int(std::int64_t value) { return static_cast<int>(std::clamp<std::int64_t>(value, -100000, 100000)); }

}  // namespace

std::unique_ptr<commands::CommandRegistry> make_platform_operations(Shell& shell, const QString& caller) {
    auto operations = std::make_unique<commands::CommandRegistry>([](std::function<void()> work) { work(); });
    auto add = [&](const char* name, commands::Handler handler) {
        operations->add(name, Runs::on_ui_thread, std::move(handler));
    };

    // Events.
    add("event_emit", [&shell](const Arguments& args) -> Result<json> {
        shell.emit_event(QString::fromStdString(args.string("event")), text_of(args.value_or_null("payload")),
                         std::nullopt);
        return json(nullptr);
    });
    add("event_emit_to", [&shell](const Arguments& args) -> Result<json> {
        const QString target = QString::fromStdString(args.string("target"));
        shell.emit_event(QString::fromStdString(args.string("event")), text_of(args.value_or_null("payload")), target);
        return json(nullptr);
    });

    // Windows. There is deliberately no operation that closes or destroys one.
    add("window_create", [&shell](const Arguments& args) -> Result<json> {
        WindowSpec spec;
        spec.label = args.string("label");
        spec.title = args.string("title");
        spec.width = as_int(args.integer("width"));
        spec.height = as_int(args.integer("height"));
        if (auto min_width = args.integer_or_null("minWidth")) spec.min_width = as_int(*min_width);
        if (auto min_height = args.integer_or_null("minHeight")) spec.min_height = as_int(*min_height);
        spec.visible = args.boolean("visible");
        auto created = shell.create_window(spec);
        if (!created) return created.failure();
        return json(nullptr);
    });
    add("window_exists", [&shell](const Arguments& args) -> Result<json> {
        return json(shell.find(QString::fromStdString(args.string("label"))) != nullptr);
    });
    add("window_is_visible", query_window(shell, caller, [](WebWindow& w) { return w.isVisible(); }));
    add("window_is_always_on_top", query_window(shell, caller, [](WebWindow& w) { return w.always_on_top(); }));
    add("window_show", on_window(shell, caller, [](WebWindow& w, const Arguments&) { w.show(); }));
    add("window_hide", on_window(shell, caller, [](WebWindow& w, const Arguments&) { w.hide(); }));
    add("window_set_focus", on_window(shell, caller, [](WebWindow& w, const Arguments&) {
            w.raise();
            w.activateWindow();
        }));
    add("window_set_always_on_top", on_window(shell, caller, [](WebWindow& w, const Arguments& args) {
            w.set_always_on_top(args.boolean("onTop"), args.has("forAMoment") && args.boolean("forAMoment"));
        }));
    add("window_set_position", on_window(shell, caller, [](WebWindow& w, const Arguments& args) {
            w.move(as_int(args.integer("x")), as_int(args.integer("y")));
        }));
    add("window_set_size", on_window(shell, caller, [](WebWindow& w, const Arguments& args) {
            w.set_logical_size(as_int(args.integer("width")), as_int(args.integer("height")));
        }));
    add("window_start_dragging", on_window(shell, caller, [](WebWindow& w, const Arguments&) { w.start_dragging(); }));
    add("window_toggle_maximize",
        on_window(shell, caller, [](WebWindow& w, const Arguments&) { w.toggle_maximized(); }));

    // The caller's own page: it has written what it holds, or has built its view.
    add("window_ready_to_discard", [&shell, caller](const Arguments&) -> Result<json> {
        if (WebWindow* window = shell.find(caller)) window->page_ready_to_discard();
        return json(nullptr);
    });
    add("window_view_built", [&shell, caller](const Arguments&) -> Result<json> {
        if (WebWindow* window = shell.find(caller)) window->page_view_built();
        return json(nullptr);
    });

    // The primary monitor in physical pixels with its scale factor; null when there is none.
    add("monitor_primary", [](const Arguments&) -> Result<json> {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return json(nullptr);
        const double scale = screen->devicePixelRatio();
        const QSize size = screen->geometry().size();
        return json{{"width", static_cast<int>(size.width() * scale)},
                    {"height", static_cast<int>(size.height() * scale)},
                    {"scaleFactor", scale}};
    });

    // Tray icons: clicks and menu choices come back to this page as `tray://click` and `tray://menu`.
    add("tray_create", [&shell, caller](const Arguments& args) -> Result<json> {
        const QString id = QString::fromStdString(args.string("id"));
        auto items = menu_items(args.value("menu"));
        if (!items) return items.failure();
        auto report = [&shell, caller, id](const char* event, json payload) {
            payload["id"] = id.toStdString();
            shell.emit_event(QString::fromLatin1(event), text_of(payload), caller);
        };
        auto created = shell.trays().create(
            id, QString::fromStdString(args.string("tooltip")), items.value(),
            [report](const TrayIcons::Click& click) {
                report("tray://click",
                       json{{"kind", click.kind}, {"button", click.button}, {"buttonState", click.state}});
            },
            [report](const MenuChoice& choice) {
                json payload{{"item", choice.id.toStdString()}};
                if (choice.checked) payload["checked"] = *choice.checked;
                report("tray://menu", std::move(payload));
            },
            [report] { report("tray://message-clicked", json::object()); });
        if (!created) return created.failure();
        return json(nullptr);
    });
    add("tray_exists", [&shell](const Arguments& args) -> Result<json> {
        return json(shell.trays().exists(QString::fromStdString(args.string("id"))));
    });
    add("tray_close", [&shell](const Arguments& args) -> Result<json> {
        shell.trays().close(QString::fromStdString(args.string("id")));
        return json(nullptr);
    });
    add("tray_message", [&shell](const Arguments& args) -> Result<json> {
        auto shown = shell.trays().show_message(
            QString::fromStdString(args.string("id")), QString::fromStdString(args.string("title")),
            QString::fromStdString(args.string("text")), args.value_or_null("information") == json(true));
        if (!shown) return shown.failure();
        return json(nullptr);
    });

    // Desktop notifications with actions: yields the notification's id, or null where no
    // service can show one (the page then uses the tray's message). Answers come back to
    // this page as `notification://answered` with the id and the action's key, or with
    // `closed` and the service's reason.
    add("notification_show", [&shell, caller](const Arguments& args) -> Result<json> {
        const json& given = args.value("actions");
        if (!given.is_array()) return Failure{"actions must be an array"};
        std::vector<DesktopNotifications::Action> actions;
        for (const json& action : given) {
            if (!action.is_object() || !action.value("key", json()).is_string() ||
                !action.value("label", json()).is_string()) {
                return Failure{"an action needs a string key and label"};
            }
            actions.push_back({QString::fromStdString(action["key"].get<std::string>()),
                               QString::fromStdString(action["label"].get<std::string>())});
        }
        const auto id = shell.notifications().show(
            QString::fromStdString(args.string("summary")), QString::fromStdString(args.string("body")), actions,
            [&shell, caller](uint shown, const QString& action, uint reason) {
                json payload{{"id", shown}};
                if (action.isEmpty())
                    payload["closed"] = reason;
                else
                    payload["action"] = action.toStdString();
                shell.emit_event(QStringLiteral("notification://answered"), text_of(payload), caller);
            });
        return id ? json(*id) : json(nullptr);
    });
    add("notification_close", [&shell](const Arguments& args) -> Result<json> {
        shell.notifications().close(static_cast<uint>(args.integer("id")));
        return json(nullptr);
    });

    // Starting at login, for the running executable; the tray's item shows whether it is on.
    add("login_start_set", [](const Arguments& args) -> Result<json> {
        auto login_start = system_login_start();
        if (!login_start) return login_start.failure();
        auto changed = set_login_start(login_start.value(), args.boolean("enabled"));
        if (!changed) return changed.failure();
        return json(nullptr);
    });

    // Native popup menus: yields the menu's id; the choice arrives as `menu://chosen`.
    add("menu_popup", [&shell, caller](const Arguments& args) -> Result<json> {
        auto items = menu_items(args.value("items"));
        if (!items) return items.failure();
        const auto x = args.integer_or_null("x");
        const auto y = args.integer_or_null("y");
        std::optional<QPoint> at;
        if (x && y) at = QPoint(as_int(*x), as_int(*y));
        return json(shell.popup_menu(caller, items.value(), at));
    });

    // The page's own paste reads the system clipboard here, without a permission prompt.
    add("clipboard_read_text",
        [](const Arguments&) -> Result<json> { return json(QGuiApplication::clipboard()->text().toStdString()); });

    // File dialogs yield the dialog's id at once; the choice reaches the page as
    // `dialog://closed` with the dialog's id and the path, or null when cancelled. A path
    // chosen there is the only one the page may then read (open) or write (save).
    auto files = std::make_shared<FileAccess>();
    auto add_dialog = [&](const char* name, FileDialogRequest::Kind kind) {
        add(name, [&shell, caller, files, kind](const Arguments& args) -> Result<json> {
            auto filter = file_filter(args.value_or_null("filter"));
            if (!filter) return filter.failure();
            FileDialogRequest request;
            request.kind = kind;
            request.title = QString::fromStdString(args.string_or_null("title").value_or(""));
            request.suggested_name = QString::fromStdString(args.string_or_null("suggestedName").value_or(""));
            request.filter = filter.value();
            const int dialog_id = ++files->last_dialog_id;
            open_file_dialog(shell.find(caller), request,
                             [&shell, caller, files, kind, dialog_id](std::optional<QString> path) {
                                 if (path && kind == FileDialogRequest::Kind::open) files->picked.allow_read(*path);
                                 if (path && kind == FileDialogRequest::Kind::save) files->picked.allow_write(*path);
                                 const json payload{{"dialog", dialog_id},
                                                    {"path", path ? json(path->toStdString()) : json(nullptr)}};
                                 shell.emit_event(QStringLiteral("dialog://closed"), text_of(payload), caller);
                             });
            return json(dialog_id);
        });
    };
    add_dialog("dialog_open_file", FileDialogRequest::Kind::open);
    add_dialog("dialog_save_file", FileDialogRequest::Kind::save);
    // The content folder: the user picks it in the system's folder dialog, and the host
    // moves the store set there; the page never names the path. The outcome reaches the
    // page as `content-folder://chosen` with the dialog's id, the folder (null when
    // cancelled), `previous` (this computer's documents to merge in) or `error`.
    add("content_folder_choose", [&shell, caller, files](const Arguments& args) -> Result<json> {
        FileDialogRequest request;
        request.kind = FileDialogRequest::Kind::folder;
        request.title = QString::fromStdString(args.string_or_null("title").value_or(""));
        const int dialog_id = ++files->last_dialog_id;
        open_file_dialog(shell.find(caller), request, [&shell, caller, dialog_id](std::optional<QString> path) {
            auto report = [&shell, caller, dialog_id](json payload) {
                payload["dialog"] = dialog_id;
                shell.emit_event(QStringLiteral("content-folder://chosen"), text_of(payload), caller);
            };
            if (!path) {
                report({{"path", nullptr}});
                return;
            }
            shell.move_content_folder(*path, [report, folder = path->toStdString()](Result<json> moved) {
                if (!moved) {
                    report({{"path", folder}, {"error", moved.error()}});
                    return;
                }
                report({{"path", folder}, {"previous", moved.value().value("previous", json())}});
            });
        });
        return json(dialog_id);
    });

    // File content travels as base64, so the page decodes the bytes itself and nothing is
    // lost on the way (a byte-order mark, invalid UTF-8).
    add("file_read_picked", [files](const Arguments& args) -> Result<json> {
        auto bytes = files->picked.read(QString::fromStdString(args.string("path")));
        if (!bytes) return bytes.failure();
        return json(bytes.value().toBase64().toStdString());
    });
    add("file_write_picked", [files](const Arguments& args) -> Result<json> {
        const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(args.string("data")),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded) return Failure{"file data must be base64"};
        auto written = files->picked.write(QString::fromStdString(args.string("path")), *decoded);
        if (!written) return written.failure();
        return json(nullptr);
    });

    // Loopback listeners yield their port at once; each redirect the browser brings there
    // reaches this page alone as `loopback://redirect` with the port and the full URL.
    auto listeners = std::make_shared<Listeners>();
    add("loopback_listen", [&shell, caller, listeners](const Arguments&) -> Result<json> {
        auto listener = std::make_unique<LoopbackListener>();
        auto port = listener->listen();
        if (!port) return port.failure();
        QObject::connect(listener.get(), &LoopbackListener::redirected, listener.get(),
                         [&shell, caller, port = port.value()](const QString& url) {
                             const json payload{{"port", port}, {"url", url.toStdString()}};
                             shell.emit_event(QStringLiteral("loopback://redirect"), text_of(payload), caller);
                         });
        (*listeners)[port.value()] = std::move(listener);
        return json(port.value());
    });
    add("loopback_cancel", [listeners](const Arguments& args) -> Result<json> {
        const auto found = listeners->find(args.integer("port"));
        if (found == listeners->end()) return json(nullptr);
        found->second->close();
        found->second.release()->deleteLater();
        listeners->erase(found);
        return json(nullptr);
    });

    add("open_url", [](const Arguments& args) -> Result<json> {
        auto url = openable_url(args.string("url"));
        if (!url) return url.failure();
        if (!QDesktopServices::openUrl(url.value())) return Failure{"브라우저를 열지 못했습니다"};
        return json(nullptr);
    });

    // The application.
    add("app_exit", [&shell](const Arguments& args) -> Result<json> {
        shell.request_quit(as_int(args.integer("code")));
        return json(nullptr);
    });
    add("app_ready_to_quit", [&shell, caller](const Arguments&) -> Result<json> {
        shell.ready_to_quit(caller);
        return json(nullptr);
    });
    return operations;
}

}  // namespace daystack::shell
