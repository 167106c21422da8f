#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "documents/file_history.h"
#include "documents/folders.h"
#include "documents/store_backups.h"

// The store documents as this computer sees them in a folder that others may change too
// (another computer, through a file-sync engine). Every read and write knows the version
// of the bytes it handled, so that nothing is written over a version this computer has
// not seen, and the versions this computer had in each file (FileHistory) are kept in its
// own configuration folder: the pages merge a version that came in against one of them.
//
// Rules that keep this sound:
// - Everything here runs on the documents' own thread, one call at a time (no locks).
// - A write names the version it expects on disk; the comparison is made after the new
//   bytes are on disk and just before they replace the old file.
// - Every version read or written goes into the history, in the order this computer had
//   them; a version found at start-up is one it has now, whoever wrote it.
// - The history reaches the disk when a version comes in and when a run of this computer's
//   writes begins (what a restart needs to choose a base), and at quit; never on every save.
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
};

class ContentStore final {
public:
    explicit ContentStore(
        Folders folders, Clock clock = [] { return std::chrono::system_clock::now(); });

    Result<StoreRead> read(std::string_view name);
    // The versions this computer had in the document's file, oldest first.
    const FileHistory& history(std::string_view name);
    // One of them, when its bytes are still at hand (a page's base); null otherwise.
    Result<json> version_value(std::string_view name, std::string_view version);
    // Writes every history not yet on disk (at quit).
    void keep_histories();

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

    // The sync engines' conflict copies beside the documents (of one document when named),
    // by file name; the unreadable ones are left for a later look.
    struct ConflictCopy {
        std::string name;     // of the document
        std::string file;     // the copy's file name in the store folder
        std::string version;  // of its bytes
        json value;
    };
    std::vector<ConflictCopy> conflict_copies(std::string_view only = {});
    // Moves a conflict copy (merged by now) into this computer's backups of its document.
    Result<void> retire_conflict_copy(std::string_view name, std::string_view file);

    // Puts a kept version back (see StoreBackups::restore); it counts as this computer's write.
    Result<void> restore(std::string_view name, std::string_view id);

    StoreBackups& backups() { return m_backups; }
    const Folders& folders() const { return m_folders; }

    // The folder changed (the user chose another): what was known of the old one goes,
    // on disk too.
    void forget();
    // A folder just chosen already holds this version of the document (its bytes): the
    // first this computer has there.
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
        bool seen = false;                   // looked at since start-up
        std::optional<FileHistory> history;  // loaded lazily
        bool history_unkept = false;         // changed since it was last written out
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
    FileHistory& history_of(std::string_view name, Document& doc);
    void keep_history(std::string_view name, Document& doc);
    // A version of the document was seen on disk (its bytes given).
    void saw(std::string_view name, Document& doc, const std::string& version, std::string_view bytes);
    // This computer wrote a version of the document.
    void wrote(std::string_view name, Document& doc, const std::string& version, std::string_view bytes);

    Folders m_folders;
    StoreBackups m_backups;
    std::map<std::string, Document, std::less<>> m_documents;
};

}  // namespace daystack::documents
