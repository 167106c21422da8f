#include "documents/content_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "commands/app_commands.h"
#include "commands/command_registry.h"
#include "common/safe_write.h"
#include "documents/conflict_copies.h"
#include "documents/content_folder.h"
#include "documents/document_store.h"
#include "documents/stored_text.h"
#include "test_files.h"

namespace fs = std::filesystem;
using daystack::Failure;
using daystack::Result;
using namespace daystack::documents;

namespace {

// The store is built from folders, so a test that wraps folders differently has to build the store
// again afterwards.
class Content : public ::testing::Test {
protected:
    void SetUp() override {
        root = fresh_test_folder("daystack-content");
        fs::create_directories(root / "app");
        // The lambdas capture this and look up root at each call, so they must not outlive the
        // fixture.
        folders = Folders{[this] { return Result<fs::path>(root / "app" / "daystack"); },
                          [this] { return Result<fs::path>(root / "config"); },
                          [this] { return Result<fs::path>(root / "user-data"); }};
        store = std::make_shared<ContentStore>(folders);
    }
    void TearDown() override { fs::remove_all(root); }

    // Resolving a valid name also creates its folder, so the result can be written to or renamed
    // onto straight away.
    fs::path file(std::string_view name) { return store_file_path(folders, name).value(); }
    // Another computer's version, brought the way a sync engine brings it: a new file
    // renamed over the old one.
    void arrive(std::string_view name, std::string_view text) {
        // The incoming file lies in the same folder as its target, so the rename stays within one
        // file system and swaps the document in a single step.
        const fs::path incoming = file(name).parent_path() / ".syncthing.incoming.tmp";
        put(incoming, text);
        fs::rename(incoming, file(name));
    }
    // Always wraps the version in Expected, so nullopt here means "there must be no file yet". It
    // does not mean "do not compare"; for that a test calls the store directly.
    Result<std::string> write(std::string_view name, std::string_view text, std::optional<std::string> expected) {
        return store->write(name, text, Expected{std::move(expected)});
    }

    fs::path root;
    Folders folders;
    std::shared_ptr<ContentStore> store;
};

// A missing document reads without a version. After a write the version must match the bytes in
// the file, so it stays right even if the stored layout differs from the text handed in.
TEST_F(Content, readsAndWrites_carryTheVersionOfTheBytesAsStored) {
    EXPECT_FALSE(store->read("memo").value().version.has_value());
    auto first = write("memo", "{\n  \"a\": 1\n}", std::nullopt);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(first.value(), version_of(slurp(file("memo"))));
    EXPECT_EQ(store->read("memo").value().version, first.value());
    // Version values are SHA-256 in hex.
    EXPECT_EQ(version_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Content, write_refusesWhenTheFileHoldsAnotherVersion_andKeepsIt) {
    const std::string v1 = write("memo", "1", std::nullopt).value();
    arrive("memo", "2");
    struct Case {
        const char* what;
        std::optional<std::string> expected;
        bool ok;
    };
    // The order matters: both refusals come first and must leave "2" in place, then the last case
    // names the hash of "2" and turns the file into "3".
    const Case cases[] = {
        {"the version read before the file changed", v1, false},
        {"no file, but there is one", std::nullopt, false},
        {"the version now on disk", version_of("2"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto written = write("memo", "3", c.expected);
        EXPECT_EQ(written.ok(), c.ok);
        if (!c.ok) {
            // The error is the fixed prefix followed by the document's name, with nothing in
            // between.
            EXPECT_EQ(written.error(), std::string(kChangedOnDisk) + "memo");
            EXPECT_EQ(slurp(file("memo")), "2");
        }
    }
    EXPECT_EQ(slurp(file("memo")), "3");
    // Without a version whatever is there is replaced, as before.
    arrive("memo", "4");
    // Here nullopt is a missing Expected, so nothing is compared. Through the helper the same
    // value would be refused, because the file holds "4".
    EXPECT_TRUE(store->write("memo", "5", std::nullopt).ok());
    EXPECT_EQ(slurp(file("memo")), "5");
}

// The expectation is held against the disk, not against the store's own history: after the file is
// removed by hand, "no file" is true again and the second write passes. The third finds "2" and is
// refused.
TEST_F(Content, write_expectingNoFile_refusesOnceOneAppeared) {
    EXPECT_TRUE(write("memo", "1", std::nullopt).ok());
    fs::remove(file("memo"));
    EXPECT_TRUE(write("memo", "2", std::nullopt).ok());
    EXPECT_FALSE(write("memo", "3", std::nullopt).ok());
}

TEST_F(Content, safeWrite_comparesAfterTheBytesAreOnDisk_withARecognisableTemporaryFile) {
    fs::create_directories(root / "w");
    const fs::path target = root / "w" / "doc.json";
    put(target, "old");
    std::vector<std::string> seen;
    // The callback is the last chance to refuse: it runs when the new bytes already lie in a
    // temporary file beside the target, and its Failure becomes the result of the whole write.
    auto written = daystack::write_file_atomically(target, "new", daystack::FileAccess::usual,
                                                   [&](const fs::path&) -> Result<void> {
                                                       for (const auto& entry : fs::directory_iterator(root / "w"))
                                                           seen.push_back(entry.path().filename().string());
                                                       return Failure{"changed"};
                                                   });
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "changed");
    EXPECT_EQ(slurp(target), "old");
    std::size_t temporaries = 0;
    // The callback saw the target as well as the temporary file, so only the names that count as
    // temporary are added up.
    for (const auto& name : seen) temporaries += daystack::is_temporary_file_name(name) ? 1 : 0;
    EXPECT_EQ(temporaries, 1u);
    // The refused write leaves nothing behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root / "w")) ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_TRUE(daystack::is_temporary_file_name(".memo.json.x1y2.tmp"));
    EXPECT_FALSE(daystack::is_temporary_file_name("memo.json"));
    EXPECT_FALSE(daystack::is_temporary_file_name(".tmp"));
}

TEST_F(Content, history_holdsEveryVersionThisComputerHadInTheFile_inOrder_acrossARestart) {
    using Had = std::pair<std::string, bool>;
    const auto had = [&] {
        std::vector<Had> versions;
        for (const auto& entry : store->history("memo").entries()) versions.emplace_back(entry.version, entry.own);
        return versions;
    };
    put(file("memo"), "\"A\"");
    store->read("memo").value();
    const std::string b = write("memo", "\"B\"", version_of("\"A\"")).value();
    const std::string c = write("memo", "\"C\"", b).value();
    // The same version read again, or looked at by the watch, is no new entry.
    store->read("memo").value();
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::unchanged);
    arrive("memo", "\"D\"");
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::changed);
    store->read("memo").value();
    const std::vector<Had> expected{{version_of("\"A\""), false}, {b, true}, {c, true}, {version_of("\"D\""), false}};
    EXPECT_EQ(had(), expected);
    EXPECT_EQ(store->version_value("memo", b).value(), json("B"));

    // After a restart (the history kept at quit): the same versions, the bytes of the run's
    // start, and the newest one's from the file once it is read.
    store->keep_histories();
    store = std::make_shared<ContentStore>(folders);
    EXPECT_EQ(had(), expected);
    EXPECT_EQ(store->version_value("memo", version_of("\"A\"")).value(), json("A"));
    EXPECT_TRUE(store->version_value("memo", c).value().is_null());
    EXPECT_TRUE(store->version_value("memo", version_of("\"D\"")).value().is_null());
    store->read("memo").value();
    EXPECT_EQ(had(), expected);
    EXPECT_EQ(store->version_value("memo", version_of("\"D\"")).value(), json("D"));
}

TEST_F(Content, history_aVersionThatCameInOrARunOfWritesBeginning_reachesTheDiskAtOnce_laterWritesAtQuit) {
    const fs::path kept = config_file_path(folders, "file_history_memo").value();
    put(file("memo"), "\"A\"");
    store->read("memo").value();
    ASSERT_TRUE(fs::exists(kept));
    const std::string b = write("memo", "\"B\"", version_of("\"A\"")).value();
    EXPECT_EQ(json::parse(slurp(kept))["versions"].size(), 2u);
    write("memo", "\"C\"", b).value();
    EXPECT_EQ(json::parse(slurp(kept))["versions"].size(), 2u);
    store->keep_histories();
    EXPECT_EQ(json::parse(slurp(kept))["versions"].size(), 3u);
}

TEST_F(Content, history_beginsWithTheSingleBaseEarlierVersionsKept) {
    put(config_file_path(folders, "merge_bases_memo").value(), "\"old base\"");
    put(file("memo"), "\"now\"");
    store->read("memo").value();
    const auto& entries = store->history("memo").entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].version, version_of("\"old base\""));
    EXPECT_EQ(store->version_value("memo", entries[0].version).value(), json("old base"));
    EXPECT_FALSE(fs::exists(config_file_path(folders, "merge_bases_memo").value()));
}

// The first check has nothing to compare with and reports unchanged, although the file is new to
// the store. Later results are relative to what was last seen.
TEST_F(Content, check_tellsChangedMissingAndUnreadable_andLearnsAtTheFirstLook) {
    put(file("memo"), "1");
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::unchanged);
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::unchanged);
    fs::remove(file("memo"));
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::missing);
    // A document cut off half-way is reported as unreadable rather than as changed.
    put(file("memo"), "{\"half\": ");
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::unreadable);
    put(file("memo"), "2");
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::changed);
    // This computer's own writes are no news.
    write("memo", "3", version_of("2")).value();
    EXPECT_EQ(store->check("memo"), ContentStore::Seen::unchanged);
}

TEST_F(Content, chosenFolder_holdsOnlyTheDocuments_backupsStayOnThisComputer) {
    const fs::path chosen = root / "Sync" / "daystack";
    fs::create_directories(chosen);
    auto choice = std::make_shared<ContentFolder>();
    // The stored choice has to be in place before take_stored_choice runs. It is a config
    // document, found through the folders as they are before the choice is wrapped around them.
    put(config_file_path(folders, "content_folder").value(), json{{"path", utf8_of(chosen)}}.dump());
    choice->take_stored_choice(folders);
    ASSERT_EQ(choice->get(), chosen);
    folders = with_content_folder(folders, choice);
    store = std::make_shared<ContentStore>(folders);

    EXPECT_EQ(file("memo"), chosen / "memo.json");
    write("memo", "1", std::nullopt).value();
    write("memo", "2", version_of("1")).value();
    EXPECT_EQ(slurp(chosen / "memo.json"), "2");
    EXPECT_TRUE(fs::exists(root / "user-data" / "daystack" / "backups" / "memo"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(chosen)) names.push_back(entry.path().filename().string());
    // The whole listing is compared, so a backup or a temporary file left in the chosen folder
    // would fail the test.
    EXPECT_EQ(names, std::vector<std::string>{"memo.json"});
}

TEST_F(Content, storedChoice_missingOrNotAFolder_isReportedAndNotUsed) {
    put(root / "a-file", "x");
    // An existing plain file gets the same reason as a missing folder; a relative path has a
    // reason of its own.
    const std::pair<fs::path, std::string> cases[] = {
        {root / "gone", "폴더가 없습니다"},
        {root / "a-file", "폴더가 없습니다"},
        {fs::path("relative/folder"), "절대 경로가 아닙니다"},
    };
    for (const auto& [folder, reason] : cases) {
        SCOPED_TRACE(folder.string());
        put(config_file_path(folders, "content_folder").value(), json{{"path", utf8_of(folder)}}.dump());
        // A new object for each case, so a problem reported earlier cannot pass for this one's.
        ContentFolder choice;
        choice.take_stored_choice(folders);
        EXPECT_FALSE(choice.get().has_value());
        ASSERT_TRUE(choice.problem().has_value());
        EXPECT_EQ(choice.problem()->reason, reason);
        EXPECT_EQ(choice.problem()->path, utf8_of(folder));
    }
}

TEST_F(Content, folderAway_whatTheDefaultFolderTookMeanwhile_isHandedOverOnceItIsBack) {
    const fs::path chosen = root / "Sync" / "daystack";
    put(config_file_path(folders, "content_folder").value(), json{{"path", utf8_of(chosen)}}.dump());
    put(file("memo"), R"({"tabs": ["before"]})");
    put(file("calendar"), R"({"items": []})");
    const auto start = [&] {
        ContentFolder choice;
        choice.take_stored_choice(folders);
        return choice.catch_up();
    };

    // Two starts without the folder: the base is the default folder as the first found it.
    EXPECT_TRUE(start().is_null());
    put(file("memo"), R"({"tabs": ["before", "meanwhile"]})");
    EXPECT_TRUE(start().is_null());
    put(file("project"), R"({"projects": ["new"]})");

    fs::create_directories(chosen);
    put(chosen / "memo.json", R"({"tabs": ["other computer"]})");
    ContentFolder back;
    back.take_stored_choice(folders);
    EXPECT_EQ(back.get(), chosen);
    EXPECT_FALSE(back.problem().has_value());
    // Only what changed; a document the default folder did not have before has no base.
    EXPECT_EQ(back.catch_up(),
              (json{{"memo", {{"base", {{"tabs", {"before"}}}}, {"ours", {{"tabs", {"before", "meanwhile"}}}}}},
                    {"project", {{"base", nullptr}, {"ours", {{"projects", {"new"}}}}}}}));
    // Handed over again until the dock says it is merged, then never.
    EXPECT_EQ(start(), back.catch_up());
    ASSERT_TRUE(back.forget_away(folders).ok());
    EXPECT_TRUE(back.catch_up().is_null());
    EXPECT_TRUE(start().is_null());
    // Neither folder was touched.
    EXPECT_EQ(slurp(file("memo")), R"({"tabs": ["before", "meanwhile"]})");
    EXPECT_EQ(slurp(chosen / "memo.json"), R"({"tabs": ["other computer"]})");
}

TEST_F(Content, folderAway_nothingWrittenMeanwhile_nothingToMerge) {
    const fs::path chosen = root / "Sync" / "daystack";
    put(config_file_path(folders, "content_folder").value(), json{{"path", utf8_of(chosen)}}.dump());
    put(file("memo"), R"({"tabs": []})");
    ContentFolder away;
    away.take_stored_choice(folders);
    fs::create_directories(chosen);
    ContentFolder back;
    back.take_stored_choice(folders);
    EXPECT_TRUE(back.catch_up().is_null());
    EXPECT_FALSE(fs::exists(config_file_path(folders, "content_folder_away").value()));
}

TEST_F(Content, choosingAFolder_copiesIntoAnEmptyOne_andHandsBackThisComputersContentForAFullOne) {
    auto choice = std::make_shared<ContentFolder>();
    folders = with_content_folder(folders, choice);
    store = std::make_shared<ContentStore>(folders);
    auto call = [&](const json& args) {
        return daystack::commands::move_content_folder(*choice, *store, path_of_utf8(args["path"].get<std::string>()));
    };
    write("memo", "{\"tabs\": []}", std::nullopt).value();

    const fs::path empty = root / "empty";
    fs::create_directories(empty);
    auto copied = call({{"path", utf8_of(empty)}});
    ASSERT_TRUE(copied.ok()) << copied.error();
    EXPECT_TRUE(copied.value()["previous"].is_null());
    EXPECT_EQ(slurp(empty / "memo.json"), "{\"tabs\": []}");
    EXPECT_EQ(choice->get(), empty);

    const fs::path full = root / "full";
    fs::create_directories(full);
    put(full / "memo.json", "{\"tabs\": [1]}");
    auto handed = call({{"path", utf8_of(full)}});
    ASSERT_TRUE(handed.ok()) << handed.error();
    EXPECT_EQ(handed.value()["previous"]["memo"], (json{{"tabs", json::array()}}));
    EXPECT_EQ(slurp(full / "memo.json"), "{\"tabs\": [1]}");
    EXPECT_EQ(slurp(empty / "memo.json"), "{\"tabs\": []}");
    // The folder's version is the first this computer had there: nothing before it is a
    // base, or a window would read what the folder has and it lacks as its own deletions.
    auto read = store->read("memo").value();
    ASSERT_EQ(store->history("memo").entries().size(), 1u);
    EXPECT_EQ(store->history("memo").entries()[0].version, read.version);

    EXPECT_FALSE(call({{"path", utf8_of(root / "missing")}}).ok());
    EXPECT_EQ(choice->get(), full);
    // A choice made while the previous one was away takes the default folder's content
    // along: nothing is merged again when that one comes back.
    put(config_file_path(folders, "content_folder_away").value(), R"({"path": "/gone", "bases": {}})");
    ASSERT_TRUE(call({{"path", utf8_of(empty)}}).ok());
    EXPECT_FALSE(fs::exists(config_file_path(folders, "content_folder_away").value()));
}

// UTF-16 units of UTF-8 text, as a page counts them: four-byte characters are two.
std::size_t units(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) count += byte >= 0xF0 ? 2 : 1;
    }
    return count;
}

// A document with one long text of characters of one to four bytes and of those the stored
// form escapes, in turn, so that each kind meets the ends of the runs a splice counts in.
struct LongText {
    std::vector<std::string> characters;
    explicit LongText(std::size_t count) {
        const std::string kinds[] = {"a", "é", "가", "😀", "\n", "\"", "\x01", "\\"};
        for (std::size_t i = 0; i < count; ++i) characters.push_back(kinds[i % std::size(kinds)]);
    }
    std::string part(std::size_t from, std::size_t to) const {
        std::string text;
        for (std::size_t i = from; i < std::min(to, characters.size()); ++i) text += characters[i];
        return text;
    }
    std::string all() const { return part(0, characters.size()); }
    // The stored text of the document with this content in its first document.
    static std::string stored(const std::string& content) {
        const json value = {{"docs", {{{"content", content}, {"id", "d-1"}}, {{"content", "짧은 글"}, {"id", "d-2"}}}}};
        return stored_text(value.dump()).value();
    }
};

// A stored text with the string the pointer names spliced.
std::optional<std::string> splice_at(std::string_view stored, std::string_view pointer, std::size_t from,
                                     std::size_t to, std::string_view insert) {
    const auto start = string_start(stored, pointer);
    return start ? spliced_string(stored, *start, from, to, insert) : std::nullopt;
}

TEST(SplicedString, isTheStoredTextOfTheChangedValue_besideEveryKindOfCharacter) {
    const LongText text(300);
    const std::string stored = LongText::stored(text.all());
    const std::string insert = "X\"😀\n\\";
    for (std::size_t at = 0; at <= text.characters.size(); at += 5) {
        for (const std::size_t removed : {0, 3}) {
            SCOPED_TRACE(std::to_string(at) + " less " + std::to_string(removed));
            const auto spliced = splice_at(stored, "/docs/0/content", units(text.part(0, at)),
                                           units(text.part(0, at + removed)), insert);
            ASSERT_TRUE(spliced.has_value());
            EXPECT_EQ(*spliced, LongText::stored(text.part(0, at) + insert + text.part(at + removed, 300)));
        }
    }
}

TEST(SplicedString, nothingForAPlaceItCannotTrust) {
    const LongText text(40);
    const std::string stored = LongText::stored(text.all());
    const std::size_t length = units(text.all());
    // The emoji is the fourth character.
    const std::size_t inside_emoji = units(text.part(0, 3)) + 1;
    struct Case {
        const char* what;
        const char* pointer;
        std::size_t from, to;
    };
    const Case cases[] = {
        {"no such member", "/docs/0/title", 0, 0},
        {"no such record", "/docs/2/content", 0, 0},
        {"not a string", "/docs/0", 0, 0},
        {"past the end", "/docs/0/content", length, length + 1},
        {"an end before the start", "/docs/0/content", 2, 1},
        {"from inside an emoji", "/docs/0/content", inside_emoji, inside_emoji + 1},
        {"to inside an emoji", "/docs/0/content", 0, inside_emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(splice_at(stored, c.pointer, c.from, c.to, "x"), std::nullopt);
    }
    EXPECT_EQ(splice_at(stored, "/docs/0/content", length, length, "끝"), LongText::stored(text.all() + "끝"));
}

// Saves as a page sends them: the whole value, then a change of one of its strings.
class PageSaves : public Content {
protected:
    void SetUp() override {
        Content::SetUp();
        connect(store);
    }
    void connect(std::shared_ptr<ContentStore> to) {
        registry = std::make_unique<daystack::commands::CommandRegistry>([](std::function<void()> work) { work(); });
        daystack::commands::add_app_commands(*registry, folders, std::move(to));
    }
    Result<json> dispatch(const std::string& command, const json& args) {
        std::optional<Result<json>> reply;
        registry->dispatch(command, args.dump(), [&](Result<json> r) { reply = std::move(r); });
        return std::move(reply).value();
    }
    std::string save_whole(const std::string& content, const json& version) {
        auto written =
            dispatch("write_store", {{"name", "project"}, {"version", version}, {"value", value_of(content)}});
        EXPECT_TRUE(written.ok()) << written.error();
        return written.ok() ? written.value().get<std::string>() : "";
    }
    Result<json> save_splice(const std::string& version, std::size_t from, std::size_t to, const std::string& insert,
                             const std::string& pointer = "/docs/0/content") {
        return dispatch("write_store_splice", {{"name", "project"},
                                               {"version", version},
                                               {"pointer", pointer},
                                               {"from", from},
                                               {"to", to},
                                               {"insert", insert}});
    }
    static json value_of(const std::string& content) { return json::parse(LongText::stored(content)); }

    std::unique_ptr<daystack::commands::CommandRegistry> registry;
    // Large enough for the host to keep the bytes it writes.
    const std::string big = std::string(70 * 1024, 'a') + "\n끝";
};

TEST_F(PageSaves, aSplice_writesWhatTheWholeSaveWould_andTheNextBuildsOnIt) {
    const std::string first = save_whole(big, nullptr);
    const std::size_t end = units(big);
    auto spliced = save_splice(first, end - 1, end, "마지막");
    ASSERT_TRUE(spliced.ok()) << spliced.error();
    EXPECT_EQ(slurp(file("project")), LongText::stored(big.substr(0, big.size() - 3) + "마지막"));
    EXPECT_EQ(spliced.value(), version_of(slurp(file("project"))));
    // The same text again, another one, and the first once more: each found where it is now.
    auto again = save_splice(spliced.value().get<std::string>(), 0, 1, "b");
    ASSERT_TRUE(again.ok()) << again.error();
    auto other = save_splice(again.value().get<std::string>(), 0, 0, "앞에 ", "/docs/1/content");
    ASSERT_TRUE(other.ok()) << other.error();
    auto first_again = save_splice(other.value().get<std::string>(), 1, 1, "c");
    ASSERT_TRUE(first_again.ok()) << first_again.error();
    const json stored = store->read("project").value().value;
    EXPECT_EQ(stored["docs"][0]["content"], "bc" + big.substr(1, big.size() - 4) + "마지막");
    EXPECT_EQ(stored["docs"][1]["content"], "앞에 짧은 글");
    EXPECT_EQ(slurp(file("project")), stored_text(stored.dump()).value());
}

TEST_F(PageSaves, aSplice_isRefusedWithoutTheBytesOfTheVersionItNames_andNothingIsWritten) {
    const std::string first = save_whole(big, nullptr);
    const std::string second = save_whole(big + "!", first);
    const std::string stored = slurp(file("project"));
    struct Case {
        const char* what;
        std::function<Result<json>()> splice;
    };
    const Case cases[] = {
        {"a version before the last write", [&] { return save_splice(first, 0, 1, "b"); }},
        {"a pointer to no string", [&] { return save_splice(second, 0, 1, "b", "/docs/0/id/x"); }},
        {"a restart since: the bytes are no longer at hand",
         [&] {
             connect(std::make_shared<ContentStore>(folders));
             return save_splice(second, 0, 1, "b");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto spliced = c.splice();
        ASSERT_FALSE(spliced.ok());
        EXPECT_EQ(spliced.error(), std::string(kSpliceRefused) + "project");
        EXPECT_EQ(slurp(file("project")), stored);
    }
    // A small document's bytes are not kept.
    connect(store);
    const std::string tiny = save_whole("짧다", second);
    EXPECT_EQ(save_splice(tiny, 0, 1, "b").error(), std::string(kSpliceRefused) + "project");
}

TEST_F(PageSaves, aSplice_overAVersionRead_onlyWhenItIsInThisProgramsStoredForm) {
    const std::string written = save_whole(big, nullptr);
    // After a restart the version is known from a read.
    auto restarted = std::make_shared<ContentStore>(folders);
    connect(restarted);
    ASSERT_EQ(restarted->read("project").value().version, written);
    auto spliced = save_splice(written, 0, 1, "b");
    ASSERT_TRUE(spliced.ok()) << spliced.error();
    EXPECT_EQ(restarted->read("project").value().value["docs"][0]["content"], "b" + big.substr(1));
    // Another computer's file in another form (here on one line): its bytes are not used.
    arrive("project", value_of(big).dump());
    const auto other = restarted->read("project").value().version.value();
    EXPECT_EQ(save_splice(other, 0, 1, "c").error(), std::string(kSpliceRefused) + "project");
}

TEST_F(PageSaves, aSplice_overAFileChangedMeanwhile_isRefused_andTheOtherVersionKept) {
    const std::string first = save_whole(big, nullptr);
    arrive("project", "{\n  \"docs\": []\n}");
    auto spliced = save_splice(first, 0, 1, "b");
    ASSERT_FALSE(spliced.ok());
    EXPECT_EQ(spliced.error(), std::string(kChangedOnDisk) + "project");
    EXPECT_EQ(slurp(file("project")), "{\n  \"docs\": []\n}");
}

}  // namespace

namespace {

TEST(ConflictCopies, engineNamesAreRecognised_lookalikesAreLeftAlone) {
    // A match needs a known document name, a complete conflict marker and .json at the very end.
    // The bracketed form allows words around the marker and a counter after the date, but
    // "(conflicted copy)" without a date is refused.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"memo.sync-conflict-20261215-101010-ABCDEFG.json", "memo"},
        {"project.sync-conflict-20261215-101010-7QXZ2K4.json", "project"},
        {"calendar (conflicted copy 2026-12-15 101010).json", "calendar"},
        {"memo (conflicted copy 민지 2026-12-15 101010).json", "memo"},
        {"memo (Minji's conflicted copy 2026-12-15).json", "memo"},
        {"memo (conflicted copy 2026-12-15 (1)).json", "memo"},
        // Look alike, are not: other documents, our own temporary files, parts missing.
        {"memo.json", std::nullopt},
        {"memos.sync-conflict-20261215-101010-ABCDEFG.json", std::nullopt},
        {"dock.sync-conflict-20261215-101010-ABCDEFG.json", std::nullopt},
        {"memo.sync-conflict-20261215-101010.json", std::nullopt},
        {"memo.sync-conflict-20261215-101010-abcdefg.json", std::nullopt},
        {"memo (copy).json", std::nullopt},
        {"memo (conflicted copy).json", std::nullopt},
        {"memo (conflicted copy 2026-12-15 101010).json.tmp", std::nullopt},
        {".memo.json.k2j3.tmp", std::nullopt},
        {"memo (conflicted copy 2026-12-15 101010)/../x.json", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(daystack::documents::conflict_copy_of(name), expected);
    }
}

}  // namespace
