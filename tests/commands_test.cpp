#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "commands/app_commands.h"
#include "commands/command_registry.h"
#include "common/serial_executor.h"
#include "documents/document_store.h"
#include "documents/stored_text.h"
#include "test_files.h"

namespace fs = std::filesystem;
using daystack::Failure;
using daystack::Result;
using daystack::SerialExecutor;
using namespace daystack::commands;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes running at the same time out of each
        // other's folders. A reused process id can meet a folder left by a run that never reached
        // TearDown(), hence the remove_all() before creating.
        root = fs::temp_directory_path() / ("daystack-commands-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "app");
        add_app_commands(registry, folders());
    }
    // The first path is app/daystack, yet the tests find stores in app/data, beside it. SetUp()
    // creates app but not data, so a data folder can only come from a command.
    daystack::documents::Folders folders() {
        return {[this] { return Result<fs::path>(root / "app" / "daystack"); },
                [this] { return Result<fs::path>(root / "config"); },
                [this] { return Result<fs::path>(root / "user-data"); }};
    }
    void TearDown() override { fs::remove_all(root); }

    // Sends a request and returns its one reply.
    Result<json> call(const std::string& name, const std::string& args) {
        std::vector<Result<json>> replies;
        registry.dispatch(name, args, [&](Result<json> reply) { replies.push_back(std::move(reply)); });
        // A background command replies only during this drain. The callback refers to the local
        // replies, so the queue must be empty before this method returns.
        run_background();
        EXPECT_EQ(replies.size(), 1u) << name << " must settle exactly once";
        return replies.empty() ? Result<json>(Failure{"no reply"}) : replies.front();
    }

    void run_background() {
        while (!queued.empty()) {
            // The work is moved out and its slot erased before it runs, since it may queue more
            // work and so change the vector. Taking from the front keeps the order of dispatch.
            auto work = std::move(queued.front());
            queued.erase(queued.begin());
            work();
        }
    }

    fs::path root;
    std::vector<std::function<void()>> queued;
    // The lambda holds this and fills queued, so queued is declared first and outlives the
    // registry.
    CommandRegistry registry{[this](std::function<void()> work) { queued.push_back(std::move(work)); }};
};

// The cases cover a missing key, a wrong type and a null. Comparing rfind(start, 0) with 0 tests
// for a prefix, so the message must begin with the key and command, while the detail may stand
// anywhere in it.
TEST_F(Commands, invalidArguments_reportKeyCommandAndDetail) {
    struct Case {
        const char* command;
        const char* args;
        std::string message_start;
        std::string detail_part;
    };
    const Case cases[] = {
        {"read_store", "{}",
         "invalid args `name` for command `read_store`: ", "command read_store missing required key name"},
        {"write_config", R"({"name":"dock"})",
         "invalid args `value` for command `write_config`: ", "command write_config missing required key value"},
        {"read_config", R"({"name":5})", "invalid args `name` for command `read_config`: ", "string"},
        {"greet", R"({"name":null})", "invalid args `name` for command `greet`: ", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().rfind(c.message_start, 0), 0u) << reply.error();
        EXPECT_NE(reply.error().find(c.detail_part), std::string::npos) << reply.error();
    }
    // Nothing ran: no folder was made for the rejected requests.
    EXPECT_FALSE(fs::exists(root / "app" / "data"));
    EXPECT_FALSE(fs::exists(root / "config"));
}

// The value is valid and only the name is wrong, so the refusal must come from the name. The
// missing data folder shows that the check came before any write.
TEST_F(Commands, writeStoreWithBadName_convertsFirstAndTouchesNothing) {
    auto reply = call("write_store", R"({"name":"../x","value":{"a":1}})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "잘못된 저장소 이름입니다: ../x");
    EXPECT_FALSE(fs::exists(root / "app" / "data"));
}

TEST_F(Commands, unknownCommand_failsWithItsName) {
    auto reply = call("delete_store", R"({"name":"memo"})");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Command delete_store not found");
    // Names are matched exactly.
    EXPECT_EQ(call("Read_Store", "{}").error(), "Command Read_Store not found");
}

TEST_F(Commands, greet_namesTheCaller) {
    auto reply = call("greet", R"({"name":"Ana","extra":true})");
    ASSERT_TRUE(reply.ok()) << reply.error();
    const std::string text = reply.value().get<std::string>();
    EXPECT_EQ(text.rfind("Hello, Ana!", 0), 0u) << text;
}

// A config that was never written reads as null, and so does one saved as null. The two reads of
// dock look alike, and only the file check at the end shows that the save happened.
TEST_F(Commands, storeAndConfig_roundTripThroughTheTable) {
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":{"tabs":[]}})").ok());
    EXPECT_EQ(call("read_store", R"({"name":"memo"})").value(), (json{{"tabs", json::array()}}));
    EXPECT_TRUE(call("read_config", R"({"name":"dock"})").value().is_null());
    ASSERT_TRUE(call("write_config", R"({"name":"dock","value":null})").ok());
    EXPECT_TRUE(call("read_config", R"({"name":"dock"})").value().is_null());
    EXPECT_TRUE(fs::exists(root / "config" / "com.tidewell.app" / "dock.json"));
}

TEST_F(Commands, recovery_keptInThisComputersDataFolder_readAndDropped_onlyForContentDocuments) {
    // Asking for one makes no folder.
    EXPECT_TRUE(call("read_recovery", R"({"name":"memo"})").value().is_null());
    EXPECT_FALSE(fs::exists(root / "user-data"));
    const json kept{{"value", {{"tabs", json::array({"typed"})}}}, {"base", nullptr}};
    ASSERT_TRUE(call("write_recovery", R"({"name":"memo","value":)" + kept.dump() + "}").ok());
    EXPECT_TRUE(fs::exists(root / "user-data" / "daystack" / "recovery" / "memo.json"));
    EXPECT_EQ(call("read_recovery", R"({"name":"memo"})").value(), kept);
    ASSERT_TRUE(call("drop_recovery", R"({"name":"memo"})").ok());
    EXPECT_TRUE(call("read_recovery", R"({"name":"memo"})").value().is_null());
    EXPECT_EQ(call("write_recovery", R"({"name":"google_auth","value":{}})").error(),
              "잘못된 저장소 이름입니다: google_auth");
}

TEST_F(Commands, argumentsText_absentEmptyOrNullCountsAsNoArguments) {
    registry.add("ping", Runs::on_ui_thread, [](const Arguments&) -> Result<json> { return json("pong"); });
    for (const char* args : {"", "  ", "{}", "null"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call("ping", args).value(), json("pong"));
    }
    // Valid JSON that is no object is refused with the same prefix as text that does not parse.
    // The prefix names only the command, as no single key is at fault.
    for (const char* args : {"[1]", "{", "\"x\""}) {
        SCOPED_TRACE(args);
        auto reply = call("ping", args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().rfind("invalid args for command `ping`: ", 0), 0u) << reply.error();
    }
}

// The lambda has no failure branch, so the refusal of 7 has to come out of string_or_null() and
// reach the caller as a failed reply.
TEST_F(Commands, stringOrNull_acceptsMissingAndNullButNotOtherTypes) {
    registry.add("sync", Runs::in_background, [](const Arguments& args) -> Result<json> {
        const auto token = args.string_or_null("syncToken");
        return token ? json(*token) : json(nullptr);
    });
    EXPECT_TRUE(call("sync", "{}").value().is_null());
    EXPECT_TRUE(call("sync", R"({"syncToken":null})").value().is_null());
    EXPECT_EQ(call("sync", R"({"syncToken":"abc"})").value(), json("abc"));
    auto wrong = call("sync", R"({"syncToken":7})");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().rfind("invalid args `syncToken` for command `sync`: ", 0), 0u) << wrong.error();
}

// Dispatches by hand, because call() drains the queue before returning and would hide the moment
// when no reply has come yet.
TEST_F(Commands, background_answersOnlyWhenTheWorkRuns) {
    registry.add("slow", Runs::in_background, [](const Arguments&) -> Result<json> { return json(1); });
    std::vector<Result<json>> replies;
    registry.dispatch("slow", "{}", [&](Result<json> reply) { replies.push_back(std::move(reply)); });
    EXPECT_TRUE(replies.empty());
    run_background();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().value(), json(1));
}

// An exception from a handler must become a failed reply that carries its text. If it escaped, it
// would leave run_background() and no reply would be recorded.
TEST_F(Commands, faultInsideCommand_stillSettlesWithMessage) {
    registry.add("broken", Runs::in_background,
                 [](const Arguments&) -> Result<json> { throw std::runtime_error("disk on fire"); });
    auto reply = call("broken", "{}");
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("disk on fire"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Commands, storeBackups_listAndRestoreThroughTheTable) {
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":{"tabs":["a"]}})").ok());
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":{"tabs":[]}})").ok());
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":{"tabs":["b"]}})").ok());
    auto listed = call("list_store_backups", R"({"name":"memo"})");
    ASSERT_TRUE(listed.ok()) << listed.error();
    // Three saves leave one backup: the first had nothing to replace, the second replaced the list
    // with a, and the empty list replaced by the third is not kept.
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0]["value"], (json{{"tabs", {"a"}}}));
    EXPECT_EQ(listed.value()[0]["readable"], true);
    // The backups are no document of their own.
    EXPECT_TRUE(call("read_store", R"({"name":"memo"})").value() == (json{{"tabs", {"b"}}}));

    const std::string id = listed.value()[0]["id"];
    ASSERT_TRUE(call("restore_store_backup", json{{"name", "memo"}, {"id", id}}.dump()).ok());
    EXPECT_EQ(call("read_store", R"({"name":"memo"})").value(), (json{{"tabs", {"a"}}}));
    auto after = call("list_store_backups", R"({"name":"memo"})").value();
    // Restoring also keeps the document it replaces: the count goes from 1 to 2, with b, the
    // newest, at index 0.
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0]["value"], (json{{"tabs", {"b"}}}));
    EXPECT_TRUE(call("list_store_backups", R"({"name":"calendar"})").value() == json::array());
}

TEST_F(Commands, configDocuments_areNeverBackedUp) {
    for (const char* name : {"google_auth", "dock"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(call("write_config", json{{"name", name}, {"value", {{"access_token", "first"}}}}.dump()).ok());
        ASSERT_TRUE(call("write_config", json{{"name", name}, {"value", {{"access_token", "second"}}}}.dump()).ok());
    }
    // The whole root is walked, not just the config folder, so a copy of a replaced value is
    // counted wherever it was put. Two names saved twice each must leave 2 files.
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    EXPECT_EQ(files.size(), 2u);  // google_auth.json and dock.json only
    EXPECT_FALSE(fs::exists(root / "app" / "data" / "backups"));
}

TEST_F(Commands, backupsFolder_isUnreachableAsADocumentName) {
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":1})").ok());
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":2})").ok());
    const fs::path folder = root / "app" / "data" / "backups";
    // Two saves with different values make this folder, so the names refused below would meet one
    // that really exists.
    ASSERT_TRUE(fs::is_directory(folder / "memo"));
    // Other spellings are refused too, because a file system that ignores case would take them to
    // the same folder.
    for (const char* name : {"backups", "Backups", "BACKUPS"}) {
        SCOPED_TRACE(name);
        const std::string message = std::string("잘못된 저장소 이름입니다: ") + name;
        EXPECT_EQ(call("read_store", json{{"name", name}}.dump()).error(), message);
        EXPECT_EQ(call("write_store", json{{"name", name}, {"value", 1}}.dump()).error(), message);
        EXPECT_EQ(call("list_store_backups", json{{"name", name}}.dump()).error(), message);
    }
    EXPECT_FALSE(fs::exists(root / "app" / "data" / "backups.json"));
    // Config names are unaffected: that set has no backups folder.
    EXPECT_TRUE(call("write_config", R"({"name":"backups","value":1})").ok());
    // Names that merely contain the word are ordinary documents.
    EXPECT_TRUE(call("write_store", R"({"name":"backups_old","value":1})").ok());
}

}  // namespace

namespace {

// The innermost empty pair counts as a level: depth 3 gives [[[]]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The stored text the general writer makes of a JSON text.
std::string general_text(const std::string& json_text) {
    return daystack::documents::format_document(json::parse(json_text)).value();
}

// A value can be stored by the quick way, stored_text(), or by the general one through a parsed
// json. The bytes must be the same, or a document would change on disk though its content had not.
TEST_F(Commands, storedBytes_equalTheGeneralWritersWhicheverWayTheyTake) {
    struct Case {
        const char* what;
        std::string value;  // JSON text, as a page sends it inside the arguments
        bool quick;         // whether the quick way takes it (else the general way does)
    };
    // The edge for integers is 64 bits: 18446744073709551615 still fits unsigned and goes the
    // quick way, while 18446744073709551616 becomes a float and is left to the general way. The
    // 512 levels are the deepest nesting accepted; the next test has 513 refused.
    const Case cases[] = {
        {"nested objects and arrays", R"({"tabs":[{"id":"a","pins":[1,[2,{"x":null}]],"on":true}],"z":false})", true},
        {"keys in byte order, upper case and multi-byte last",
         R"({"b":1,"B":2,"a":3,"가":4,"é":5,"ab":6,"a b":7,"":8})", true},
        {"a repeated key keeps its last value", R"({"k":1,"j":0,"k":{"deep":[2]}})", true},
        {"escapes: quotes, backslash, named controls",
         R"(["q\"b\\s/", "\b\f\n\r\t", "\u0001\u001f\u007f", "\u0000 inside"])", true},
        {"escaped non-ASCII is stored as UTF-8", R"(["\u00e9\uac00", "\ud83d\ude00", "한글 😀 é"])", true},
        {"integers at the edges",
         R"([0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615, 12345678901234567])", true},
        {"negative zero, as integer and as float", R"([-0, -0.0, 0.0, 0e0, -0e-5])", true},
        {"floats",
         R"([1.5, -2.25, 1e2, 1E-7, 0.1, 3.141592653589793, 1.7976931348623157e308, 5e-324, 100000000000000000000.0])",
         true},
        {"integer past 64 bits becomes a float", R"([18446744073709551616, -9223372036854775809])", false},
        {"empty containers at every depth", R"({"a":{},"b":[],"c":[{},[]],"d":{"e":{}}})", true},
        {"empty object", "{}", true},
        {"empty array", "[]", true},
        {"bare string", R"("text")", true},
        {"null", "null", true},
        {"512 levels", nested_arrays(512), true},
    };
    const fs::path stored = root / "app" / "data" / "memo.json";
    const fs::path config = root / "config" / "com.tidewell.app" / "dock.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = general_text(c.value);
        // Pins which way is taken. If the quick way began to decline everything, the files would
        // still match, and only this check would notice.
        EXPECT_EQ(daystack::documents::stored_text(c.value).has_value(), c.quick);
        if (auto quick = daystack::documents::stored_text(c.value)) {
            EXPECT_EQ(*quick, expected);
        }

        // The value is pasted in as raw text, since building it through json would drop repeated
        // keys and rewrite escapes before the command saw them.
        const std::string args = R"({"name":"memo","value":)" + c.value + "}";
        ASSERT_TRUE(call("write_store", args).ok());
        EXPECT_EQ(slurp(stored), expected);
        // Here value comes before name, so it has to be found whatever the order of the keys.
        ASSERT_TRUE(call("write_config", R"({"value":)" + c.value + R"(,"name":"dock"})").ok());
        EXPECT_EQ(slurp(config), expected);
    }
}

TEST_F(Commands, refusals_keepTheGeneralReadersMessagesAndTheStoredFile) {
    const std::string prefix = "invalid args for command `write_store`: ";
    struct Case {
        const char* what;
        std::string args;
        std::string message;
    };
    // Columns count from the start of the whole arguments text. The 23 characters before the value
    // put its opening quote at column 24, a at 25 and the NUL at 26. That text is given its
    // length, 29, because a plain literal would end at the NUL, after 25 characters. The byte e9
    // opens a longer UTF-8 sequence, so its error is found one byte later, at column 29.
    const Case cases[] = {
        {"NUL byte", std::string("{\"name\":\"memo\",\"value\":\"a\0b\"}", 29),
         prefix + "parse error at line 1, column 26: syntax error while parsing value - invalid string: "
                  "control character U+0000 (NUL) must be "
                  "escaped to \\u0000; last read: '\"a<U+0000>'"},
        {"nesting past 512 levels", R"({"name":"memo","value":)" + nested_arrays(513) + "}",
         "문서의 중첩이 너무 깊습니다 (최대 512단계)"},
        {"nesting past what the quick reader takes", R"({"name":"memo","value":)" + nested_arrays(5000) + "}",
         "문서의 중첩이 너무 깊습니다 (최대 512단계)"},
        {"invalid UTF-8", "{\"name\":\"memo\",\"value\":\"caf\xe9\"}",
         prefix + "parse error at line 1, column 29: syntax error while parsing value - invalid string: ill-formed "
                  "UTF-8 byte; last read: '\"caf\xe9\"'"},
        {"not JSON", R"({"name":"memo","value":[1,})",
         prefix + "parse error at line 1, column 27: syntax error while parsing value - unexpected '}'; expected '[', "
                  "'{', or a literal"},
        {"lone surrogate", R"({"name":"memo","value":"\ud800"})",
         prefix + "parse error at line 1, column 31: syntax error while parsing value - invalid string: surrogate "
                  "U+D800..U+DBFF must be followed by "
                  "U+DC00..U+DFFF; last read: '\"\\ud800\"'"},
        {"number out of range", R"({"name":"memo","value":1e999})", prefix + "number overflow parsing '1e999'"},
        {"value missing", R"({"name":"memo"})",
         "invalid args `value` for command `write_store`: command write_store missing required key value"},
        {"name not a string", R"({"name":7,"value":1})",
         "invalid args `name` for command `write_store`: type must be string, but is number"},
        {"bad name", R"({"name":"../memo","value":1})", "잘못된 저장소 이름입니다: ../memo"},
    };
    const fs::path stored = root / "app" / "data" / "memo.json";
    // A good document is saved first, so that each refusal can be shown to leave it alone. The
    // file holds JSON text, so the quotes are part of it.
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":"kept"})").ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call("write_store", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
        EXPECT_EQ(slurp(stored), "\"kept\"");
    }
}

TEST_F(Commands, savesOfOneDocumentSentBackToBack_landInOrder) {
    // A large save first, a small one right after: the small one must not land first.
    std::string large = "[";
    // The first string takes 42 bytes and each later one 43 with its comma, so with the brackets
    // the text has 860001 bytes.
    for (int i = 0; i < 20000; ++i) large += (i ? ",\"" : "\"") + std::string(40, 'a') + "\"";
    large += "]";
    SerialExecutor documents;
    // The first function runs its work at once, inside dispatch(); the second passes it on to
    // documents, which the test waits for below.
    CommandRegistry ordered([](std::function<void()> work) { work(); },
                            [&](std::function<void()> work) { documents.run(std::move(work)); });
    add_app_commands(ordered, folders());
    std::vector<std::string> settled;
    ordered.dispatch("write_store", R"({"name":"memo","value":)" + large + "}",
                     [&](Result<json> reply) { settled.push_back(reply.ok() ? "large" : reply.error()); });
    ordered.dispatch("write_store", R"({"name":"memo","value":"small"})",
                     [&](Result<json> reply) { settled.push_back(reply.ok() ? "small" : reply.error()); });
    json read_back;
    // Sent without waiting for the saves, so it also shows that a read right behind them sees the
    // last one.
    ordered.dispatch("read_store", R"({"name":"memo"})", [&](Result<json> reply) { read_back = reply.value(); });
    // The callbacks refer to settled and read_back, which are destroyed before documents. Waiting
    // here lets the queued work finish before the results are read and before those locals go
    // away.
    documents.wait_until_idle();
    EXPECT_EQ(settled, (std::vector<std::string>{"large", "small"}));
    EXPECT_EQ(slurp(root / "app" / "data" / "memo.json"), "\"small\"");
    EXPECT_EQ(read_back, json("small"));
}

}  // namespace
