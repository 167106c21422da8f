/*
 * Escapes text for use in requests and turns query text back into plain strings. Both encoders
 * work byte by byte and share one escape helper, so a multi-byte UTF-8 character becomes one
 * escape per byte. Decoding runs in stages: the raw query is split first, then each side is
 * unescaped, and the resulting bytes pass through the UTF-8 repair step, so decoded strings are
 * well-formed. No state is kept between calls.
 */
#include "google_calendar/encoding.h"

#include <cstdint>

namespace daystack::google {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// The byte is unsigned because a negative char, shifted right, would index outside hex_digits.
// Byte 0xE9 gives 14 and 9, hence "%E9".
void append_escaped(std::string& out, unsigned char byte) {
    out += '%';
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0x0F];
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ascii_alphanumeric(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or of its longest
// well-formed prefix (negated, at least 1) when the sequence is cut short or broken.
int utf8_sequence(std::string_view bytes) {
    // Reads the first byte unchecked, so `bytes` must not be empty; the loop in to_valid_utf8
    // ensures that.
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return 1;
    int length = 0;
    // These bounds apply to the second byte. Some leads narrow them: E0 and F0 to refuse overlong
    // forms, ED to refuse surrogates, F4 to refuse code points above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0, C1 and F5 to FF cannot start a sequence, so just this one byte
        // is given up.
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        // Input that ends early counts as one broken piece: E2 82 at the end gives -2, and both
        // bytes share a single replacement.
        if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
        const auto next = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
        if (next < low || next > high) return -i;
        // From the third byte on, the full continuation range applies whatever the lead was.
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

}  // namespace

std::string form_encode(std::string_view text) {
    std::string out;
    // Three characters per byte is the worst case, so the string never has to grow.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

std::string form_encode_pairs(const FormPairs& pairs) {
    std::string out;
    for (const auto& [key, value] : pairs) {
        // After the first pair `out` holds at least "=", so this test works even when key and
        // value are both empty.
        if (!out.empty()) out += '&';
        out += form_encode(key);
        out += '=';
        out += form_encode(value);
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = utf8_sequence(bytes);
        if (length > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(length)));
            bytes.remove_prefix(static_cast<std::size_t>(length));
        } else {
            out += "\xEF\xBF\xBD";
            // The length is never 0, so the loop always advances. The byte that broke the sequence
            // is not consumed: E2 41 gives U+FFFD and then "A".
            bytes.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return out;
}

std::string form_decode(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter "A". The loop's own increment steps over the
            // third character.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Repair waits until all escapes are bytes, because one character may span several of them, as
    // in "%C3%A9".
    return to_valid_utf8(bytes);
}

FormPairs parse_form_pairs(std::string_view query) {
    FormPairs pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Splitting happens at the first "=" and before decoding, so "a=b=c" has the value "b=c"
        // and an escaped "%26" or "%3D" stays inside its side.
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            pairs.emplace_back(form_decode(piece), std::string{});
        } else {
            pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
        }
    }
    return pairs;
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Because "%" is itself encoded, text that already looks escaped survives one decoding
        // unchanged: "%2F" becomes "%252F".
        const bool encode = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                            c == '`' || c == '{' || c == '}' || c == '/' || c == '%' || c == '\\';
        if (encode) {
            append_escaped(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace daystack::google
