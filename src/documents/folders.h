#pragma once

#include <filesystem>
#include <functional>

#include "common/result.h"

namespace daystack::documents {

// Where the two document sets live. The system asks the operating system on every
// call; tests substitute their own temporary folders.
struct Folders {
    // Full path of the running executable; the store set lives in `data` beside it.
    std::function<Result<std::filesystem::path>()> executable_path;
    // The per-user configuration base folder (before the application identifier).
    std::function<Result<std::filesystem::path>()> config_base;
};

Folders system_folders();

Result<std::filesystem::path> running_executable_path();
Result<std::filesystem::path> user_config_base();

}  // namespace daystack::documents
