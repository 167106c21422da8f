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
                                    [this] { return Result<fs::path>(root / "config"); }});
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
