#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What this computer had in the file of one store document: the versions it read or wrote
// there, oldest first. A sync engine replaces a file only while it is unchanged since it
// last looked, so a version that replaces the file descends from the newest of these; the
// pages choose the base of a merge from this list (ui/content/merge-base.ts).
//
// The bytes of a version are kept only while they may still be asked for as a base: for
// the newest few, and for a version read just before this computer wrote over it (what a
// conflict copy of one of those writes descends from). The file itself holds the newest
// version's bytes, so those are not kept on disk.
namespace daystack::documents {

class FileHistory final {
public:
    struct Entry {
        std::string version;
        bool own = false;  // written by this computer
        std::optional<std::string> bytes;
        // Another computer's conflict copy that this write merged in (the version, its bytes):
        // what that computer's next versions descend from.
        std::optional<std::string> merged;
        std::optional<std::string> merged_bytes;
    };

    // How many versions are known, and how many of the newest keep their bytes in any case.
    static constexpr std::size_t kVersions = 16;
    static constexpr std::size_t kBytesOfNewest = 4;

    // This computer read `version` in the file; nothing new when it is the newest already.
    // Yields whether the history is worth keeping on disk at once: a version that came in.
    bool read(const std::string& version, std::string_view bytes);
    // This computer wrote `version`. Yields whether the history is worth keeping on disk at
    // once: the first write after a version that came in, whose bytes a conflict copy of
    // this write would start from. A later write in the same run changes nothing that a
    // restart would need, so it waits for the next keeping.
    bool wrote(const std::string& version, std::string_view bytes);

    // The newest version merged in another computer's conflict copy (of `version`, `bytes`).
    void merged(const std::string& version, std::string_view bytes);

    bool is_own(std::string_view version) const;
    const std::vector<Entry>& entries() const { return m_entries; }
    // The bytes of a version in the history, when they are still at hand.
    std::optional<std::string> bytes_of(std::string_view version) const;
    // The newest version's bytes, given back by a read of the file after a restart.
    void recall(std::string_view version, std::string_view bytes);

    // `{"versions": [{"version", "own", "bytes"?, "merged"?}]}`, the newest without its bytes.
    nlohmann::json to_json() const;
    static FileHistory from_json(const nlohmann::json& stored);
    // A history begun from a single version read (the base kept by earlier versions).
    static FileHistory starting_with(const std::string& version, std::string_view bytes);

private:
    void trim();
    bool keeps_bytes(std::size_t index) const;

    std::vector<Entry> m_entries;
};

}  // namespace daystack::documents
