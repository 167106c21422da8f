#include "documents/folders.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#if defined(_WIN32)
#include <shlobj.h>
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace daystack::documents {

namespace fs = std::filesystem;

#if !defined(_WIN32)
namespace {

Result<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Failure{"the home folder is unknown: HOME is not set"};
    return fs::path(home);
}

}  // namespace
#endif

Result<fs::path> running_executable_path() {
#if defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return Failure{std::system_category().message(static_cast<int>(GetLastError()))};
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return Failure{std::generic_category().message(ENAMETOOLONG)};
    std::error_code error;
    const fs::path resolved = fs::canonical(buffer.data(), error);
    if (error) return Failure{error.message()};
    return resolved;
#else
    std::error_code error;
    const fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) return Failure{error.message()};
    return path;
#endif
}

Result<fs::path> user_config_base() {
#if defined(_WIN32)
    PWSTR raw = nullptr;
    const HRESULT status = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    if (FAILED(status)) {
        CoTaskMemFree(raw);
        return Failure{std::system_category().message(static_cast<int>(status))};
    }
    fs::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
#elif defined(__APPLE__)
    auto home = home_folder();
    if (!home) return home.failure();
    return home.value() / "Library" / "Application Support";
#else
    // XDG base directories: a relative XDG_CONFIG_HOME is invalid and is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
        return fs::path(xdg);
    }
    auto home = home_folder();
    if (!home) return home.failure();
    return home.value() / ".config";
#endif
}

Folders system_folders() { return Folders{running_executable_path, user_config_base}; }

}  // namespace daystack::documents
