#include "commands/app_commands.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <map>
#include <memory>

#include "commands/google_commands.h"
#include "common/safe_write.h"
#include "documents/content_store.h"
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

// A store read: the value, or with `versioned` the value with its version, the versions
// this computer had in the file (oldest first) and the sync engines' conflict copies beside
// it, from which the page chooses the base of a merge.
Handler store_reader(std::shared_ptr<documents::ContentStore> store) {
    return [store](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const bool versioned = args.value_or_null("versioned") == json(true);
        auto read = store->read(name);
        if (!read) return read.failure();
        if (!versioned) return read.value().value;
        json history = json::array();
        for (const auto& entry : store->history(name).entries()) {
            json had{{"version", entry.version}, {"own", entry.own}};
            if (entry.merged) had["merged"] = *entry.merged;
            history.push_back(std::move(had));
        }
        json copies = json::array();
        for (const auto& copy : store->conflict_copies(name)) {
            copies.push_back({{"file", copy.file}, {"version", copy.version}, {"value", copy.value}});
        }
        return json{{"value", read.value().value},
                    {"version", read.value().version ? json(*read.value().version) : json(nullptr)},
                    {"history", std::move(history)},
                    {"copies", std::move(copies)}};
    };
}

std::optional<documents::Expected> expected_version(const Arguments& args) {
    // Absent: no check (callers that hold no version); null: there must be no file.
    if (!args.has("version")) return std::nullopt;
    return documents::Expected{args.string_or_null("version")};
}

// Store documents are written through the content store, which checks the version the
// page expects and keeps the backups. Yields the version written.
Handler store_writer(std::shared_ptr<documents::ContentStore> store) {
    return [store](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const json& value = args.value("value");
        const auto expected = expected_version(args);
        auto text = documents::format_document(value);
        if (!text) return text.failure();
        auto written = store->write(name, text.value(), expected);
        if (!written) return written.failure();
        return json(written.value());
    };
}

FastPath fast_store_writer(std::shared_ptr<documents::ContentStore> store) {
    return [store](std::string_view args_text) -> std::optional<Result<json>> {
        auto request = documents::read_write_arguments(args_text);
        if (!request) return std::nullopt;
        std::optional<documents::Expected> expected;
        if (request->has_version) {
            expected =
                documents::Expected{request->version ? std::optional(std::string(*request->version)) : std::nullopt};
        }
        auto written = store->write(request->name, request->text, expected);
        if (!written) return Result<json>(written.failure());
        return Result<json>(json(written.value()));
    };
}

// A change of one string of a large document the page wrote (see ContentStore::write_splice);
// yields the version written.
Handler store_splicer(std::shared_ptr<documents::ContentStore> store) {
    return [store](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const std::int64_t from = args.integer("from");
        const std::int64_t to = args.integer("to");
        if (from < 0 || to < 0) return Failure{std::string(documents::kSpliceRefused) + name};
        const documents::TextSplice splice{args.string("version"), args.string("pointer"),
                                           static_cast<std::size_t>(from), static_cast<std::size_t>(to),
                                           args.string("insert")};
        auto written = store->write_splice(name, splice);
        if (!written) return written.failure();
        return json(written.value());
    };
}

// The kept versions of a store document, newest first, each with its content (null
// and `readable: false` for a file that was kept because it could not be read).
Handler backup_lister(std::shared_ptr<documents::ContentStore> store) {
    return [store](const Arguments& args) -> Result<json> {
        auto path = documents::store_file_path(store->folders(), args.string("name"));
        if (!path) return path.failure();
        auto kept = store->backups().list(path.value());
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

Handler backup_restorer(std::shared_ptr<documents::ContentStore> store) {
    return [store](const Arguments& args) -> Result<json> {
        const std::string name = args.string("name");
        const std::string id = args.string("id");
        auto restored = store->restore(name, id);
        if (!restored) return restored.failure();
        return json(nullptr);
    };
}

}  // namespace

void add_app_commands(CommandRegistry& registry, const documents::Folders& folders) {
    add_app_commands(registry, folders, std::make_shared<documents::ContentStore>(folders));
}

void add_app_commands(CommandRegistry& registry, const documents::Folders& folders,
                      std::shared_ptr<documents::ContentStore> store) {
    registry.add("greet", Runs::on_ui_thread, [](const Arguments& args) -> Result<json> {
        return json("Hello, " + args.string("name") + "! You've been greeted from the host.");
    });
    // Everything that touches a document file runs in order off the UI thread: a later save
    // never lands before an earlier one, a read sees every save sent before it, and a large
    // save never holds up the windows.
    registry.add("read_store", Runs::in_order, store_reader(store));
    registry.add("write_store", Runs::in_order, store_writer(store), fast_store_writer(store));
    registry.add("write_store_splice", Runs::in_order, store_splicer(store));
    // A version this computer had in a store document's file, as a merge base: null when
    // its bytes are no longer at hand.
    registry.add("read_store_version", Runs::in_order, [store](const Arguments& args) -> Result<json> {
        return store->version_value(args.string("name"), args.string("version"));
    });
    registry.add("list_store_backups", Runs::in_order, backup_lister(store));
    // The sync engines' conflict copies: each with its document's name, its file name, its
    // value and its version (unreadable ones are left for a later look).
    registry.add("list_conflict_copies", Runs::in_order, [store](const Arguments&) -> Result<json> {
        json copies = json::array();
        auto folder = documents::store_folder(store->folders());
        if (!folder) return folder.failure();
        for (const auto& copy : store->conflict_copies()) {
            copies.push_back(
                {{"name", copy.name}, {"file", copy.file}, {"value", copy.value}, {"version", copy.version}});
        }
        return copies;
    });
    registry.add("retire_conflict_copy", Runs::in_order, [store](const Arguments& args) -> Result<json> {
        auto retired = store->retire_conflict_copy(args.string("name"), args.string("file"));
        if (!retired) return retired.failure();
        return json(nullptr);
    });
    registry.add("restore_store_backup", Runs::in_order, backup_restorer(store));
    // Unsaved content kept at quit while its saves failed, offered back at the next start.
    const auto recovery_path = [folders](const Arguments& args) -> Result<std::filesystem::path> {
        const std::string name = args.string("name");
        if (std::find(std::begin(documents::kContentDocuments), std::end(documents::kContentDocuments), name) ==
            std::end(documents::kContentDocuments)) {
            return Failure{"잘못된 저장소 이름입니다: " + name};
        }
        return documents::recovery_file_path(folders, name);
    };
    registry.add("write_recovery", Runs::in_order, [recovery_path](const Arguments& args) -> Result<json> {
        auto path = recovery_path(args);
        if (!path) return path.failure();
        std::error_code error;
        std::filesystem::create_directories(path.value().parent_path(), error);
        if (error) return Failure{error.message()};
        auto written = documents::write_document(path.value(), args.value("value"));
        if (!written) return written.failure();
        return json(nullptr);
    });
    registry.add("read_recovery", Runs::in_order, [recovery_path](const Arguments& args) -> Result<json> {
        auto path = recovery_path(args);
        if (!path) return path.failure();
        return documents::read_document(path.value());
    });
    registry.add("drop_recovery", Runs::in_order, [recovery_path](const Arguments& args) -> Result<json> {
        auto path = recovery_path(args);
        if (!path) return path.failure();
        std::error_code error;
        std::filesystem::remove(path.value(), error);
        if (error) return Failure{error.message()};
        return json(nullptr);
    });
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

namespace {

json problem_json(const std::optional<documents::ContentFolder::Problem>& problem) {
    if (!problem) return nullptr;
    return json{{"path", problem->path}, {"reason", problem->reason}};
}

}  // namespace

void add_content_folder_commands(CommandRegistry& registry, const documents::Folders& folders,
                                 std::shared_ptr<documents::ContentFolder> chosen) {
    registry.add("content_folder_status", Runs::in_order, [chosen](const Arguments&) -> Result<json> {
        const auto folder = chosen->get();
        return json{{"path", folder ? json(documents::utf8_of(*folder)) : json(nullptr)},
                    {"problem", problem_json(chosen->problem())},
                    {"catchUp", chosen->catch_up()}};
    });
    registry.add("content_folder_caught_up", Runs::in_order, [folders, chosen](const Arguments&) -> Result<json> {
        auto forgotten = chosen->forget_away(folders);
        if (!forgotten) return forgotten.failure();
        return json(nullptr);
    });
}

Result<json> move_content_folder(documents::ContentFolder& chosen, documents::ContentStore& store,
                                 const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (auto problem = documents::content_folder_problem(folder)) {
        return Failure{*problem + ": " + documents::utf8_of(folder)};
    }
    std::error_code error;
    json previous = json::object();
    bool holds_content = false;
    for (const char* name : documents::kContentDocuments) {
        if (fs::exists(folder / (std::string(name) + ".json"), error)) holds_content = true;
    }
    std::map<std::string, std::string> bytes;
    for (const char* name : documents::kContentDocuments) {
        auto path = documents::store_file_path(store.folders(), name);
        if (!path) return path.failure();
        if (fs::equivalent(path.value().parent_path(), folder, error)) return json{{"previous", nullptr}};
        auto stored = documents::read_stored_bytes(path.value());
        if (!stored) return stored.failure();
        if (!stored.value()) continue;
        auto value = documents::parse_document(*stored.value());
        if (!value) return value.failure();
        previous[name] = value.value();
        bytes[name] = *stored.value();
    }
    if (!holds_content) {
        for (const auto& [name, text] : bytes) {
            auto copied = write_file_atomically(folder / (name + ".json"), text);
            if (!copied) return copied.failure();
        }
    }
    auto config = documents::config_file_path(store.folders(), "content_folder");
    if (!config) return config.failure();
    auto kept = documents::write_document(config.value(), json{{"path", documents::utf8_of(folder)}});
    if (!kept) return kept.failure();
    // What the default folder took while the previous choice was away goes along with the
    // rest of this computer's content.
    (void)chosen.forget_away(store.folders());
    chosen.set(folder);
    // The versions this computer had were of the previous folder's documents.
    store.forget();
    // The windows hold this computer's content from the previous folder; the dock merges
    // it in with no base in common. Were the folder's documents news from outside, with
    // their first look as the base, a window would read every record the folder has and
    // it lacks as one it deleted.
    for (const char* name : documents::kContentDocuments) {
        if (!holds_content) break;
        auto stored = documents::read_stored_bytes(folder / (std::string(name) + ".json"));
        if (!stored || !stored.value()) continue;
        if (auto started = store.start_from(name, *stored.value()); !started) {
            qWarning("Taking %s from the chosen folder failed: %s", name, started.error().c_str());
        }
    }
    return json{{"previous", holds_content ? previous : json(nullptr)}};
}

}  // namespace daystack::commands
