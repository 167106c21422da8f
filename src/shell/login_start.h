#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace daystack::shell {

// Starting the app when the user logs in, the way each platform does it: an XDG autostart
// entry on Linux, a value under the user's `Run` key on Windows, a LaunchAgent on macOS.
struct LoginStart {
    // The program started at login: the running executable, wherever it was started from.
    std::filesystem::path executable;
    // The autostart entry (Linux) or LaunchAgent (macOS); unused on Windows.
    std::filesystem::path entry;
};

// The running executable and this user's entry for it.
Result<LoginStart> system_login_start();

// Whether the app starts at login now, as the system sees it: an entry removed or turned
// off by hand reads as off.
bool login_start_enabled(const LoginStart& login_start);

// Writes the entry (through the safe write) or removes it; removing one that is not
// there is no error.
Result<void> set_login_start(const LoginStart& login_start, bool enabled);

// The text of the XDG autostart entry that starts `executable`.
Result<std::string> autostart_entry(const std::filesystem::path& executable);

}  // namespace daystack::shell
