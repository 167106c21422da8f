#include "documents/stored_text.h"

#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

namespace daystack::documents {

namespace {

namespace dom = simdjson::dom;

// The same limit the general reader and writer keep (see document_store.cpp).
constexpr std::size_t kMaxNesting = 512;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load8(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

bool has_zero_byte(std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

bool has_quote_or_backslash(std::uint64_t word) {
    return has_zero_byte(word ^ (kOnes * '"')) || has_zero_byte(word ^ (kOnes * '\\'));
}

// Whether any of the eight bytes is below 0x20, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
    return below_space != 0 || has_quote_or_backslash(word);
}

// The inside of a JSON string as the stored form has it: UTF-8 passes through as it is (the
// reader has checked it); quotes, backslashes and control characters are escaped, the
// common ones by their short names.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Long text with nothing to escape passes eight bytes at a time.
        while (i + 8 <= text.size() && !needs_escape(load8(text.data() + i))) i += 8;
        if (i >= text.size()) break;
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

// Writes an element the way nlohmann's dump(2) with sorted objects does; false when the
// element holds something only the general way may decide about.
class StoredWriter final {
public:
    explicit StoredWriter(std::string& out) : m_out(out) {}

    // Here depth counts the containers around the element: 0 at the root, and each container
    // passes its own level down. The unchecked getters are sound because the switch has just
    // tested the type. On false the output is left half written and must be discarded.
    bool write(dom::element element, std::size_t depth) {
        switch (element.type()) {
            case dom::element_type::OBJECT:
                return write_object(element.get_object().value_unsafe(), depth + 1);
            case dom::element_type::ARRAY:
                return write_array(element.get_array().value_unsafe(), depth + 1);
            case dom::element_type::STRING:
                write_string(element.get_string().value_unsafe());
                return true;
            case dom::element_type::INT64:
                return write_integer(element.get_int64().value_unsafe());
            case dom::element_type::UINT64:
                return write_integer(element.get_uint64().value_unsafe());
            case dom::element_type::DOUBLE:
                // Rare in documents; the general writer's own float form, by construction.
                m_out += nlohmann::json(element.get_double().value_unsafe()).dump();
                return true;
            case dom::element_type::BOOL:
                m_out += element.get_bool().value_unsafe() ? "true" : "false";
                return true;
            case dom::element_type::NULL_VALUE:
                m_out += "null";
                return true;
        }
        return false;
    }

private:
    bool write_object(dom::object object, std::size_t depth) {
        // The outermost container has depth 1, so 512 levels pass and the 513th is refused, even
        // if it is empty.
        if (depth > kMaxNesting) return false;
        if (object.size() == 0) {
            m_out += "{}";
            return true;
        }
        std::vector<std::pair<std::string_view, dom::element>> members;
        members.reserve(object.size());
        for (const dom::key_value_pair member : object) members.emplace_back(member.key, member.value);
        // Keys in byte order; of a repeated key the last value stays, as the general reader keeps it.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        m_out += "{\n";
        bool first = true;
        for (std::size_t i = 0; i < members.size(); ++i) {
            // The stable sort leaves equal keys in input order, so skipping all but the last of a
            // run keeps the last value: b:1, a:2, b:3 sorts to a:2, b:1, b:3 and writes a:2, b:3.
            // The skip comes before the comma, so a dropped member leaves no stray separator.
            if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
            if (!first) m_out += ",\n";
            first = false;
            indent(depth);
            write_string(members[i].first);
            m_out += ": ";
            if (!write(members[i].second, depth)) return false;
        }
        m_out += '\n';
        // The closing brace lines up with the line that opened it; depth is at least 1 here, so
        // the subtraction cannot wrap.
        indent(depth - 1);
        m_out += '}';
        return true;
    }

    bool write_array(dom::array array, std::size_t depth) {
        if (depth > kMaxNesting) return false;
        auto it = array.begin();
        if (it == array.end()) {
            m_out += "[]";
            return true;
        }
        m_out += "[\n";
        for (bool first = true; it != array.end(); ++it, first = false) {
            if (!first) m_out += ",\n";
            indent(depth);
            if (!write(*it, depth)) return false;
        }
        m_out += '\n';
        indent(depth - 1);
        m_out += ']';
        return true;
    }

    template <typename Integer>
    bool write_integer(Integer value) {
        // The longest 64-bit values, signed or unsigned, take 20 characters, so the conversion
        // cannot run out of room and its error code needs no check.
        char buffer[24];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
        m_out.append(buffer, end);
        return true;
    }

    void write_string(std::string_view text) {
        m_out += '"';
        append_escaped(m_out, text);
        m_out += '"';
    }

    void indent(std::size_t depth) { m_out.append(2 * depth, ' '); }

    std::string& m_out;
};

// What one thread keeps from one document to the next.
struct Scratch {
    dom::parser parser;
    simdjson::ondemand::parser on_demand;
    std::string input;  // the text with the reader's padding after it
    std::string output;
};

Scratch& scratch() {
    // One per thread, so no lock is needed, and the buffers keep their capacity between documents.
    thread_local Scratch kept;
    return kept;
}

simdjson::error_code parse(Scratch& kept, std::string_view text, dom::element& root) {
    kept.input.assign(text);
    // simdjson may read past the end of its input. The padding makes that legal, and the false
    // below tells the parser not to make its own padded copy; the length passed leaves the padding
    // out.
    kept.input.append(simdjson::SIMDJSON_PADDING, '\0');
    return kept.parser.parse(kept.input.data(), text.size(), false).get(root);
}

bool format(Scratch& kept, dom::element value) {
    kept.output.clear();
    return StoredWriter(kept.output).write(value, 0);
}

}  // namespace

std::optional<StoredWrite> read_write_arguments(std::string_view args_text) {
    Scratch& kept = scratch();
    dom::element root;
    dom::object args;
    if (parse(kept, args_text, root) != simdjson::SUCCESS || root.get(args) != simdjson::SUCCESS) return std::nullopt;
    // The last of a repeated key counts, as with the general reader.
    std::optional<std::string_view> name;
    // Only remembered here and formatted after the loop, so an earlier repeated value is never
    // written out.
    std::optional<dom::element> value;
    StoredWrite request;
    bool version_ok = true;
    for (const dom::key_value_pair member : args) {
        if (member.key == "name") {
            std::string_view text;
            // A later name that is not a string clears an earlier good one, and the request is
            // then declined.
            name = member.value.get_string().get(text) == simdjson::SUCCESS ? std::optional(text) : std::nullopt;
        } else if (member.key == "value") {
            value = member.value;
        } else if (member.key == "version") {
            // Tells an explicit null version from an absent one, since both leave the version
            // empty.
            request.has_version = true;
            std::string_view text;
            version_ok = member.value.is_null() || member.value.get_string().get(text) == simdjson::SUCCESS;
            request.version = member.value.is_null() ? std::nullopt : std::optional(text);
        }
    }
    // The tests run left to right, so the value is dereferenced only when present and formatted
    // only once the other arguments hold.
    if (!name || !value || !version_ok || !format(kept, *value)) return std::nullopt;
    request.name = *name;
    request.text = kept.output;
    return request;
}

// Accepts any JSON value as the root, not just an object. The output is copied out, so the result
// outlives the scratch.
std::optional<std::string> stored_text(std::string_view json_text) {
    Scratch& kept = scratch();
    dom::element value;
    if (parse(kept, json_text, value) != simdjson::SUCCESS || !format(kept, value)) return std::nullopt;
    return kept.output;
}

std::optional<std::size_t> string_start(std::string_view text, std::string_view pointer) {
    Scratch& kept = scratch();
    kept.input.assign(text);
    kept.input.append(simdjson::SIMDJSON_PADDING, '\0');
    simdjson::ondemand::document document;
    simdjson::ondemand::value value;
    simdjson::ondemand::raw_json_string raw;
    if (kept.on_demand.iterate(kept.input.data(), text.size(), kept.input.size()).get(document) != simdjson::SUCCESS ||
        document.at_pointer(pointer).get(value) != simdjson::SUCCESS ||
        value.get_raw_json_string().get(raw) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(reinterpret_cast<const char*>(raw.raw()) - kept.input.data());
}

namespace {

// The UTF-16 units of eight bytes of UTF-8: their leading bytes, four-byte ones counting two.
std::size_t units_of(std::uint64_t word) {
    const std::uint64_t continuation = word & kHighs & ~(word << 1);
    const std::uint64_t four_byte = word & (word << 1) & (word << 2) & (word << 3) & kHighs;
    return 8 - static_cast<std::size_t>(std::popcount(continuation)) +
           static_cast<std::size_t>(std::popcount(four_byte));
}

// The byte offset in an escaped JSON string's inside, from `byte` on (where `unit` UTF-16
// units of the string lie before), of the UTF-16 offset `target`; nothing when the string
// ends before it or it falls inside a character or an escape.
std::optional<std::size_t> escaped_offset(std::string_view text, std::size_t byte, std::size_t unit,
                                          std::size_t target) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (unit < target) {
        // Runs with no escape and no end of the string go eight bytes at a time, while they do
        // not pass the target; a character cut at a run's end counts whole there.
        while (byte + 8 <= text.size()) {
            const std::uint64_t word = load8(text.data() + byte);
            if (has_quote_or_backslash(word)) break;
            const std::size_t units = units_of(word);
            if (unit + units > target) break;
            unit += units;
            byte += 8;
        }
        while (byte < text.size() && (bytes[byte] & 0xC0) == 0x80) ++byte;
        if (unit == target) break;
        if (byte >= text.size() || bytes[byte] == '"') return std::nullopt;
        std::size_t units = 1;
        std::size_t length = 1;
        if (bytes[byte] == '\\') {
            // The stored form escapes only single units: \uXXXX (control characters) or a short name.
            length = byte + 1 < text.size() && bytes[byte + 1] == 'u' ? 6 : 2;
        } else if (bytes[byte] >= 0xF0) {
            units = 2;
            length = 4;
        } else {
            length = bytes[byte] >= 0xE0 ? 3 : bytes[byte] >= 0xC0 ? 2 : 1;
        }
        if (unit + units > target || byte + length > text.size()) return std::nullopt;
        unit += units;
        byte += length;
    }
    return byte;
}

}  // namespace

std::optional<std::string> spliced_string(std::string_view stored, std::size_t start, std::size_t from, std::size_t to,
                                          std::string_view insert) {
    if (from > to || start > stored.size()) return std::nullopt;
    const auto cut = escaped_offset(stored, start, 0, from);
    if (!cut) return std::nullopt;
    const auto rest = escaped_offset(stored, *cut, from, to);
    if (!rest) return std::nullopt;
    std::string text;
    text.reserve(stored.size() + insert.size() + insert.size() / 8 + 16);
    text.append(stored.substr(0, *cut));
    append_escaped(text, insert);
    text.append(stored.substr(*rest));
    return text;
}

}  // namespace daystack::documents
