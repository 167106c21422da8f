#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "documents/folders.h"
#include "documents/store_backups.h"

// The store documents as this computer sees them in a folder that others may change too
// (another computer, through a file-sync engine). Every read and write knows the version
// of the bytes it handled, so that nothing is written over a version this computer has
// not seen, and the version both sides last had in common (the merge base) is kept per
// document in this computer's own configuration folder.
//
// Rules that keep this sound:
// - Everything here runs on the documents' own thread, one call at a time (no locks).
// - A write names the version it expects on disk; the comparison is made after the new
//   bytes are on disk and just before they replace the old file.
// - The base moves only to a version that came from outside while the program runs: a
//   version this computer wrote is never a base (the other side may not have it), and at
//   start-up nothing tells whose the stored version is, so the base stays where it was.
//   A merge of a version from outside starts from the base as it stood before it came.
namespace daystack::documents {

using nlohmann::json;

// The version of stored bytes: the SHA-256 of the bytes, in hex.
std::string version_of(std::string_view bytes);

// The message of a write refused because the file no longer holds the expected version.
// The page tells it from other failures by this prefix.
inline constexpr std::string_view kChangedOnDisk = "저장소 문서가 그사이 바뀌었습니다: ";

// The message of a change of one text that cannot be made here; the page sends the whole
// document instead.
inline constexpr std::string_view kSpliceRefused = "저장소 문서의 바뀐 부분을 맞출 수 없습니다: ";

// What a write expects to find on disk: a version, or no file at all.
struct Expected {
    std::optional<std::string> version;
};

// A change of one string of a document over the version `version`: the string the JSON
// Pointer `pointer` names has its UTF-16 units [from, to) replaced by `insert`.
struct TextSplice {
    std::string version;
    std::string pointer;
    std::size_t from = 0;
    std::size_t to = 0;
    std::string insert;
};

struct StoreRead {
    json value;
    std::optional<std::string> version;  // nothing when there is no file
    // Not a version this computer wrote while it runs: merge it against `base`.
    bool outside = false;
};

struct MergeBase {
    json value;                          // null when there is none yet
    std::optional<std::string> version;  // of the stored bytes
};

class ContentStore final {
public:
    explicit ContentStore(
        Folders folders, Clock clock = [] { return std::chrono::system_clock::now(); });

    Result<StoreRead> read(std::string_view name);
    // The base to merge the version `version` of the document against.
    Result<MergeBase> base_for(std::string_view name, const std::optional<std::string>& version);
    // The base to merge a sync engine's conflict copy of the document against. The engine
    // keeps one of two versions made apart in place and the other beside it; both start
    // from the base as it stood before either came, also when the one in place has just
    // come from outside (and the base moved to it).
    Result<MergeBase> conflict_copy_base(std::string_view name);

    // Writes the stored text; without `expected` whatever is on disk is replaced. Yields
    // the version written.
    Result<std::string> write(std::string_view name, std::string_view text, const std::optional<Expected>& expected);
    // Writes the document with one of its strings changed, made from the bytes this
    // computer last wrote or read of it, only while those are the version the page names
    // and the version known on disk; the rest of the text is not written out again. Refused
    // with kSpliceRefused (nothing written) when the bytes are not at hand, the pointer
    // names no string, or an end falls outside it or inside a character; with
    // kChangedOnDisk as any write.
    Result<std::string> write_splice(std::string_view name, const TextSplice& splice);

    // The folder watch's look at a document.
    enum class Seen { unchanged, changed, missing, unreadable };
    Seen check(std::string_view name);

    // The sync engines' conflict copies beside the documents, by file name.
    struct ConflictCopy {
        std::string name;  // of the document
        std::string file;  // the copy's file name in the store folder
    };
    std::vector<ConflictCopy> conflict_copies();
    // Moves a conflict copy (merged by now) into this computer's backups of its document.
    Result<void> retire_conflict_copy(std::string_view name, std::string_view file);

    // Puts a kept version back (see StoreBackups::restore); it counts as this computer's write.
    Result<void> restore(std::string_view name, std::string_view id);

    StoreBackups& backups() { return m_backups; }
    const Folders& folders() const { return m_folders; }

    // The folder changed (the user chose another): what was known of the old one goes.
    void forget();
    // A folder just chosen already holds this version of the document (its bytes): it is
    // the base this computer and the others have in common from now on, and, as the
    // user's own choice, no news from outside to this computer's windows, which take it
    // over against what they last had.
    Result<void> start_from(std::string_view name, std::string_view bytes);

private:
    // What the file looked like when this computer last read or wrote it: while it still
    // looks so, it still holds `known` (a sync engine always puts a new file in place).
    struct FileLook {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::uint64_t inode = 0;
        bool operator==(const FileLook&) const = default;
    };
    static std::optional<FileLook> look_at(const std::filesystem::path& path);

    struct Document {
        std::optional<std::string> known;  // what this computer last read or wrote
        std::optional<FileLook> known_look;
        std::set<std::string> written;  // versions this computer wrote in this run
        bool seen = false;              // looked at since start-up
        std::optional<MergeBase> base;  // loaded lazily
        // The last version from outside, with the base as it stood before it came.
        std::optional<std::string> arrived;
        MergeBase base_before;
        // The bytes of the large version known, when this computer wrote them or read them
        // in its own stored form, for a change of one of their strings to be made in place;
        // with where the string changed last starts in them.
        struct Kept {
            std::string version;
            std::string text;
            std::string pointer;
            std::size_t start = 0;
        };
        std::optional<Kept> kept;
    };

    Document& document(std::string_view name);
    Result<MergeBase> stored_base(std::string_view name, Document& doc);
    // A version of the document was seen on disk (its bytes given).
    void saw(std::string_view name, Document& doc, const std::string& version, const json& value,
             std::string_view bytes);

    Folders m_folders;
    StoreBackups m_backups;
    std::map<std::string, Document, std::less<>> m_documents;
};

}  // namespace daystack::documents
