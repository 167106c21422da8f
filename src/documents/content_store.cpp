#include "documents/content_store.h"

#include <openssl/sha.h>

#include <QtGlobal>
#include <algorithm>
#include <array>
#include <future>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "common/product.h"
#include "common/safe_write.h"
#include "documents/conflict_copies.h"
#include "documents/content_folder.h"
#include "documents/document_store.h"
#include "documents/stored_text.h"

namespace daystack::documents {

namespace fs = std::filesystem;

namespace {

// The config document of a store document's history, and the one earlier versions kept
// their single merge base in (read once, as the history's start).
std::string history_name(std::string_view name) { return "file_history_" + std::string(name); }
std::string old_base_name(std::string_view name) { return "merge_bases_" + std::string(name); }
constexpr std::size_t kHashAsideFrom = 64 * 1024;
// From this size on, the bytes written are kept for a change of one string in place.
constexpr std::size_t kKeepFrom = 64 * 1024;

Failure changed_on_disk(std::string_view name) { return Failure{std::string(kChangedOnDisk) + std::string(name)}; }
Failure splice_refused(std::string_view name) { return Failure{std::string(kSpliceRefused) + std::string(name)}; }

}  // namespace

std::string version_of(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        // High half first: the byte 0x4F becomes `4f`, so the 32 bytes of the digest give 64
        // characters.
        text += hex[byte >> 4];
        text += hex[byte & 0xF];
    }
    return text;
}

std::optional<ContentStore::FileLook> ContentStore::look_at(const fs::path& path) {
    std::error_code error;
    FileLook look;
    look.size = fs::file_size(path, error);
    if (error) return std::nullopt;
    look.modified = fs::last_write_time(path, error);
    if (error) return std::nullopt;
#if !defined(_WIN32)
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) return std::nullopt;
    look.inode = static_cast<std::uint64_t>(facts.st_ino);
#endif
    return look;
}

ContentStore::ContentStore(Folders folders, Clock clock)
    : m_folders(folders),
      m_backups(std::move(clock), [folders](const fs::path& document) { return backups_place(folders, document); }) {}

ContentStore::Document& ContentStore::document(std::string_view name) {
    auto found = m_documents.find(name);
    if (found == m_documents.end()) found = m_documents.emplace(std::string(name), Document{}).first;
    return found->second;
}

void ContentStore::forget() {
    std::error_code error;
    for (const char* name : kContentDocuments) {
        for (const auto& kept : {history_name(name), old_base_name(name)}) {
            if (auto path = config_file_path(m_folders, kept)) fs::remove(path.value(), error);
        }
    }
    m_documents.clear();
}

Result<void> ContentStore::start_from(std::string_view name, std::string_view bytes) {
    if (auto value = parse_document(bytes); !value) return value.failure();
    Document& doc = document(name);
    doc.seen = true;
    doc.history = FileHistory::starting_with(version_of(bytes), bytes);
    keep_history(name, doc);
    return {};
}

FileHistory& ContentStore::history_of(std::string_view name, Document& doc) {
    if (doc.history) return *doc.history;
    doc.history.emplace();
    if (auto path = config_file_path(m_folders, history_name(name))) {
        if (auto stored = read_document(path.value()); stored && !stored.value().is_null()) {
            *doc.history = FileHistory::from_json(stored.value());
            return *doc.history;
        }
    }
    if (auto path = config_file_path(m_folders, old_base_name(name))) {
        if (auto bytes = read_stored_bytes(path.value()); bytes && bytes.value() && parse_document(*bytes.value())) {
            *doc.history = FileHistory::starting_with(version_of(*bytes.value()), *bytes.value());
        }
    }
    return *doc.history;
}

void ContentStore::keep_history(std::string_view name, Document& doc) {
    if (!doc.history) return;
    auto path = config_file_path(m_folders, history_name(name));
    if (!path) return;
    if (auto kept = write_document(path.value(), doc.history->to_json()); !kept) {
        qWarning("Keeping the file history of %s failed: %s", std::string(name).c_str(), kept.error().c_str());
        doc.history_unkept = true;
        return;
    }
    doc.history_unkept = false;
    std::error_code error;
    if (auto old = config_file_path(m_folders, old_base_name(name))) fs::remove(old.value(), error);
}

void ContentStore::keep_histories() {
    for (auto& [name, doc] : m_documents) {
        if (doc.history_unkept) keep_history(name, doc);
    }
}

void ContentStore::wrote(std::string_view name, Document& doc, const std::string& version, std::string_view bytes) {
    if (history_of(name, doc).wrote(version, bytes)) {
        keep_history(name, doc);
    } else {
        doc.history_unkept = true;
    }
}

const FileHistory& ContentStore::history(std::string_view name) { return history_of(name, document(name)); }

Result<json> ContentStore::version_value(std::string_view name, std::string_view version) {
    const auto bytes = history(name).bytes_of(version);
    if (!bytes) return json(nullptr);
    return parse_document(*bytes);
}

void ContentStore::saw(std::string_view name, Document& doc, const std::string& version, std::string_view bytes) {
    doc.known = version;
    doc.seen = true;
    if (history_of(name, doc).read(version, bytes)) keep_history(name, doc);
}

Result<StoreRead> ContentStore::read(std::string_view name) {
    auto path = store_file_path(m_folders, name);
    if (!path) return path.failure();
    const auto look_before = look_at(path.value());
    auto bytes = read_stored_bytes(path.value());
    if (!bytes) return bytes.failure();
    StoreRead read;
    if (!bytes.value()) {
        document(name).known.reset();
        read.value = nullptr;
        return read;
    }
    auto value = parse_document(*bytes.value());
    if (!value) return value.failure();
    Document& doc = document(name);
    read.value = std::move(value).value();
    read.version = version_of(*bytes.value());
    // Replaced while it was read: the look belongs to no version known here.
    const auto look_after = look_at(path.value());
    doc.known_look = look_before == look_after ? look_after : std::nullopt;
    saw(name, doc, *read.version, *bytes.value());
    // A large version read in this program's own stored form is kept as a written one is:
    // the page's first change of one of its texts need not send the whole document either.
    if (bytes.value()->size() >= kKeepFrom && (!doc.kept || doc.kept->version != *read.version) &&
        stored_text(*bytes.value()) == *bytes.value()) {
        doc.kept = Document::Kept{*read.version, std::move(*bytes.value())};
    }
    return read;
}

Result<std::string> ContentStore::write(std::string_view name, std::string_view text,
                                        const std::optional<Expected>& expected) {
    auto path = store_file_path(m_folders, name);
    if (!path) return path.failure();
    Document& doc = document(name);
    std::optional<FileLook> written_look;
    const BeforeRename check = [&](const fs::path& temporary) -> Result<void> {
        // The rename keeps the temporary file's size, time and inode: that is how the
        // new file will look, whatever replaces it later.
        written_look = look_at(temporary);
        if (!expected) return {};
        // The usual save: the file is still the one this computer last read or wrote.
        if (doc.known_look && expected->version == doc.known && look_at(path.value()) == doc.known_look) return {};
        auto bytes = read_stored_bytes(path.value());
        if (!bytes) return changed_on_disk(name);
        const std::optional<std::string> on_disk =
            bytes.value() ? std::optional(version_of(*bytes.value())) : std::nullopt;
        if (on_disk != expected->version) return changed_on_disk(name);
        return {};
    };
    // A large text's hash is worked out while the write waits for the disk, which takes
    // longer; a small one's costs less than a thread.
    auto hashed = std::async(text.size() >= kHashAsideFrom ? std::launch::async : std::launch::deferred,
                             [text] { return version_of(text); });
    auto written = m_backups.write_text(path.value(), text, check);
    std::string version = hashed.get();
    if (!written) return written.failure();
    doc.known = version;
    doc.known_look = written_look;
    doc.seen = true;
    wrote(name, doc, version, text);
    // Every text written here is this program's own stored form (no repeated keys): a
    // pointer names one place in it.
    if (text.size() >= kKeepFrom) {
        doc.kept = Document::Kept{version, std::string(text)};
    } else {
        doc.kept.reset();
    }
    return version;
}

Result<std::string> ContentStore::write_splice(std::string_view name, const TextSplice& splice) {
    Document& doc = document(name);
    // Only the very bytes of the version the page names, while that is the version known on
    // disk (the write checks the file itself once more before the rename).
    if (!doc.kept || doc.kept->version != splice.version || doc.known != splice.version) return splice_refused(name);
    // A text changed again starts where it did: nothing before it changed.
    const auto start = doc.kept->pointer == splice.pointer && !splice.pointer.empty()
                           ? std::optional(doc.kept->start)
                           : string_start(doc.kept->text, splice.pointer);
    if (!start) return splice_refused(name);
    auto text = spliced_string(doc.kept->text, *start, splice.from, splice.to, splice.insert);
    if (!text) return splice_refused(name);
    auto written = write(name, *text, Expected{splice.version});
    if (written && doc.kept) {
        doc.kept->pointer = splice.pointer;
        doc.kept->start = *start;
    }
    return written;
}

Result<void> ContentStore::restore(std::string_view name, std::string_view id) {
    auto path = store_file_path(m_folders, name);
    if (!path) return path.failure();
    if (auto restored = m_backups.restore(path.value(), id); !restored) return restored;
    Document& doc = document(name);
    const auto look = look_at(path.value());
    auto bytes = read_stored_bytes(path.value());
    if (bytes && bytes.value()) {
        const std::string version = version_of(*bytes.value());
        doc.known = version;
        doc.known_look = look == look_at(path.value()) ? look : std::nullopt;
        doc.seen = true;
        wrote(name, doc, version, *bytes.value());
    }
    return {};
}

ContentStore::Seen ContentStore::check(std::string_view name) {
    auto path = store_file_path(m_folders, name);
    if (!path) return Seen::unreadable;
    auto bytes = read_stored_bytes(path.value());
    if (!bytes) return Seen::unreadable;
    Document& doc = document(name);
    if (!bytes.value()) return doc.known ? Seen::missing : Seen::unchanged;
    const std::string version = version_of(*bytes.value());
    if (doc.known == version) return Seen::unchanged;
    if (!parse_document(*bytes.value())) return Seen::unreadable;
    const bool first_look = !doc.seen;
    saw(name, doc, version, *bytes.value());
    return first_look ? Seen::unchanged : Seen::changed;
}

std::vector<ContentStore::ConflictCopy> ContentStore::conflict_copies(std::string_view only) {
    std::vector<ConflictCopy> copies;
    auto folder = store_folder(m_folders);
    if (!folder) return copies;
    std::error_code error;
    for (fs::directory_iterator it(folder.value(), error), end; !error && it != end; it.increment(error)) {
        const std::string file = utf8_of(it->path().filename());
        const auto name = conflict_copy_of(file);
        if (!name || (!only.empty() && *name != only)) continue;
        auto bytes = read_stored_bytes(it->path());
        if (!bytes || !bytes.value()) continue;
        auto value = parse_document(*bytes.value());
        if (!value || value.value().is_null()) continue;
        copies.push_back({*name, file, version_of(*bytes.value()), std::move(value).value()});
    }
    std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return copies;
}

Result<void> ContentStore::retire_conflict_copy(std::string_view name, std::string_view file) {
    // The file name comes from a page: only an engine's conflict copy of this document.
    if (conflict_copy_of(file) != std::optional<std::string>(name)) {
        return Failure{"충돌 사본이 아닙니다: " + std::string(file)};
    }
    auto document = store_file_path(m_folders, name);
    if (!document) return document.failure();
    const fs::path copy = document.value().parent_path() / path_of_utf8(file);
    std::error_code error;
    if (!fs::exists(copy, error)) return {};
    // Merged by now into the version this computer has: the other computer's next versions
    // start from it.
    if (auto bytes = read_stored_bytes(copy); bytes && bytes.value()) {
        Document& doc = this->document(name);
        history_of(name, doc).merged(version_of(*bytes.value()), *bytes.value());
        doc.history_unkept = true;
    }
    return m_backups.take_in(document.value(), copy);
}

}  // namespace daystack::documents
