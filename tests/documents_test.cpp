/*
 * Tests the document store: how names become paths, how JSON is read and written, which folder is
 * chosen, and what a failed write leaves behind. The fixture builds a fresh folder tree and hands
 * the store three lookup functions pointing into it, so the store's own path code runs without
 * touching the real user folders. Resolving a path creates its folder, and the tests rely on that
 * before they read, write or plant files. Expected file contents are compared as raw bytes, apart
 * from the JSON reader. The tests at the end change process-wide state, such as the environment or
 * a resource limit, and put it back.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/safe_write.h"
#include "documents/document_store.h"
#include "test_files.h"

namespace fs = std::filesystem;
using daystack::documents::choose_store_folder;
using daystack::documents::config_file_path;
using daystack::documents::Folders;
using daystack::documents::json;
using daystack::documents::read_document;
using daystack::documents::store_file_path;
using daystack::documents::StoreFolderFacts;
using daystack::documents::StoreFolderPlace;
using daystack::documents::write_document;

namespace {

// The lookups read `root` through `this` when they are called, so a test may replace one of them,
// or add files under `root`, after SetUp has run.
class Documents : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-documents");
        fs::create_directories(root / "app");
        // The first lookup gives the path of the executable itself, not its folder. No file of
        // that name is created; the store needs just the parent, `app`, which exists by now.
        folders = Folders{[this] { return daystack::Result<fs::path>(root / "app" / "daystack"); },
                          [this] { return daystack::Result<fs::path>(root / "config"); },
                          [this] { return daystack::Result<fs::path>(root / "user-data"); }};
    }
    void TearDown() override { fs::remove_all(root); }

    // Spells the expected path out by hand. Unlike store_file_path it creates no folder, so it can
    // be used to check that something is absent.
    fs::path store(std::string_view name) { return root / "app" / "data" / (std::string(name) + ".json"); }

    fs::path root;
    Folders folders;
};

// Both path functions must apply the same rule and report the same text, with the rejected name
// unchanged at its end.
TEST_F(Documents, names_acceptedOrRejectedWithTheNameAsReceived) {
    struct Case {
        std::string name;
        bool valid;
    };
    // ASCII letters of either case, digits and underscores pass. A hyphen, dot, slash, backslash,
    // space, Hangul or an empty name is refused, so no accepted name here can climb out of its
    // folder.
    const Case cases[] = {
        {"memo", true},   {"google_sync_tokens", true},
        {"Memo_2", true}, {"my-notes", false},
        {"a.b", false},   {"../x", false},
        {"메모", false},  {"", false},
        {"a b", false},   {"x\\y", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store_path = store_file_path(folders, c.name);
        auto config_path = config_file_path(folders, c.name);
        EXPECT_EQ(store_path.ok(), c.valid);
        EXPECT_EQ(config_path.ok(), c.valid);
        if (!c.valid) {
            EXPECT_EQ(store_path.error(), "잘못된 저장소 이름입니다: " + c.name);
            EXPECT_EQ(config_path.error(), "잘못된 저장소 이름입니다: " + c.name);
        }
    }
    // A rejected name touches no folder.
    EXPECT_TRUE(fs::exists(root / "app" / "data"));  // created by the valid names above
    // Without this clean-up the folders made by the valid names would hide one wrongly created by
    // a rejected name.
    fs::remove_all(root / "app" / "data");
    fs::remove_all(root / "config");
    EXPECT_FALSE(store_file_path(folders, "../x").ok());
    EXPECT_FALSE(config_file_path(folders, "a.b").ok());
    EXPECT_FALSE(fs::exists(root / "app" / "data"));
    EXPECT_FALSE(fs::exists(root / "config"));
}

// The store file lies in `data` next to the executable, while the configuration file gets a folder
// named after the application identifier.
TEST_F(Documents, paths_resolveBesideExecutableAndUnderIdentifier) {
    auto memo = store_file_path(folders, "memo");
    ASSERT_TRUE(memo.ok()) << memo.error();
    EXPECT_EQ(memo.value(), store("memo"));
    auto dock = config_file_path(folders, "dock");
    ASSERT_TRUE(dock.ok()) << dock.error();
    EXPECT_EQ(dock.value(), root / "config" / "com.tidewell.app" / "dock.json");
}

// A missing document is a success holding null, not an error, so a first start needs no special
// case. Resolving makes the folder, but reading must not make the file.
TEST_F(Documents, readMissing_yieldsNullAndLeavesTheFolder) {
    auto path = store_file_path(folders, "memo");
    ASSERT_TRUE(path.ok());
    auto value = read_document(path.value());
    ASSERT_TRUE(value.ok()) << value.error();
    EXPECT_TRUE(value.value().is_null());
    EXPECT_TRUE(fs::is_directory(root / "app" / "data"));
    EXPECT_FALSE(fs::exists(store("memo")));
}

TEST_F(Documents, write_isByteExactPrettyJson) {
    struct Case {
        const char* what;
        json value;
        std::string file;
    };
    // The layout is two spaces of indent, empty containers kept on one line and no newline at the
    // end. Keys sort by byte value, so "B" (0x42) comes before "a" (0x61).
    const Case cases[] = {
        {"member with empty array", json{{"tabs", json::array()}}, "{\n  \"tabs\": []\n}"},
        {"keys in byte order", json::parse(R"({"side":"left","memoPinOrder":["b","a"],"docPinOrder":[]})"),
         "{\n  \"docPinOrder\": [],\n  \"memoPinOrder\": [\n    \"b\",\n    \"a\"\n  ],\n  \"side\": \"left\"\n}"},
        {"upper case before lower case", json::parse(R"({"b":1,"B":2,"a":{}})"),
         "{\n  \"B\": 2,\n  \"a\": {},\n  \"b\": 1\n}"},
        {"Hangul kept, quotes and controls escaped", json{{"title", "메모 \"하나\"\n"}},
         "{\n  \"title\": \"메모 \\\"하나\\\"\\n\"\n}"},
        {"null", json(nullptr), "null"},
        {"empty object", json::object(), "{}"},
    };
    auto path = store_file_path(folders, "memo");
    ASSERT_TRUE(path.ok());
    // The cases share one path, so each write replaces the one before. A short text such as `null`
    // after a longer one would show leftover bytes if the old file were merely overwritten in
    // place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = write_document(path.value(), c.value);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(slurp(path.value()), c.file);
    }
}

TEST_F(Documents, read_acceptsAnyLayoutSortsKeysAndKeepsLastRepeat) {
    struct Case {
        const char* what;
        std::string file;
        json expected;
    };
    // In these initialiser lists a list of pairs that start with a string becomes an object, while
    // `{"p::d"}` and `{1, 2}` become arrays.
    const Case cases[] = {
        {"compact, any order", R"({"side":"right","docPinOrder":["p::d"]})",
         json{{"docPinOrder", {"p::d"}}, {"side", "right"}}},
        {"repeated key keeps last", R"({"side":"left","side":"right"})", json{{"side", "right"}}},
        {"whitespace around the value", "\n  [1, 2]  \n", json{1, 2}},
        {"literal null", "null", json(nullptr)},
    };
    // This path comes from the fixture, not from store_file_path, so the folder has to be made by
    // hand before a file is put there.
    const fs::path path = store("memo");
    fs::create_directories(path.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(path, c.file);
        auto value = read_document(path);
        ASSERT_TRUE(value.ok()) << value.error();
        EXPECT_EQ(value.value(), c.expected);
        EXPECT_EQ(value.value().dump(), c.expected.dump());  // same member order
    }
}

TEST_F(Documents, readBroken_failsWithReaderMessageAndKeepsFile) {
    struct Case {
        const char* what;
        std::string file;
        std::string message_part;
    };
    const Case cases[] = {
        {"empty", "", "line 1, column 1"},
        {"array cut short", "[\n  1,\n  2,", "line 3, column 5"},
        {"trailing garbage", "{} x", "line 1, column 4"},
        {"not UTF-8", "\"caf\xe9\"", "UTF-8"},
        {"overlong UTF-8", "\"\xc0\xaf\"", "UTF-8"},
        // The reader alone would stop at a NUL and take what came before for the whole file.
        {"NUL after a value", std::string("123\0", 4), "NUL 바이트가 있습니다 (바이트 위치 3)"},
        {"NUL and text after an object", std::string("{}\0{\"lost\": 1}", 15), "(바이트 위치 2)"},
        {"NUL inside the whitespace", std::string("[1, \0 2]", 8), "(바이트 위치 4)"},
    };
    const fs::path path = store("memo");
    fs::create_directories(path.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(path, c.file);
        auto value = read_document(path);
        ASSERT_FALSE(value.ok());
        EXPECT_NE(value.error().find(c.message_part), std::string::npos) << value.error();
        // A failed read must leave the damaged file as it was, so that its content can still be
        // rescued.
        EXPECT_EQ(slurp(path), c.file);
    }
    // A broken document is replaced by the next write.
    ASSERT_TRUE(write_document(path, json::array({1})).ok());
    EXPECT_EQ(read_document(path).value(), json::array({1}));
}

// A depth of 3 gives `[[[]]]`; the innermost empty array counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects and arrays in turn: {"k": [{"k": [ ... ]}]}
std::string nested_mixed(std::size_t depth) {
    // The closing text grows at the front, because the container opened last must close first. A
    // depth of 2 gives `{"k": [1]}`; the number in the middle adds no level.
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "{\"k\": " : "[";
        close.insert(0, i % 2 == 0 ? "}" : "]");
    }
    return open + "1" + close;
}

// Counts levels as nested_arrays does: the starting empty array is level one, so the loop begins
// at 1. Moving the value into its new wrapper avoids copying the whole tree at every step.
json nested_value(std::size_t depth) {
    json value = json::array();
    for (std::size_t i = 1; i < depth; ++i) value = json::array({std::move(value)});
    return value;
}

TEST_F(Documents, nesting_past512LevelsRefusedOnReadAndWriteKeepingTheFile) {
    const std::string too_deep = "문서의 중첩이 너무 깊습니다 (최대 512단계)";
    const fs::path path = store_file_path(folders, "memo").value();

    struct Case {
        const char* what;
        std::string file;
        bool accepted;
    };
    // The limit is inclusive and counts objects and arrays together: 512 passes, 513 does not. The
    // last case has 515 levels, since the outer array and the object add two, and shows that depth
    // is found away from the start too.
    const Case cases[] = {
        {"512 arrays", nested_arrays(512), true},
        {"512 levels of objects and arrays", nested_mixed(512), true},
        {"513 levels of objects and arrays", nested_mixed(513), false},
        {"513 arrays", nested_arrays(513), false},
        {"100,000 arrays", nested_arrays(100000), false},
        {"deep inside a wide document", "[1, {\"a\": " + nested_arrays(513) + "}, 2]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put(path, c.file);
        auto value = read_document(path);
        EXPECT_EQ(value.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(value.error(), too_deep);
        }
        EXPECT_EQ(slurp(path), c.file);
    }

    // A known text is stored first, so that a refused write which had already opened or emptied
    // the file would be noticed.
    put(path, "\"stored\"");
    auto refused = write_document(path, nested_value(513));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), too_deep);
    refused = write_document(path, nested_value(100000));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(slurp(path), "\"stored\"");
    // The largest accepted depth must survive a round trip; otherwise the store could write a
    // document that it then refuses to read.
    ASSERT_TRUE(write_document(path, nested_value(512)).ok());
    EXPECT_EQ(read_document(path).value(), nested_value(512));
}

TEST_F(Documents, folderThatCannotBeCreated_failsWithSystemText) {
    // A plain file stands where the executable's folder should hold `data`.
    put(root / "app" / "data", "not a folder");
    auto store_path = store_file_path(folders, "memo");
    ASSERT_FALSE(store_path.ok());
    EXPECT_EQ(store_path.error(), std::make_error_code(std::errc::not_a_directory).message());

    // Here the configuration base itself is a file, so the identifier's folder below it cannot be
    // made.
    put(root / "config", "not a folder");
    auto config_path = config_file_path(folders, "dock");
    ASSERT_FALSE(config_path.ok());
    EXPECT_EQ(config_path.error(), std::make_error_code(std::errc::not_a_directory).message());
}

TEST_F(Documents, executableWithoutFolder_failsWithFixedMessage) {
    // A bare file name has an empty parent path, which leaves the store nothing to place `data`
    // in.
    folders.executable_path = [] { return daystack::Result<fs::path>(fs::path("daystack")); };
    auto path = store_file_path(folders, "memo");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "설치 폴더를 찾을 수 없습니다");
}

TEST(StoreFolder, choice_keepsExistingDataAndLeavesSharedFoldersAlone) {
    constexpr auto beside = StoreFolderPlace::beside_executable;
    constexpr auto per_user = StoreFolderPlace::per_user;
    struct Case {
        const char* what;
        StoreFolderFacts facts;
        StoreFolderPlace place;
    };
    // Existing data decides first and wins over both other facts. Without it the folder beside the
    // executable is taken when it is writable and the copy is not installed. Facts left out keep
    // their default values.
    const Case cases[] = {
        {"portable copy in a writable folder", {.folder_writable = true}, beside},
        {"copy in a folder the user cannot write", {}, per_user},
        {"data made there before, folder now read-only", {.data_exists = true}, beside},
        {"installed, run by someone who may write there", {.folder_writable = true, .installed = true}, per_user},
        {"installed, with data put beside it on purpose", {.data_exists = true, .installed = true}, beside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_store_folder(c.facts), c.place);
    }
}

// Runs the same choice through store_file_path with real folders. A copy in `bin` counts as
// installed when the sibling `share/applications` holds its desktop entry.
TEST_F(Documents, storeFolder_followsWhatLiesBesideTheExecutable) {
    const fs::path portable = root / "app" / "data";
    const fs::path per_user = root / "user-data" / "daystack";
    struct Case {
        const char* what;
        std::vector<fs::path> made;
        fs::path executable;
        fs::path folder;
    };
    const Case cases[] = {
        {"fresh portable copy", {}, root / "app" / "daystack", portable},
        {"installed beside its menu entry",
         {root / "usr" / "bin", root / "usr" / "share" / "applications" / "com.tidewell.app.desktop"},
         root / "usr" / "bin" / "daystack",
         per_user},
        {"installed, data already beside it",
         {root / "opt" / "bin" / "data", root / "opt" / "share" / "applications" / "com.tidewell.app.desktop"},
         root / "opt" / "bin" / "daystack",
         root / "opt" / "bin" / "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The extension tells files from folders in `made`: a path ending in `.desktop` becomes a
        // file with its parent folder made first, while `bin` and `data` have no extension and
        // become folders.
        for (const fs::path& path : c.made) {
            fs::create_directories(path.has_extension() ? path.parent_path() : path);
            if (path.has_extension()) put(path, "[Desktop Entry]\n");
        }
        // Captures the case by reference, so this lookup may be called only while the current case
        // is in scope.
        folders.executable_path = [&c] { return daystack::Result<fs::path>(c.executable); };
        auto memo = store_file_path(folders, "memo");
        ASSERT_TRUE(memo.ok()) << memo.error();
        EXPECT_EQ(memo.value(), c.folder / "memo.json");
        EXPECT_TRUE(fs::is_directory(c.folder));
    }
    // Nothing was made beside the installed executable.
    EXPECT_FALSE(fs::exists(root / "usr" / "bin" / "data"));
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(StoreFolder, userDataBase_followsXdgDataHomeElseHome) {
    struct Case {
        const char* xdg;  // nullptr: unset
        const char* home;
        fs::path expected;
    };
    // XDG_DATA_HOME counts only when it holds an absolute path. Unset, empty and relative values
    // fall back to `.local/share` below HOME.
    const Case cases[] = {
        {"/srv/someone/data", "/home/someone", "/srv/someone/data"},
        {nullptr, "/home/someone", "/home/someone/.local/share"},
        {"", "/home/someone", "/home/someone/.local/share"},
        {"relative/data", "/home/someone", "/home/someone/.local/share"},
    };
    // The values are copied because later setenv calls may invalidate what getenv returned. After
    // this, `saved_xdg` is used just to tell unset from set.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const std::string saved_xdg_text = saved_xdg ? saved_xdg : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg != nullptr) {
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        ::setenv("HOME", c.home, 1);
        auto base = daystack::documents::user_data_base();
        ASSERT_TRUE(base.ok()) << base.error();
        EXPECT_EQ(base.value(), c.expected);
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    // With neither variable there is no base to build on, so the result is an error and not a
    // relative path.
    EXPECT_FALSE(daystack::documents::user_data_base().ok());
    ::setenv("HOME", saved_home.c_str(), 1);
    if (saved_xdg) ::setenv("XDG_DATA_HOME", saved_xdg_text.c_str(), 1);
}
#endif

TEST(WriteFailure, reasonsAPersonCanActOn_inWords_elseTheSystemsText) {
    // The number picks the wording. EIO stands for numbers without wording of their own, for which
    // the text passed in comes back unchanged.
    const std::vector<std::pair<int, std::string_view>> cases{
        {ENOSPC, daystack::kDiskFull},    {EDQUOT, daystack::kDiskFull},      {EROFS, daystack::kNotWritable},
        {EACCES, daystack::kNotWritable}, {ENOENT, daystack::kFolderMissing}, {ENOTCONN, daystack::kFolderMissing},
        {EIO, "Input/output error"},
    };
    for (const auto& [number, expected] : cases) {
        EXPECT_EQ(daystack::write_failure_reason(number, "Input/output error"), expected) << number;
    }
}

// Calls the writer directly, since store_file_path would create the folder. The writer must not
// create it either.
TEST_F(Documents, writeIntoAFolderThatIsGone_saysSo_andLeavesNothing) {
    const fs::path gone = root / "gone";
    auto written = daystack::write_file_atomically(gone / "memo.json", "{}");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), daystack::kFolderMissing);
    EXPECT_FALSE(fs::exists(gone));
}

TEST_F(Documents, interruptedWrite_keepsPreviousDocumentWhole) {
    const fs::path path = store_file_path(folders, "memo").value();
    const json before{{"tabs", json::array({json{{"id", "tab-default"}, {"content", "소중한 메모"}}})}};
    ASSERT_TRUE(write_document(path, before).ok());
    const std::string old_file = slurp(path);

    // The file-size limit makes the write fail part-way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the code under test can report it.
    const auto previous_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowers only the soft limit. An unprivileged process cannot raise a hard limit again, so the
    // restore below would fail. The 4096-character text is far over 64 bytes.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_document(path, json{{"tabs", std::string(4096, 'x')}});
    // Restored before the checks, because the limit holds for the whole process and would also cut
    // short files the test program writes itself.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.error(), std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(slurp(path), old_file);
    EXPECT_EQ(read_document(path).value(), before);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

}  // namespace
