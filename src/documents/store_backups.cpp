#include "documents/store_backups.h"

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <optional>
#include <regex>
#include <system_error>

#include "common/safe_write.h"
#include "documents/document_store.h"

namespace daystack::documents {

namespace fs = std::filesystem;
using Time = std::chrono::system_clock::time_point;

namespace {

// A backup id is the local time it was made; a second backup within the same second
// gets `_02`, `_03`…, which still sorts after the first.
const std::regex& backup_id_pattern() {
    static const std::regex pattern(R"(\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}(_\d{2})?)");
    return pattern;
}

bool is_backup_id(std::string_view id) { return std::regex_match(id.begin(), id.end(), backup_id_pattern()); }

std::string local_stamp(Time when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd'T'HH-mm-ss")).toStdString();
}

// The file's bytes, or nothing when there is no file to keep.
Result<std::optional<std::string>> stored_bytes(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::optional<std::string>{};
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::ReadOnly)) return Failure{file.errorString().toStdString()};
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return Failure{file.errorString().toStdString()};
    return std::optional<std::string>{bytes.toStdString()};
}

// Ids of the kept versions, oldest first; files that are not backups (a temporary file
// left by an interrupted write) are passed over.
Result<std::vector<std::string>> kept_ids(const fs::path& folder) {
    std::vector<std::string> ids;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return ids;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& file = it->path();
        if (file.extension() != ".json" || !it->is_regular_file(error)) continue;
        std::string id = file.stem().string();
        if (is_backup_id(id)) ids.push_back(std::move(id));
    }
    if (error) return Failure{error.message()};
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

fs::path backups_beside(const fs::path& document) { return document.parent_path() / "backups" / document.stem(); }

StoreBackups::StoreBackups(Clock clock, BackupsPlace place) : m_clock(std::move(clock)), m_place(std::move(place)) {}

Result<void> StoreBackups::write(const fs::path& document, const nlohmann::json& value) {
    auto text = format_document(value);
    if (!text) return text.failure();
    return write_text(document, text.value());
}

Result<void> StoreBackups::write_text(const fs::path& document, std::string_view text,
                                      const BeforeRename& before_rename) {
    if (auto kept = keep(document, text, When::due); !kept) {
        // A broken file is the one version that must not be lost; otherwise a backup that
        // cannot be made does not stop the user's own save.
        if (!read_document(document).ok()) return kept;
        qWarning("Backup of %s failed: %s", document.filename().string().c_str(), kept.error().c_str());
    }
    return replace(document, text, before_rename);
}

Result<void> StoreBackups::replace(const fs::path& document, std::string_view text, const BeforeRename& before_rename) {
    auto written = write_file_atomically(document, text, FileAccess::usual, before_rename);
    if (!written) return written;
    std::error_code error;
    const auto size = fs::file_size(document, error);
    const auto modified = fs::last_write_time(document, error);
    if (error) {
        m_written.erase(document);
    } else {
        m_written[document] = Written{size, modified, std::hash<std::string_view>{}(text)};
    }
    return written;
}

bool StoreBackups::unchanged_since_written(const fs::path& document) const {
    const auto written = m_written.find(document);
    if (written == m_written.end()) return false;
    std::error_code error;
    const auto size = fs::file_size(document, error);
    if (error || size != written->second.size) return false;
    const auto modified = fs::last_write_time(document, error);
    return !error && modified == written->second.modified;
}

Result<void> StoreBackups::keep(const fs::path& document, std::string_view next_text, When when) {
    const Time now = m_clock();
    const auto last = m_last_kept.find(document);
    // A clock set back counts as due too: waiting for it to catch up could take hours.
    const bool recent = last != m_last_kept.end() && now >= last->second && now - last->second < kInterval;
    // The usual autosave: the file is still what this program wrote there (so readable),
    // and either a version was kept recently or the save changes nothing. Reading a large
    // document back on every save is what this spares.
    if (when == When::due && unchanged_since_written(document)) {
        if (recent) return {};
        const auto written = m_written.find(document);
        if (written->second.size == next_text.size() &&
            written->second.hash == std::hash<std::string_view>{}(next_text)) {
            return {};
        }
    }

    auto stored = stored_bytes(document);
    if (!stored) return stored.failure();
    if (!stored.value() || *stored.value() == next_text) return {};
    if (when == When::due && recent && read_document(document).ok()) return {};

    const fs::path folder = m_place(document);
    auto id = fresh_id(folder);
    if (!id) return id.failure();
    if (auto written = write_file_atomically(folder / (id.value() + ".json"), *stored.value()); !written)
        return written;
    m_last_kept[document] = now;
    prune(folder);
    return {};
}

Result<std::string> StoreBackups::fresh_id(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Failure{error.message()};
    const std::string stamp = local_stamp(m_clock());
    std::string id = stamp;
    for (int n = 2; fs::exists(folder / (id + ".json"), error); ++n) {
        if (n > 99) return Failure{"같은 시각의 백업이 너무 많습니다: " + stamp};
        id = stamp + (n < 10 ? "_0" : "_") + std::to_string(n);
    }
    return id;
}

void StoreBackups::prune(const fs::path& folder) {
    auto ids = kept_ids(folder);
    if (!ids) return;
    const auto& all = ids.value();
    std::error_code error;
    for (std::size_t i = 0; i + kKept < all.size(); ++i) fs::remove(folder / (all[i] + ".json"), error);
}

Result<void> StoreBackups::keep_now(const fs::path& document) { return keep(document, {}, When::now); }

Result<void> StoreBackups::take_in(const fs::path& document, const fs::path& file) {
    const fs::path folder = m_place(document);
    auto id = fresh_id(folder);
    if (!id) return id.failure();
    std::error_code error;
    fs::rename(file, folder / (id.value() + ".json"), error);
    if (error) {
        // Another file system (backups on this computer, the content folder elsewhere).
        auto bytes = stored_bytes(file);
        if (!bytes) return bytes.failure();
        if (!bytes.value()) return {};
        if (auto written = write_file_atomically(folder / (id.value() + ".json"), *bytes.value()); !written) {
            return written;
        }
        fs::remove(file, error);
        if (error) return Failure{error.message()};
    }
    prune(folder);
    return {};
}

Result<std::vector<StoreBackup>> StoreBackups::list(const fs::path& document) const {
    const fs::path folder = m_place(document);
    auto ids = kept_ids(folder);
    if (!ids) return ids.failure();
    std::vector<StoreBackup> backups;
    for (auto it = ids.value().rbegin(); it != ids.value().rend(); ++it) {
        backups.push_back({*it, folder / (*it + ".json")});
    }
    return backups;
}

Result<void> StoreBackups::restore(const fs::path& document, std::string_view id) {
    // The id comes from a page: only the stamp form may name a file, never a path.
    if (!is_backup_id(id)) return Failure{"잘못된 백업 이름입니다: " + std::string(id)};
    const fs::path file = m_place(document) / (std::string(id) + ".json");
    auto chosen = stored_bytes(file);
    if (!chosen) return chosen.failure();
    if (!chosen.value()) return Failure{"백업을 찾을 수 없습니다: " + std::string(id)};
    if (auto readable = read_document(file); !readable) return readable.failure();
    if (auto kept = keep(document, *chosen.value(), When::now); !kept) return kept;
    return replace(document, *chosen.value());
}

}  // namespace daystack::documents
