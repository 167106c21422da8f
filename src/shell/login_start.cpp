#include "shell/login_start.h"

#include <QSettings>
#include <QString>
#include <QUtf8StringView>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/product.h"
#include "common/safe_write.h"
#include "documents/folders.h"

namespace daystack::shell {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
const QString kRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
#endif

// `text` with each character found in `escapes` written as its escape.
std::string escaped(std::string_view text, std::initializer_list<std::pair<char, std::string_view>> escapes) {
    std::string result;
    for (const char c : text) {
        const auto* found =
            std::find_if(escapes.begin(), escapes.end(), [c](const auto& escape) { return escape.first == c; });
        if (found == escapes.end()) {
            result += c;
        } else {
            result += found->second;
        }
    }
    return result;
}

// A desktop entry's string value: a backslash and the control characters are escaped.
std::string string_value(std::string_view text) {
    return escaped(text, {{'\\', "\\\\"}, {'\n', "\\n"}, {'\t', "\\t"}, {'\r', "\\r"}});
}

// One argument of a desktop entry's Exec key, quoted as the desktop entry rules ask: in
// double quotes, with `"`, `` ` ``, `$` and `\` escaped by a backslash and `%` doubled
// (a lone one would start a field code). The key's value is then a string value, whose own
// escapes double every backslash once more.
std::string exec_argument(std::string_view argument) {
    const std::string quoted =
        escaped(argument, {{'"', "\\\""}, {'`', "\\`"}, {'$', "\\$"}, {'\\', "\\\\"}, {'%', "%%"}});
    return string_value("\"" + quoted + "\"");
}

std::string xml_text(std::string_view text) { return escaped(text, {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}}); }

[[maybe_unused]] std::string launch_agent(const fs::path& executable) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>)") +
           product::identifier + R"(</string>
  <key>ProgramArguments</key>
  <array>
    <string>)" +
           xml_text(executable.string()) + R"(</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
</dict>
</plist>
)";
}

// A desktop entry turned off by hand (a desktop's start-up settings write `Hidden=true`)
// counts as no entry.
[[maybe_unused]] bool hidden_entry(const fs::path& entry) {
    std::ifstream in(entry);
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') in_main_group = line == "[Desktop Entry]";
        if (in_main_group && line == "Hidden=true") return true;
    }
    return false;
}

}  // namespace

Result<std::string> autostart_entry(const fs::path& executable) {
    const std::string path = executable.string();
    // The entry is UTF-8 text: a path in another encoding cannot be named in it faithfully.
    if (!QUtf8StringView(path).isValidUtf8()) return Failure{"실행 파일 경로가 UTF-8이 아닙니다: " + path};
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Daystack\n"
           "Name[ko]=데이스택\n"
           "Comment=Starts Daystack at login\n"
           "Comment[ko]=로그인할 때 Daystack을 시작합니다\n"
           // Once the program is removed, the session skips the entry instead of failing at every login.
           "TryExec=" +
           string_value(path) +
           "\n"
           "Exec=" +
           exec_argument(path) +
           "\n"
           "Icon=daystack\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<LoginStart> system_login_start() {
    auto executable = documents::running_executable_path();
    if (!executable) return executable.failure();
#if defined(_WIN32)
    return LoginStart{executable.value(), {}};
#elif defined(__APPLE__)
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return Failure{"the home folder is unknown: HOME is not set"};
    return LoginStart{executable.value(),
                      fs::path(home) / "Library" / "LaunchAgents" / (std::string(product::identifier) + ".plist")};
#else
    auto config = documents::user_config_base();
    if (!config) return config.failure();
    return LoginStart{executable.value(), config.value() / "autostart" / "daystack.desktop"};
#endif
}

bool login_start_enabled([[maybe_unused]] const LoginStart& login_start) {
#if defined(_WIN32)
    return QSettings(kRunKey, QSettings::NativeFormat).contains(QString::fromLatin1(product::name));
#else
    std::error_code error;
    return fs::is_regular_file(login_start.entry, error) && !hidden_entry(login_start.entry);
#endif
}

Result<void> set_login_start(const LoginStart& login_start, bool enabled) {
#if defined(_WIN32)
    QSettings run(kRunKey, QSettings::NativeFormat);
    const QString name = QString::fromLatin1(product::name);
    if (enabled) {
        const QString path = QString::fromStdU16String(login_start.executable.u16string());
        run.setValue(name, QStringLiteral("\"%1\"").arg(path));
    } else {
        run.remove(name);
    }
    run.sync();
    if (run.status() != QSettings::NoError) return Failure{"the Run key of the registry could not be written"};
    return {};
#else
    std::error_code error;
    if (!enabled) {
        fs::remove(login_start.entry, error);
        if (error) return Failure{error.message()};
        return {};
    }
#if defined(__APPLE__)
    const Result<std::string> text = launch_agent(login_start.executable);
#else
    const Result<std::string> text = autostart_entry(login_start.executable);
#endif
    if (!text) return text.failure();
    fs::create_directories(login_start.entry.parent_path(), error);
    if (error) return Failure{error.message()};
    return write_file_atomically(login_start.entry, text.value());
#endif
}

}  // namespace daystack::shell
