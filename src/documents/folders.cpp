#include "documents/folders.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/product.h"

#if defined(_WIN32)
#include <shlobj.h>
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#endif

namespace daystack::documents {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFolderName = "daystack";

#if defined(_WIN32)
Result<fs::path> known_folder(const KNOWNFOLDERID& id) {
    PWSTR raw = nullptr;
    const HRESULT status = SHGetKnownFolderPath(id, 0, nullptr, &raw);
    if (FAILED(status)) {
        CoTaskMemFree(raw);
        return Failure{std::system_category().message(static_cast<int>(status))};
    }
    fs::path folder(raw);
    CoTaskMemFree(raw);
    return folder;
}
#else
Result<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Failure{"the home folder is unknown: HOME is not set"};
    return fs::path(home);
}

// XDG base directories: a relative path in the variable is invalid and is ignored.
Result<fs::path> xdg_folder(const char* variable, const fs::path& below_home) {
    if (const char* xdg = std::getenv(variable); xdg != nullptr && fs::path(xdg).is_absolute()) return fs::path(xdg);
    auto home = home_folder();
    if (!home) return home.failure();
    return home.value() / below_home;
}
#endif

bool folder_writable(const fs::path& folder) {
#if defined(_WIN32)
    // The access bits say nothing of the folder's access list (Program Files is read-only
    // for a user without them saying so): only a file actually made there tells.
    const fs::path probe = folder / (".daystack-probe-" + std::to_string(GetCurrentProcessId()));
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
#else
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
#endif
}

}  // namespace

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
    return known_folder(FOLDERID_RoamingAppData);
#elif defined(__APPLE__)
    auto home = home_folder();
    if (!home) return home.failure();
    return home.value() / "Library" / "Application Support";
#else
    return xdg_folder("XDG_CONFIG_HOME", ".config");
#endif
}

Result<fs::path> user_data_base() {
#if defined(_WIN32)
    // Content stays on this machine: the roaming folder is copied at every sign-in.
    return known_folder(FOLDERID_LocalAppData);
#elif defined(__APPLE__)
    return user_config_base();
#else
    return xdg_folder("XDG_DATA_HOME", fs::path(".local") / "share");
#endif
}

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_of_utf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

Folders system_folders() { return Folders{running_executable_path, user_config_base, user_data_base}; }

StoreFolderPlace choose_store_folder(const StoreFolderFacts& facts) {
    // Content already beside the executable stays there: nothing moves for a portable user.
    if (facts.data_exists) return StoreFolderPlace::beside_executable;
    // An installed copy sits in a folder shared by every user; one run with the rights to
    // write there (an administrator's) must not make that folder everyone's content folder.
    if (facts.installed) return StoreFolderPlace::per_user;
    return facts.folder_writable ? StoreFolderPlace::beside_executable : StoreFolderPlace::per_user;
}

Result<fs::path> store_folder(const Folders& folders) {
    if (folders.content_folder) {
        if (auto chosen = folders.content_folder()) return *chosen;
    }
    auto executable = folders.executable_path();
    if (!executable) return executable.failure();
    const fs::path folder = executable.value().parent_path();
    if (folder.empty()) return Failure{"설치 폴더를 찾을 수 없습니다"};

    std::error_code error;
    const fs::path beside = folder / "data";
    const fs::path menu_entry =
        folder.parent_path() / "share" / "applications" / (std::string(product::identifier) + ".desktop");
    StoreFolderFacts facts;
    // Anything named `data` counts: a file there fails the store's use of it with the
    // system's text rather than sending the content elsewhere unseen.
    facts.data_exists = fs::symlink_status(beside, error).type() != fs::file_type::not_found;
    facts.installed = fs::exists(menu_entry, error);
    facts.folder_writable = !facts.data_exists && !facts.installed && folder_writable(folder);
    if (choose_store_folder(facts) == StoreFolderPlace::beside_executable) return beside;

    auto base = folders.data_base();
    if (!base) return base.failure();
    return base.value() / kStoreFolderName;
}

fs::path backups_place(const Folders& folders, const fs::path& document) {
    if (folders.content_folder && folders.content_folder()) {
        if (auto base = folders.data_base()) return base.value() / kStoreFolderName / "backups" / document.stem();
    }
    return document.parent_path() / "backups" / document.stem();
}

std::optional<std::string> content_folder_problem(const fs::path& folder) {
    std::error_code error;
    if (!folder.is_absolute()) return "절대 경로가 아닙니다";
    if (!fs::is_directory(folder, error)) return "폴더가 없습니다";
    if (!folder_writable(folder)) return "쓸 수 없는 폴더입니다";
    return std::nullopt;
}

}  // namespace daystack::documents
