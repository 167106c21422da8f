// Saving documents the quick way: the bytes stored, the refusals and the order of saves
// must be those of the general reader and writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

// Runs the commands through a real registry, with document work on a serial executor, so a test
// has to wait for the executor before it looks at a reply or a file.
class DocumentWrites : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-document-writes");
        fs::create_directories(root / "app");
        add_app_commands(registry, {[this] { return Result<fs::path>(root / "app" / "daystack"); },
                                    [this] { return Result<fs::path>(root / "config"); }});
    }
    void TearDown() override { fs::remove_all(root); }

    // The reply callback holds a reference to the local replies, so the wait must come before the
    // return. The count is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value; an empty list then yields a Failure instead of reaching front().
    Result<json> call(const std::string& name, const std::string& args) {
        std::vector<Result<json>> replies;
        registry.dispatch(name, args, [&](Result<json> reply) { replies.push_back(std::move(reply)); });
        documents.wait_until_idle();
        EXPECT_EQ(replies.size(), 1u) << name << " must settle exactly once";
        return replies.empty() ? Result<json>(Failure{"no reply"}) : replies.front();
    }

    // The stored text the general writer makes of a JSON text.
    static std::string general_text(const std::string& json_text) {
        // The reference for every stored text: parse into a json value, then format that value.
        // value() relies on the text being valid and within the nesting limit.
        return daystack::documents::format_document(json::parse(json_text)).value();
    }

    fs::path root;
    // Declared before registry, whose second callable uses it. Members are destroyed in reverse
    // order, so the registry goes first. The registry's first callable runs its work at once on
    // the calling thread.
    SerialExecutor documents;
    CommandRegistry registry{[](std::function<void()> work) { work(); },
                             [this](std::function<void()> work) { documents.run(std::move(work)); }};
};

// Depth counts the innermost empty array too: nested_arrays(3) is "[[[]]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each value is compared twice: stored_text directly, where the quick way takes it, and then the
// files written by both commands. A value the quick way declines must still be stored, with the
// general writer's bytes.
TEST_F(DocumentWrites, storedBytes_equalTheGeneralWritersWhicheverWayTheyTake) {
    struct Case {
        const char* what;
        std::string value;  // JSON text, as a page sends it inside the arguments
        bool quick;         // whether the quick way takes it (else the general way does)
    };
    // The raw strings keep their backslashes, so the JSON reader sees the escapes, not the C++
    // compiler. 18446744073709551615 is the largest unsigned 64-bit integer and is still taken the
    // quick way; one more, or one below the smallest signed value, makes stored_text return
    // nothing.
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
        EXPECT_EQ(daystack::documents::stored_text(c.value).has_value(), c.quick);
        if (auto quick = daystack::documents::stored_text(c.value)) {
            EXPECT_EQ(*quick, expected);
        }

        // The arguments object adds a level around the value, so the 512-level case arrives as 513
        // levels of text. It must still be accepted, because the limit applies to the value alone.
        const std::string args = R"({"name":"memo","value":)" + c.value + "}";
        ASSERT_TRUE(call("write_store", args).ok());
        EXPECT_EQ(slurp(stored), expected);
        // Here value comes before name, so the members of the arguments must be accepted in either
        // order.
        ASSERT_TRUE(call("write_config", R"({"value":)" + c.value + R"(,"name":"dock"})").ok());
        EXPECT_EQ(slurp(config), expected);
    }
}

// Columns in the messages count from the start of the whole arguments text, not from the value. In
// the NUL case the value's opening quote is column 24, the letter a is 25 and the NUL is 26.
TEST_F(DocumentWrites, refusals_keepTheGeneralReadersMessagesAndTheStoredFile) {
    const std::string prefix = "invalid args for command `write_store`: ";
    struct Case {
        const char* what;
        std::string args;
        std::string message;
    };
    // The NUL case gives its length of 29 because a string built from the bare literal would end
    // at the NUL. The two nesting cases must give the same message, whether the quick reader can
    // take 5000 levels or not.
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
    // Puts a known document in place first, so every refusal can be shown to leave it alone. The
    // file holds the quotes as well, since it is stored as JSON.
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":"kept"})").ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = call("write_store", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.message);
        EXPECT_EQ(slurp(stored), "\"kept\"");
    }
}

TEST_F(DocumentWrites, savesOfOneDocumentSentBackToBack_landInOrder) {
    // A large save first, a small one right after: the small one must not land first.
    std::string large = "[";
    // Each item takes 42 bytes and all but the first a comma, so with the brackets the array comes
    // to 860,001 bytes, far more work than the small save.
    for (int i = 0; i < 20000; ++i) large += (i ? ",\"" : "\"") + std::string(40, 'a') + "\"";
    large += "]";
    std::vector<std::string> settled;
    // Nothing waits between the three dispatches, so they can all be pending together. The order
    // in settled shows the order of the replies, and the file shows which save landed last.
    registry.dispatch("write_store", R"({"name":"memo","value":)" + large + "}",
                      [&](Result<json> reply) { settled.push_back(reply.ok() ? "large" : reply.error()); });
    registry.dispatch("write_store", R"({"name":"memo","value":"small"})",
                      [&](Result<json> reply) { settled.push_back(reply.ok() ? "small" : reply.error()); });
    json read_back;
    // Sent after both saves, so it has to see the small one even though neither was waited for.
    registry.dispatch("read_store", R"({"name":"memo"})", [&](Result<json> reply) { read_back = reply.value(); });
    // The callbacks write into local variables, so the test must not read these, or return, before
    // the executor is idle.
    documents.wait_until_idle();
    EXPECT_EQ(settled, (std::vector<std::string>{"large", "small"}));
    EXPECT_EQ(slurp(root / "app" / "data" / "memo.json"), "\"small\"");
    EXPECT_EQ(read_back, json("small"));
}

}  // namespace
