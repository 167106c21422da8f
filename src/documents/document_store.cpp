#include "documents/document_store.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "common/product.h"
#include "common/safe_write.h"

namespace daystack::documents {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupsName = "backups";

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Result<fs::path> document_in(const fs::path& folder, std::string_view name) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return Failure{error.message()};
    return folder / (std::string(name) + ".json");
}

// Byte offset of the first byte that breaks UTF-8, or nothing when the text is valid.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned int min = 0;
        unsigned int code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, min = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, min = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, code = lead & 0x07;
        } else {
            return i;
        }
        if (i + length > text.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return i;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not UTF-8.
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return i;
        i += length;
    }
    return std::nullopt;
}

// The reader takes a NUL byte for the end of its input and would quietly drop the rest
// of the file, which a later save would then write over.
std::optional<std::string> refuse_nul_byte(std::string_view text) {
    const auto offset = text.find('\0');
    if (offset == std::string_view::npos) return std::nullopt;
    return "문서에 NUL 바이트가 있습니다 (바이트 위치 " + std::to_string(offset) + ")";
}

// Nesting past this is refused both ways: the writer, and every page that receives the
// value, walk it recursively and run out of stack long before the reader does.
constexpr std::size_t kMaxNesting = 512;

// Whether arrays and objects nest deeper than kMaxNesting; walked with a stack of its own.
bool nests_too_deep(const json& value) {
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > kMaxNesting) return true;
        for (const json& child : *node) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

Failure too_deep() { return Failure{"문서의 중첩이 너무 깊습니다 (최대 " + std::to_string(kMaxNesting) + "단계)"}; }

}  // namespace

std::optional<std::string> validate_document_name(std::string_view name) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
        return "잘못된 저장소 이름입니다: " + std::string(name);
    }
    return std::nullopt;
}

Result<fs::path> store_file_path(const Folders& folders, std::string_view name) {
    if (auto invalid = validate_document_name(name)) return Failure{*invalid};
    // `data/backups` holds the kept versions of the store documents; a document of that
    // name would sit beside it and be mistaken for them, whatever its case.
    if (std::equal(name.begin(), name.end(), kBackupsName.begin(), kBackupsName.end(),
                   [](char a, char b) { return (a | 0x20) == b; })) {
        return Failure{"잘못된 저장소 이름입니다: " + std::string(name)};
    }
    auto folder = store_folder(folders);
    if (!folder) return folder.failure();
    return document_in(folder.value(), name);
}

Result<fs::path> config_file_path(const Folders& folders, std::string_view name) {
    if (auto invalid = validate_document_name(name)) return Failure{*invalid};
    auto base = folders.config_base();
    if (!base) return base.failure();
    return document_in(base.value() / product::identifier, name);
}

Result<fs::path> recovery_file_path(const Folders& folders, std::string_view name) {
    if (auto invalid = validate_document_name(name)) return Failure{*invalid};
    auto base = folders.data_base();
    if (!base) return base.failure();
    // Only a kept copy makes the folder: a portable copy leaves the user's folders alone.
    return base.value() / "daystack" / "recovery" / (std::string(name) + ".json");
}

Result<std::optional<std::string>> read_stored_bytes(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error) || error) return std::optional<std::string>{};
    QFile file(QString::fromStdU16String(path.u16string()));
    if (!file.open(QIODevice::ReadOnly)) {
        // Gone between the look and the open: a sync engine replacing it.
        if (!fs::exists(path, error)) return std::optional<std::string>{};
        return Failure{file.errorString().toStdString()};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return Failure{file.errorString().toStdString()};
    return std::optional<std::string>{bytes.toStdString()};
}

Result<json> parse_document(std::string_view text) {
    if (auto nul = refuse_nul_byte(text)) return Failure{*nul};
    if (auto offset = first_invalid_utf8(text)) {
        return Failure{"stream did not contain valid UTF-8 (byte offset " + std::to_string(*offset) + ")"};
    }
    try {
        // Objects are kept in key order; a repeated key keeps its last value.
        json value = json::parse(text);
        if (nests_too_deep(value)) return too_deep();
        return value;
    } catch (const json::exception& parse_error) {
        return Failure{reader_message(parse_error)};
    }
}

Result<json> read_document(const fs::path& path) {
    auto bytes = read_stored_bytes(path);
    if (!bytes) return bytes.failure();
    if (!bytes.value()) return json(nullptr);
    return parse_document(*bytes.value());
}

Result<std::string> format_document(const json& value) {
    if (nests_too_deep(value)) return too_deep();
    try {
        return value.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& dump_error) {
        return Failure{reader_message(dump_error)};
    }
}

Result<void> write_document(const fs::path& path, const json& value) {
    auto text = format_document(value);
    if (!text) return text.failure();
    return write_file_atomically(path, text.value());
}

std::string reader_message(const json::exception& error) {
    std::string_view text = error.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

}  // namespace daystack::documents
