#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/result.h"

namespace daystack::documents {

// Where the two document sets live. The system asks the operating system on every
// call; tests substitute their own temporary folders.
struct Folders {
    // Full path of the running executable; a portable copy keeps the store set in `data` beside it.
    std::function<Result<std::filesystem::path>()> executable_path;
    // The per-user configuration base folder (before the application identifier).
    std::function<Result<std::filesystem::path>()> config_base;
    // The per-user data base folder (before `daystack`): the store set's place when the
    // executable's folder cannot hold it.
    std::function<Result<std::filesystem::path>()> data_base;
    // The content folder the user chose (config document `content_folder`), while it is in
    // use: it wins over both rules below. Nothing (or no function) for the usual folders.
    std::function<std::optional<std::filesystem::path>()> content_folder = {};
};

Folders system_folders();

// Paths as UTF-8 text and back (documents and pages speak UTF-8).
std::string utf8_of(const std::filesystem::path& path);
std::filesystem::path path_of_utf8(std::string_view text);

Result<std::filesystem::path> running_executable_path();
Result<std::filesystem::path> user_config_base();
Result<std::filesystem::path> user_data_base();

// What decides where the store set lives, as found beside the executable.
struct StoreFolderFacts {
    bool data_exists = false;      // `data` is already there
    bool folder_writable = false;  // the executable's folder takes new files
    bool installed = false;        // installed with its menu entry (`../share/applications`)
};
enum class StoreFolderPlace { beside_executable, per_user };
StoreFolderPlace choose_store_folder(const StoreFolderFacts& facts);

// The folder of the store set: `data` beside the executable for a portable copy, else
// `daystack` in the per-user data folder.
Result<std::filesystem::path> store_folder(const Folders& folders);

// Where the backups of a store document go: `backups/{name}` beside it, or, when the store
// folder is a content folder (which holds only the store documents, as others may share
// it), `backups/{name}` in this computer's per-user data folder.
std::filesystem::path backups_place(const Folders& folders, const std::filesystem::path& document);

// Whether a chosen content folder can be used: an existing folder this user may write in.
// Nothing when it can; else the reason, in words.
std::optional<std::string> content_folder_problem(const std::filesystem::path& folder);

}  // namespace daystack::documents
