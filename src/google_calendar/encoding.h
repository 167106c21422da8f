#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Text encodings of Google requests: form bodies and queries, and single path segments.
namespace daystack::google {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: letters, digits and `*-._` stay, a space becomes
// `+`, every other byte becomes `%XX`.
std::string form_encode(std::string_view text);

// The pairs encoded and joined with `&`, in the order given.
std::string form_encode_pairs(const FormPairs& pairs);

// One side of a form pair decoded: `+` is a space, `%XX` escapes become bytes (a `%` not
// followed by two hex digits stays as it is), and bytes that are not UTF-8 become U+FFFD.
std::string form_decode(std::string_view text);

// The `&`-separated pairs of a query, decoded, in order; empty pieces are skipped and a
// piece without `=` has an empty value.
FormPairs parse_form_pairs(std::string_view query);

// Percent-encodes an id so that it stays one path segment of an https URL: controls,
// space, `"#<>?`{}/%\` and every non-ASCII byte are encoded, the rest (`@` included) stays.
std::string encode_path_segment(std::string_view text);

// Replaces each ill-formed UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace daystack::google
