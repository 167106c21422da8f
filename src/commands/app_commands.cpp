#include "commands/app_commands.h"

#include <QString>
#include <QtGlobal>
#include <memory>

#include "commands/google_commands.h"
#include "common/safe_write.h"
#include "documents/document_store.h"
#include "documents/store_backups.h"
#include "documents/stored_text.h"

namespace daystack::commands {

namespace {

using PathResolver = Result<std::filesystem::path> (*)(const documents::Folders&, std::string_view);

Handler reader(const documents::Folders& folders, PathResolver resolve) {
    return [folders, resolve](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        auto path = resolve(folders, name);
        if (!path) return path.failure();
        return documents::read_document(path.value());
    };
}

Handler writer(const documents::Folders& folders, PathResolver resolve) {
    return [folders, resolve](const Arguments& args) -> Result<json> {
        // Both arguments are converted before any folder or file is touched.
        const std::string name = args.string("name");
        const json& value = args.value("value");
        auto path = resolve(folders, name);
        if (!path) return path.failure();
        auto written = documents::write_document(path.value(), value);
        if (!written) return written.failure();
        return json(nullptr);
    };
}

// The quick way for both writers: one fast read of the arguments and the stored text made
// straight from it. Whatever it does not take goes the general way, refusals included.
FastPath fast_writer(const documents::Folders& folders, PathResolver resolve,
                     std::function<Result<void>(const std::filesystem::path&, std::string_view)> write) {
    return [folders, resolve, write](std::string_view args_text) -> std::optional<Result<json>> {
        auto request = documents::read_write_arguments(args_text);
        if (!request) return std::nullopt;
        auto path = resolve(folders, request->name);
        if (!path) return Result<json>(path.failure());
        auto written = write(path.value(), request->text);
        if (!written) return Result<json>(written.failure());
        return Result<json>(json(nullptr));
    };
}

// Store documents are written through the backups, which remember when each document
// was last kept for as long as the program runs.
Handler store_writer(const documents::Folders& folders, std::shared_ptr<documents::StoreBackups> backups) {
    return [folders, backups](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const json& value = args.value("value");
        auto path = documents::store_file_path(folders, name);
        if (!path) return path.failure();
        auto written = backups->write(path.value(), value);
        if (!written) return written.failure();
        return json(nullptr);
    };
}

// The kept versions of a store document, newest first, each with its content (null
// and `readable: false` for a file that was kept because it could not be read).
Handler backup_lister(const documents::Folders& folders, std::shared_ptr<documents::StoreBackups> backups) {
    return [folders, backups](const Arguments& args) -> Result<json> {
        auto path = documents::store_file_path(folders, args.string("name"));
        if (!path) return path.failure();
        auto kept = backups->list(path.value());
        if (!kept) return kept.failure();
        json entries = json::array();
        for (const auto& backup : kept.value()) {
            auto value = documents::read_document(backup.file);
            entries.push_back(
                {{"id", backup.id}, {"readable", value.ok()}, {"value", value.ok() ? value.value() : json(nullptr)}});
        }
        return entries;
    };
}

Handler backup_restorer(const documents::Folders& folders, std::shared_ptr<documents::StoreBackups> backups) {
    return [folders, backups](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const std::string id = args.string("id");
        auto path = documents::store_file_path(folders, name);
        if (!path) return path.failure();
        auto restored = backups->restore(path.value(), id);
        if (!restored) return restored.failure();
        return json(nullptr);
    };
}

}  // namespace

void add_app_commands(CommandRegistry& registry, const documents::Folders& folders) {
    registry.add("greet", Runs::on_ui_thread, [](const Arguments& args) -> Result<json> {
        return json("Hello, " + args.string("name") + "! You've been greeted from the host.");
    });
    // Everything that touches a document file runs in order off the UI thread: a later save
    // never lands before an earlier one, a read sees every save sent before it, and a large
    // save never holds up the windows.
    registry.add("read_store", Runs::in_order, reader(folders, documents::store_file_path));
    auto backups = std::make_shared<documents::StoreBackups>();
    registry.add("write_store", Runs::in_order, store_writer(folders, backups),
                 fast_writer(folders, documents::store_file_path,
                             [backups](const std::filesystem::path& path, std::string_view text) {
                                 return backups->write_text(path, text);
                             }));
    registry.add("list_store_backups", Runs::in_order, backup_lister(folders, backups));
    registry.add("restore_store_backup", Runs::in_order, backup_restorer(folders, backups));
    registry.add("read_config", Runs::in_order, reader(folders, documents::config_file_path));
    registry.add(
        "write_config", Runs::in_order, writer(folders, documents::config_file_path),
        fast_writer(folders, documents::config_file_path, [](const std::filesystem::path& path, std::string_view text) {
            return write_file_atomically(path, text);
        }));
    // How long "5분 후 다시 알림" waits (DAYSTACK_REMINDER_SNOOZE_MS; tests shorten it).
    registry.add("reminder_host_settings", Runs::on_ui_thread, [](const Arguments&) -> Result<json> {
        bool ok = false;
        const qlonglong snooze = qEnvironmentVariable("DAYSTACK_REMINDER_SNOOZE_MS").toLongLong(&ok);
        return json{{"snoozeMs", ok && snooze > 0 ? snooze : 300000}};
    });
    google::GoogleContext google_context;
    google_context.settings = google::settings_from_environment();
    google_context.folders = folders;
    add_google_commands(registry, google_context, std::make_shared<google::PendingAuth>());
}

}  // namespace daystack::commands
