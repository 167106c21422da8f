/*
 * Keeps an ordered list of file versions, newest at the back, and decides which still carry their
 * bytes. Reads and writes append an entry and then trim, so the limits hold after each append; a
 * merge only marks the newest entry. Lookups search from the back. The JSON form drops most bytes,
 * and a later read of the same newest version fills its bytes in again through recall.
 */
#include "documents/file_history.h"

#include <algorithm>

namespace daystack::documents {

using nlohmann::json;

bool FileHistory::read(const std::string& version, std::string_view bytes) {
    // Only the newest entry is compared, so a file going from A to B and back to A gives three
    // entries.
    if (!m_entries.empty() && m_entries.back().version == version) {
        recall(version, bytes);
        return false;
    }
    m_entries.push_back(Entry{version, false, std::string(bytes)});
    trim();
    return true;
}

bool FileHistory::wrote(const std::string& version, std::string_view bytes) {
    if (!m_entries.empty() && m_entries.back().version == version) return false;
    // Must be taken before the push, which makes the new own entry the back one.
    const bool run_starts = m_entries.empty() || !m_entries.back().own;
    m_entries.push_back(Entry{version, true, std::string(bytes)});
    trim();
    return run_starts;
}

void FileHistory::merged(const std::string& version, std::string_view bytes) {
    // A version this computer wrote is already in the list as its own, so it is not recorded as
    // merged.
    if (m_entries.empty() || is_own(version)) return;
    m_entries.back().merged = version;
    m_entries.back().merged_bytes = std::string(bytes);
}

bool FileHistory::is_own(std::string_view version) const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [version](const Entry& entry) { return entry.own && entry.version == version; });
}

std::optional<std::string> FileHistory::bytes_of(std::string_view version) const {
    // A version can occur twice and the older entry may have lost its bytes, so the search goes on
    // past a match without them.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->version == version && it->bytes) return it->bytes;
        if (it->merged == version && it->merged_bytes) return it->merged_bytes;
    }
    return std::nullopt;
}

void FileHistory::recall(std::string_view version, std::string_view bytes) {
    if (!m_entries.empty() && m_entries.back().version == version && !m_entries.back().bytes) {
        m_entries.back().bytes = std::string(bytes);
    }
}

bool FileHistory::keeps_bytes(std::size_t index) const {
    // With 10 entries, indexes 6 to 9 pass here; for the rest index + 1 is in range, so the next
    // line needs no check.
    if (index + kBytesOfNewest >= m_entries.size()) return true;
    // A version read and then written over: the start of a run of this computer's writes.
    return !m_entries[index].own && m_entries[index + 1].own;
}

void FileHistory::trim() {
    if (m_entries.size() > kVersions) {
        m_entries.erase(m_entries.begin(), m_entries.end() - static_cast<std::ptrdiff_t>(kVersions));
    }
    // Runs after the erase because keeps_bytes counts from the final size. Dropped bytes do not
    // come back, but an entry leaving the newest four already has its successor, so the choice is
    // final.
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!keeps_bytes(i)) m_entries[i].bytes.reset();
        if (i + kBytesOfNewest < m_entries.size()) m_entries[i].merged_bytes.reset();
    }
}

json FileHistory::to_json() const {
    json versions = json::array();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        json stored{{"version", entry.version}, {"own", entry.own}};
        // The newest version is the file itself; a run's start is needed after a restart.
        const bool newest = i + 1 == m_entries.size();
        // The newest test comes before the access to i + 1, which would otherwise run past the
        // end.
        if (entry.bytes && !newest && !entry.own && m_entries[i + 1].own) stored["bytes"] = *entry.bytes;
        if (entry.merged) stored["merged"] = *entry.merged;
        versions.push_back(std::move(stored));
    }
    return json{{"versions", std::move(versions)}};
}

FileHistory FileHistory::from_json(const json& stored) {
    FileHistory history;
    if (!stored.is_object() || !stored.contains("versions") || !stored["versions"].is_array()) return history;
    for (const json& entry : stored["versions"]) {
        // A malformed entry is skipped and the rest still load.
        if (!entry.is_object() || !entry.contains("version") || !entry["version"].is_string()) continue;
        const bool own = entry.contains("own") && entry["own"].is_boolean() && entry["own"].get<bool>();
        Entry kept{entry["version"].get<std::string>(), own, std::nullopt};
        if (entry.contains("bytes") && entry["bytes"].is_string()) kept.bytes = entry["bytes"].get<std::string>();
        if (entry.contains("merged") && entry["merged"].is_string()) kept.merged = entry["merged"].get<std::string>();
        history.m_entries.push_back(std::move(kept));
    }
    history.trim();
    return history;
}

FileHistory FileHistory::starting_with(const std::string& version, std::string_view bytes) {
    FileHistory history;
    // Marked as read, so the first write of a different version starts a run and these bytes stay
    // as its base.
    history.m_entries.push_back(Entry{version, false, std::string(bytes)});
    return history;
}

}  // namespace daystack::documents
