#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "commands/app_commands.h"
#include "commands/command_registry.h"

namespace fs = std::filesystem;
using daystack::Failure;
using daystack::Result;
using namespace daystack::commands;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("daystack-commands-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root / "app");
        add_app_commands(registry, {[this] { return Result<fs::path>(root / "app" / "daystack"); },
                                    [this] { return Result<fs::path>(root / "config"); },
                                    [this] { return Result<fs::path>(root / "user-data"); }});
    }
    void TearDown() override { fs::remove_all(root); }

    // Sends a request and returns its one reply.
    Result<json> call(const std::string& name, const std::string& args) {
        std::vector<Result<json>> replies;
        registry.dispatch(name, args, [&](Result<json> reply) { replies.push_back(std::move(reply)); });
        run_background();
        EXPECT_EQ(replies.size(), 1u) << name << " must settle exactly once";
        return replies.empty() ? Result<json>(Failure{"no reply"}) : replies.front();
    }

    void run_background() {
        while (!queued.empty()) {
            auto work = std::move(queued.front());
            queued.erase(queued.begin());
            work();
        }
    }

    fs::path root;
    std::vector<std::function<void()>> queued;
    CommandRegistry registry{[this](std::function<void()> work) { queued.push_back(std::move(work)); }};
};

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

TEST_F(Commands, storeAndConfig_roundTripThroughTheTable) {
    ASSERT_TRUE(call("write_store", R"({"name":"memo","value":{"tabs":[]}})").ok());
    EXPECT_EQ(call("read_store", R"({"name":"memo"})").value(), (json{{"tabs", json::array()}}));
    EXPECT_TRUE(call("read_config", R"({"name":"dock"})").value().is_null());
    ASSERT_TRUE(call("write_config", R"({"name":"dock","value":null})").ok());
    EXPECT_TRUE(call("read_config", R"({"name":"dock"})").value().is_null());
    EXPECT_TRUE(fs::exists(root / "config" / "com.tidewell.app" / "dock.json"));
}

TEST_F(Commands, argumentsText_absentEmptyOrNullCountsAsNoArguments) {
    registry.add("ping", Runs::on_ui_thread, [](const Arguments&) -> Result<json> { return json("pong"); });
    for (const char* args : {"", "  ", "{}", "null"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(call("ping", args).value(), json("pong"));
    }
    for (const char* args : {"[1]", "{", "\"x\""}) {
        SCOPED_TRACE(args);
        auto reply = call("ping", args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().rfind("invalid args for command `ping`: ", 0), 0u) << reply.error();
    }
}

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

TEST_F(Commands, background_answersOnlyWhenTheWorkRuns) {
    registry.add("slow", Runs::in_background, [](const Arguments&) -> Result<json> { return json(1); });
    std::vector<Result<json>> replies;
    registry.dispatch("slow", "{}", [&](Result<json> reply) { replies.push_back(std::move(reply)); });
    EXPECT_TRUE(replies.empty());
    run_background();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.front().value(), json(1));
}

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
    ASSERT_EQ(listed.value().size(), 1u);
    EXPECT_EQ(listed.value()[0]["value"], (json{{"tabs", {"a"}}}));
    EXPECT_EQ(listed.value()[0]["readable"], true);
    // The backups are no document of their own.
    EXPECT_TRUE(call("read_store", R"({"name":"memo"})").value() == (json{{"tabs", {"b"}}}));

    const std::string id = listed.value()[0]["id"];
    ASSERT_TRUE(call("restore_store_backup", json{{"name", "memo"}, {"id", id}}.dump()).ok());
    EXPECT_EQ(call("read_store", R"({"name":"memo"})").value(), (json{{"tabs", {"a"}}}));
    auto after = call("list_store_backups", R"({"name":"memo"})").value();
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
    ASSERT_TRUE(fs::is_directory(folder / "memo"));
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
