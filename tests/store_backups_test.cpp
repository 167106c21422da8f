/*
 * Checks that StoreBackups saves a document and keeps earlier versions of it, at most one per
 * interval, as files that can be listed and restored. Tests put bytes straight into memo.json,
 * call write or restore, and compare the file and the kept versions with what they expect. What
 * write keeps is the content it is about to replace, so the expected backups lag one value behind
 * the writes. Time comes from the fixture's now, which the store reads through a callback;
 * intervals pass when a test changes it, without sleeping.
 */
#include "documents/store_backups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "documents/document_store.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using daystack::documents::json;
using daystack::documents::StoreBackups;

namespace {

class Backups : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-backups");
        fs::create_directories(root / "data");
        memo = root / "data" / "memo.json";
    }
    void TearDown() override { fs::remove_all(root); }

    // A store whose clock the test moves by hand.
    StoreBackups store() {
        // The callback reads the fixture's now at each call, so a later change reaches stores that
        // already exist. Each call makes a new store with no memory of earlier backups, which is
        // how tests imitate a restart.
        return StoreBackups([this] { return now; });
    }

    fs::path folder() const { return root / "data" / "backups" / "memo"; }

    // The kept contents, newest first.
    std::vector<std::string> kept(const StoreBackups& backups) const {
        std::vector<std::string> contents;
        auto list = backups.list(memo);
        // A fatal ASSERT cannot be used here, since it needs a function that returns void.
        EXPECT_TRUE(list.ok()) << list.error();
        for (const auto& backup : list.value()) contents.push_back(slurp(backup.file));
        return contents;
    }

    // Formats with the documents' own formatter, so expected text can be compared byte for byte
    // with stored files.
    static std::string text(const json& value) { return daystack::documents::format_document(value).value(); }

    fs::path root;
    fs::path memo;
    std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::December / 14 / 2026} + 16h;
};

TEST_F(Backups, overwrites_keepAtMostOneVersionPerInterval) {
    struct Step {
        const char* what;
        std::chrono::seconds advance;
        bool restart;
        int value;
        std::vector<int> kept;  // newest first
    };
    // The interval is ten minutes. The first write keeps 0 at minute 0; the writes at 0:01 and
    // 9:59 keep nothing, so 1 and 2 are lost; the one at 10:00 keeps 3. At 30:00 the interval has
    // passed but the content is unchanged, so nothing is kept. At 31:00 a new store keeps 4.
    const Step steps[] = {
        {"first write after start-up", 0s, false, 1, {0}},
        {"a second write at once", 1s, false, 2, {0}},
        {"just short of the interval", 10min - 2s, false, 3, {0}},
        {"the interval after the last backup", 1s, false, 4, {3, 0}},
        {"the same content again", 20min, false, 4, {3, 0}},
        {"first write after a restart", 1min, true, 5, {4, 3, 0}},
        // Kept rather than skipped for as long as the clock takes to catch up; it is
        // listed by its own, earlier stamp.
        {"a clock set back", -2h, false, 6, {4, 3, 0, 5}},
    };
    put(memo, text(json{{"v", 0}}));
    std::optional<StoreBackups> backups(store());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        now += step.advance;
        // Replaces the store while the files stay, so whatever it knew only in memory is gone.
        if (step.restart) backups.emplace(store());
        ASSERT_TRUE(backups->write(memo, json{{"v", step.value}}).ok());
        EXPECT_EQ(slurp(memo), text(json{{"v", step.value}}));
        std::vector<std::string> expected;
        for (int v : step.kept) expected.push_back(text(json{{"v", v}}));
        EXPECT_EQ(kept(*backups), expected);
    }
}

TEST_F(Backups, namedByLocalTime_sortableEvenWithinOneSecond) {
    put(memo, "1");
    auto backups = store();
    ASSERT_TRUE(backups.write(memo, 2).ok());
    ASSERT_TRUE(backups.restore(memo, backups.list(memo).value().front().id).ok());  // keeps "2" the same second
    const auto list = backups.list(memo).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(slurp(list[0].file), "2");
    EXPECT_EQ(slurp(list[1].file), "1");
    // A second version within the same second gets "_02" added to the stamp, which still sorts
    // after the bare stamp.
    EXPECT_EQ(list[0].id, list[1].id + "_02");
    // The stamp is the local wall-clock time of the clock given to the store.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The stamp takes 19 characters and the final zero, so 32 bytes are enough.
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H-%M-%S", std::localtime(&seconds));
    EXPECT_EQ(list[1].id, expected);
    EXPECT_EQ(list[1].file, folder() / (std::string(expected) + ".json"));
}

TEST_F(Backups, rotation_keepsTheNewestFifty) {
    put(memo, "0");
    auto backups = store();
    for (int v = 1; v <= 60; ++v) {
        // Exactly one interval per write, so each write keeps its predecessor: 60 writes keep 0 to
        // 59, and dropping the oldest ten leaves 10 to 59.
        now += 10min;
        ASSERT_TRUE(backups.write(memo, v).ok());
    }
    const auto contents = kept(backups);
    ASSERT_EQ(contents.size(), StoreBackups::kKept);
    EXPECT_EQ(contents.front(), "59");
    EXPECT_EQ(contents.back(), "10");
    // A stray file in the folder (an interrupted write's leftover) is neither listed nor removed.
    put(folder() / ".memo.json.tmp", "x");
    // Another full interval makes the next write keep a version and rotate again, which is when a
    // stray file could be removed by mistake.
    now += 10min;
    ASSERT_TRUE(backups.write(memo, 61).ok());
    EXPECT_EQ(kept(backups).size(), StoreBackups::kKept);
    EXPECT_TRUE(fs::exists(folder() / ".memo.json.tmp"));
}

TEST_F(Backups, brokenStoredFile_isKeptBeforeOverwriteWhateverTheInterval) {
    // The explicit length 7 keeps the zero byte and what follows; without it the string would stop
    // after "[1]".
    const std::string broken[] = {"[1, 2", std::string("{\"t\": \"\xff\xfe\"}"), "", std::string("[1]\0[2]", 7)};
    for (const auto& bytes : broken) {
        SCOPED_TRACE(bytes);
        // Clears the versions of the previous case, so that exactly two are expected each time.
        fs::remove_all(folder());
        put(memo, "1");
        auto backups = store();
        ASSERT_TRUE(backups.write(memo, 2).ok());  // the interval starts here
        now += 1s;
        put(memo, bytes);
        ASSERT_TRUE(backups.write(memo, 3).ok());
        EXPECT_EQ(slurp(memo), "3");
        // The broken bytes are kept unchanged, only one second after the last backup, because
        // overwriting them would lose the only copy.
        EXPECT_EQ(kept(backups), (std::vector<std::string>{bytes, "1"}));
    }
}

TEST_F(Backups, brokenStoredFile_isNotOverwrittenWhenItCannotBeKept) {
    put(memo, "[1, 2");
    fs::create_directories(root / "data" / "backups");
    put(root / "data" / "backups" / "memo", "a file where the folder would go");
    auto backups = store();
    // With a plain file in the folder's place no backup can be made, so the write is refused and
    // the unreadable bytes stay where they are.
    EXPECT_FALSE(backups.write(memo, 3).ok());
    EXPECT_EQ(slurp(memo), "[1, 2");
    // A readable document is still saved when its backup cannot be made.
    put(memo, "1");
    EXPECT_TRUE(backups.write(memo, 3).ok());
    EXPECT_EQ(slurp(memo), "3");
}

TEST_F(Backups, noStoredFile_keepsNothingAndStartsNoInterval) {
    auto backups = store();
    ASSERT_TRUE(backups.write(memo, 1).ok());
    EXPECT_FALSE(fs::exists(folder()));
    now += 1s;
    ASSERT_TRUE(backups.write(memo, 2).ok());
    // The second write comes one second after the first and still keeps "1": a write that found
    // nothing to keep did not start the interval.
    EXPECT_EQ(kept(backups), std::vector<std::string>{"1"});
}

TEST_F(Backups, restore_putsTheVersionBackAndKeepsTheCurrentOne) {
    put(memo, "1");
    auto backups = store();
    ASSERT_TRUE(backups.write(memo, 2).ok());
    // Only one version exists at this point, so the front one is "1".
    const std::string first = backups.list(memo).value().front().id;
    now += 1min;  // within the interval: a restore keeps the current version all the same
    ASSERT_TRUE(backups.restore(memo, first).ok());
    EXPECT_EQ(slurp(memo), "1");
    // The restored version stays in the list; restoring copies it back rather than moving it.
    EXPECT_EQ(kept(backups), (std::vector<std::string>{"2", "1"}));
}

TEST_F(Backups, restore_refusesIdsThatAreNotKeptVersions) {
    put(memo, "1");
    auto backups = store();
    ASSERT_TRUE(backups.write(memo, 2).ok());
    // A real file at the place both "../" ids lead to, so a refusal comes from checking the name
    // and not from a missing file.
    put(root / "data" / "secret.json", "\"s\"");
    // Its name is a proper stamp but its content is cut off, so it passes the name check and fails
    // only on reading.
    put(folder() / "2026-01-01T00-00-00.json", "[1, 2");
    struct Case {
        std::string id;
        std::string message;
    };
    const Case cases[] = {
        {"../../secret", "잘못된 백업 이름입니다: ../../secret"},
        {"2026-12-14T16-00-00/../../../secret", "잘못된 백업 이름입니다: 2026-12-14T16-00-00/../../../secret"},
        {"", "잘못된 백업 이름입니다: "},
        {"2020-01-01T00-00-00", "백업을 찾을 수 없습니다: 2020-01-01T00-00-00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto restored = backups.restore(memo, c.id);
        ASSERT_FALSE(restored.ok());
        EXPECT_EQ(restored.error(), c.message);
    }
    // A kept file that cannot be read is not put back over a good document.
    EXPECT_FALSE(backups.restore(memo, "2026-01-01T00-00-00").ok());
    EXPECT_EQ(slurp(memo), "2");
    // The two are the backup of "1" and the broken file; the failed restores added no version of
    // the current document.
    EXPECT_EQ(kept(backups).size(), 2u);
}

}  // namespace
