/*
 * Checks how an autostart entry is built from an executable path, and how switching login start on
 * and off writes, reads and removes that entry. The text tests call autostart_entry and pick
 * single lines out of the result with line_of; the state tests go through set_login_start and then
 * ask login_start_enabled what the disk says. The fixture points LoginStart at paths inside a
 * fresh folder, so the user's real autostart folder is not involved.
 */
#include "shell/login_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_files.h"

namespace fs = std::filesystem;
using daystack::shell::autostart_entry;
using daystack::shell::login_start_enabled;
using daystack::shell::LoginStart;
using daystack::shell::set_login_start;

namespace {

// The entry's line that starts with `key` (as "Exec="), whole.
std::string line_of(const std::string& entry, const std::string& key) {
    // The leading newline anchors the key to a line start, so "Exec=" does not match inside
    // "TryExec="; a key on the very first line is not found either. In "[D]\nExec=x\n" the
    // newlines are at 3 and 10, which gives 10 - 3 - 1 = 6 characters, "Exec=x".
    const auto start = entry.find("\n" + key);
    if (start == std::string::npos) return {};
    return entry.substr(start + 1, entry.find('\n', start + 1) - start - 1);
}

class LoginStartEntry : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-login-start");
        // Neither config nor autostart exists yet, so the first switch-on has to create them.
        login_start = LoginStart{root / "app" / "daystack", root / "config" / "autostart" / "daystack.desktop"};
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
    LoginStart login_start;
};

// Each path must come back out of the Exec key as the very same single argument:
// quoting for the command line first, then the escapes of a string value.
TEST_F(LoginStartEntry, execQuotesEveryPathSoItStaysOneArgument) {
    struct Case {
        std::string path;
        std::string exec;
        std::string try_exec;  // the path as a plain string value
    };
    // A `$` becomes `\$` by quoting and `\\$` by string escaping; one backslash becomes two, then
    // four. TryExec gets only the second step, and its `%` stays single.
    const Case cases[] = {
        {"/usr/bin/daystack", R"(Exec="/usr/bin/daystack")", "/usr/bin/daystack"},
        {"/home/민지/내 프로그램/daystack", R"(Exec="/home/민지/내 프로그램/daystack")",
         "/home/민지/내 프로그램/daystack"},
        {R"(/opt/$HOME/"q"/`x`/daystack)", R"(Exec="/opt/\\$HOME/\\"q\\"/\\`x\\`/daystack")",
         R"(/opt/$HOME/"q"/`x`/daystack)"},
        {R"(/opt/back\slash/daystack)", R"(Exec="/opt/back\\\\slash/daystack")", R"(/opt/back\\slash/daystack)"},
        {"/opt/100%u/daystack", R"(Exec="/opt/100%%u/daystack")", "/opt/100%u/daystack"},
        {"/opt/a;b&c|d<e>'f'(g)#*?~/daystack", R"(Exec="/opt/a;b&c|d<e>'f'(g)#*?~/daystack")",
         "/opt/a;b&c|d<e>'f'(g)#*?~/daystack"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto entry = autostart_entry(c.path);
        ASSERT_TRUE(entry.ok()) << entry.error();
        EXPECT_EQ(line_of(entry.value(), "Exec="), c.exec);
        EXPECT_EQ(line_of(entry.value(), "TryExec="), "TryExec=" + c.try_exec);
        const fs::path file = root / "entry.desktop";
        put(file, entry.value());
        // Also fails when the validator is not installed, as the shell then returns a non-zero
        // status.
        EXPECT_EQ(std::system(("desktop-file-validate " + file.string()).c_str()), 0);
    }
}

TEST_F(LoginStartEntry, pathThatIsNotUtf8_isRefusedNotMangled) {
    auto entry = autostart_entry("/opt/\xff\xfe/daystack");
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error(), "실행 파일 경로가 UTF-8이 아닙니다: /opt/\xff\xfe/daystack");
}

TEST_F(LoginStartEntry, stateFollowsTheEntryOnDiskWhoeverChangedIt) {
    EXPECT_FALSE(login_start_enabled(login_start));

    ASSERT_TRUE(set_login_start(login_start, true).ok());
    EXPECT_TRUE(login_start_enabled(login_start));
    EXPECT_EQ(slurp(login_start.entry), autostart_entry(login_start.executable).value());

    // Turned off by a desktop's start-up settings, then on again from the tray.
    put(login_start.entry, slurp(login_start.entry) + "Hidden=true\n");
    EXPECT_FALSE(login_start_enabled(login_start));
    // Switching on must rewrite the whole entry; keeping the old text would keep Hidden=true.
    ASSERT_TRUE(set_login_start(login_start, true).ok());
    EXPECT_TRUE(login_start_enabled(login_start));

    fs::remove(login_start.entry);
    EXPECT_FALSE(login_start_enabled(login_start));
    // Switching off what is already gone counts as success.
    EXPECT_TRUE(set_login_start(login_start, false).ok());

    ASSERT_TRUE(set_login_start(login_start, true).ok());
    ASSERT_TRUE(set_login_start(login_start, false).ok());
    EXPECT_FALSE(fs::exists(login_start.entry));
    // Nothing else is left in the autostart folder (no temporary file).
    EXPECT_TRUE(fs::is_empty(login_start.entry.parent_path()));
}

TEST_F(LoginStartEntry, entryThatCannotBeWrittenOrRemoved_failsWithSystemText) {
    fs::create_directories(root / "config");
    put(root / "config" / "autostart", "a file where the folder should be");
    auto written = set_login_start(login_start, true);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_FALSE(login_start_enabled(login_start));

    fs::remove(root / "config" / "autostart");
    // A folder with something in it, standing where the entry file belongs, cannot be removed as a
    // file and does not count as enabled.
    fs::create_directories(login_start.entry / "inside");
    auto removed = set_login_start(login_start, false);
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), std::make_error_code(std::errc::directory_not_empty).message());
    EXPECT_FALSE(login_start_enabled(login_start));
}

}  // namespace
