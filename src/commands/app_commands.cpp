#include "commands/app_commands.h"

#include <memory>

#include "commands/google_commands.h"
#include "documents/document_store.h"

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

}  // namespace

void add_app_commands(CommandRegistry& registry, const documents::Folders& folders) {
    registry.add("greet", Runs::on_ui_thread, [](const Arguments& args) -> Result<json> {
        return json("Hello, " + args.string("name") + "! You've been greeted from the host.");
    });
    registry.add("read_store", Runs::on_ui_thread, reader(folders, documents::store_file_path));
    registry.add("write_store", Runs::on_ui_thread, writer(folders, documents::store_file_path));
    registry.add("read_config", Runs::on_ui_thread, reader(folders, documents::config_file_path));
    registry.add("write_config", Runs::on_ui_thread, writer(folders, documents::config_file_path));
    add_google_commands(registry, google::GoogleContext{google::settings_from_environment(), folders},
                        std::make_shared<google::PendingAuth>());
}

}  // namespace daystack::commands
