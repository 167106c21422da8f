#pragma once

#include <filesystem>
#include <functional>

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
};

Folders system_folders();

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

}  // namespace daystack::documents
