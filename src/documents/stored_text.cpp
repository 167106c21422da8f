/*
 * Turns JSON text into the document's stored form without building a general JSON value. Each
 * entry point parses into the calling thread's scratch, checks the shape it needs, then has the
 * writer walk the parsed tree and append to the scratch output. An empty result means this path
 * declines the input, whether it is malformed, nested too deeply or of the wrong shape. Parsed
 * elements and string views point into the scratch parser, so they must be used before the same
 * thread parses again.
 */
#include "documents/stored_text.h"

#include <simdjson.h>

#include <algorithm>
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

    // UTF-8 passes through as it is (the reader has checked it); quotes, backslashes and
    // control characters are escaped, the common ones by their short names.
    void write_string(std::string_view text) {
        m_out += '"';
        // Start of the bytes not yet copied. They are appended in one piece when an escape
        // interrupts them: for ab"c, ab goes out at the quote, then the escape, and c after the
        // loop.
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Long text with nothing to escape passes eight bytes at a time.
            while (i + 8 <= text.size() && !needs_escape(load8(text.data() + i))) i += 8;
            // The eight-byte skip can land exactly on the end, as with 16 plain bytes, where
            // reading text[i] would be out of range.
            if (i >= text.size()) break;
            // Unsigned, as a UTF-8 byte from 0x80 up could otherwise be negative and pass for a
            // control character.
            const auto byte = static_cast<unsigned char>(text[i]);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            m_out.append(text.data() + run, i - run);
            run = i + 1;
            switch (byte) {
                case '"':
                    m_out += "\\\"";
                    break;
                case '\\':
                    m_out += "\\\\";
                    break;
                case '\b':
                    m_out += "\\b";
                    break;
                case '\t':
                    m_out += "\\t";
                    break;
                case '\n':
                    m_out += "\\n";
                    break;
                case '\f':
                    m_out += "\\f";
                    break;
                case '\r':
                    m_out += "\\r";
                    break;
                default: {
                    static constexpr char hex[] = "0123456789abcdef";
                    m_out += "\\u00";
                    m_out += hex[byte >> 4];
                    m_out += hex[byte & 0xF];
                }
            }
        }
        m_out.append(text.data() + run, text.size() - run);
        m_out += '"';
    }

    static std::uint64_t load8(const char* bytes) {
        std::uint64_t word;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }

    // Whether any of the eight bytes is below 0x20, a quote or a backslash.
    static bool needs_escape(std::uint64_t word) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        // High bit set where a byte is zero; the XOR below turns a byte equal to the sought
        // character into zero. A borrow can wrongly mark a higher byte, but only above a real
        // match, so the yes or no answer stays exact.
        const auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        // 0x0a minus 0x20 wraps to 0xea and sets the high bit, while 0x41 gives 0x21 and does not.
        // Masking with ~word drops bytes from 0x80 up, such as 0xc3.
        const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
        return (below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
    }

    void indent(std::size_t depth) { m_out.append(2 * depth, ' '); }

    std::string& m_out;
};

// What one thread keeps from one document to the next.
struct Scratch {
    dom::parser parser;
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

}  // namespace daystack::documents
