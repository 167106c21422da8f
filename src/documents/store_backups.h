#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/safe_write.h"

// Earlier versions of the store documents (the user's content), kept in
// `data/backups/{name}/` as `{local time}.json` so that a regretted deletion or an
// emptied document can be brought back. Config documents are never kept: one of them
// holds the Google tokens, and a backup would be one more copy of them on disk.
namespace daystack::documents {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// One kept version: its id is the file name without `.json` (sortable: oldest first).
struct StoreBackup {
    std::string id;
    std::filesystem::path file;
};

// The folder holding the backups of the store document at `document`: `backups/{name}`
// beside it, unless the store folder is a content folder that others share.
using BackupsPlace = std::function<std::filesystem::path(const std::filesystem::path& document)>;
std::filesystem::path backups_beside(const std::filesystem::path& document);

class StoreBackups final {
public:
    // Backups at most this often per document while the program runs, so that a burst
    // of autosaves keeps one version rather than hundreds.
    static constexpr std::chrono::minutes kInterval{10};
    static constexpr std::size_t kKept = 50;

    explicit StoreBackups(
        Clock clock = [] { return std::chrono::system_clock::now(); }, BackupsPlace place = backups_beside);

    // Replaces the store document's content with the value, first keeping the stored
    // version when one is due: the first overwrite of a document since start-up, one
    // at least kInterval after its last backup, or any overwrite of a file that cannot
    // be read (so a broken file is never lost).
    Result<void> write(const std::filesystem::path& document, const nlohmann::json& value);
    // The same with the value already in its stored text.
    // `before_rename` runs just before the new text replaces the stored one (see safe_write.h).
    Result<void> write_text(const std::filesystem::path& document, std::string_view text,
                            const BeforeRename& before_rename = nullptr);
    // Keeps the document's stored version now (a version about to be merged away).
    Result<void> keep_now(const std::filesystem::path& document);
    // Moves a file into the document's backups as a version kept now.
    Result<void> take_in(const std::filesystem::path& document, const std::filesystem::path& file);
    std::filesystem::path folder_of(const std::filesystem::path& document) const { return m_place(document); }

    // The kept versions of the document, newest first.
    Result<std::vector<StoreBackup>> list(const std::filesystem::path& document) const;

    // Puts the kept version `id` back as the document, after keeping the current one.
    Result<void> restore(const std::filesystem::path& document, std::string_view id);

private:
    enum class When { due, now };
    Result<void> keep(const std::filesystem::path& document, std::string_view next_text, When when);
    Result<void> replace(const std::filesystem::path& document, std::string_view text,
                         const BeforeRename& before_rename = nullptr);
    Result<std::string> fresh_id(const std::filesystem::path& folder);
    void prune(const std::filesystem::path& folder);
    // Whether the file is still the one this program last wrote there (so readable).
    bool unchanged_since_written(const std::filesystem::path& document) const;

    // What a file looked like right after this program wrote it.
    struct Written {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::size_t hash = 0;  // of the bytes
    };

    Clock m_clock;
    BackupsPlace m_place;
    // Per document file: when its last backup was made in this run. The document commands
    // run one at a time, so nothing else touches these maps.
    std::map<std::filesystem::path, std::chrono::system_clock::time_point> m_last_kept;
    std::map<std::filesystem::path, Written> m_written;
};

}  // namespace daystack::documents
