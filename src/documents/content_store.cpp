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
#include "documents/document_store.h"
#include "documents/stored_text.h"

namespace daystack::documents {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBasesFolder = "merge_bases";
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

void ContentStore::forget() { m_documents.clear(); }

Result<void> ContentStore::start_from(std::string_view name, std::string_view bytes) {
    auto value = parse_document(bytes);
    if (!value) return value.failure();
    auto path = config_file_path(m_folders, std::string(kBasesFolder) + "_" + std::string(name));
    if (!path) return path.failure();
    if (auto kept = write_file_atomically(path.value(), bytes); !kept) return kept.failure();
    Document& doc = document(name);
    const std::string version = version_of(bytes);
    doc.seen = true;
    doc.written.insert(version);
    doc.base = MergeBase{std::move(value).value(), version};
    return {};
}

Result<MergeBase> ContentStore::stored_base(std::string_view name, Document& doc) {
    if (doc.base) return *doc.base;
    auto path = config_file_path(m_folders, std::string(kBasesFolder) + "_" + std::string(name));
    if (!path) return path.failure();
    auto bytes = read_stored_bytes(path.value());
    MergeBase base;
    if (bytes && bytes.value()) {
        if (auto value = parse_document(*bytes.value())) {
            base.value = value.value();
            base.version = version_of(*bytes.value());
        }
    }
    doc.base = base;
    return base;
}

void ContentStore::saw(std::string_view name, Document& doc, const std::string& version, const json& value,
                       std::string_view bytes) {
    doc.known = version;
    const bool first_look = !doc.seen;
    doc.seen = true;
    if (doc.written.count(version) != 0) return;
    auto base = stored_base(name, doc);
    if (!base) return;
    if (base.value().version == version) return;
    // At start-up a stored version may be this computer's own last write: only a document
    // with no base at all takes the first one it finds.
    if (first_look && base.value().version) return;
    auto path = config_file_path(m_folders, std::string(kBasesFolder) + "_" + std::string(name));
    if (!path) return;
    if (auto kept = write_file_atomically(path.value(), bytes); !kept) {
        qWarning("Keeping the merge base of %s failed: %s", std::string(name).c_str(), kept.error().c_str());
        return;
    }
    if (!first_look) {
        doc.arrived = version;
        doc.base_before = base.value();
    }
    doc.base = MergeBase{value, version};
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
    saw(name, doc, *read.version, read.value, *bytes.value());
    read.outside = doc.written.count(*read.version) == 0;
    // A large version read in this program's own stored form is kept as a written one is:
    // the page's first change of one of its texts need not send the whole document either.
    if (bytes.value()->size() >= kKeepFrom && (!doc.kept || doc.kept->version != *read.version) &&
        stored_text(*bytes.value()) == *bytes.value()) {
        doc.kept = Document::Kept{*read.version, std::move(*bytes.value())};
    }
    return read;
}

Result<MergeBase> ContentStore::base_for(std::string_view name, const std::optional<std::string>& version) {
    Document& doc = document(name);
    if (version && doc.arrived == version) return doc.base_before;
    return stored_base(name, doc);
}

Result<MergeBase> ContentStore::conflict_copy_base(std::string_view name) {
    auto current = read(name);
    if (!current) return current.failure();
    return base_for(name, current.value().version);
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
    doc.written.insert(version);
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
        doc.written.insert(version);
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
    auto value = parse_document(*bytes.value());
    if (!value) return Seen::unreadable;
    const bool first_look = !doc.seen;
    saw(name, doc, version, value.value(), *bytes.value());
    return first_look ? Seen::unchanged : Seen::changed;
}

std::vector<ContentStore::ConflictCopy> ContentStore::conflict_copies() {
    std::vector<ConflictCopy> copies;
    auto folder = store_folder(m_folders);
    if (!folder) return copies;
    std::error_code error;
    for (fs::directory_iterator it(folder.value(), error), end; !error && it != end; it.increment(error)) {
        const std::string file = utf8_of(it->path().filename());
        if (auto name = conflict_copy_of(file)) copies.push_back({*name, file});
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
    return m_backups.take_in(document.value(), copy);
}

}  // namespace daystack::documents
