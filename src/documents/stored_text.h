#pragma once

#include <optional>
#include <string>
#include <string_view>

// The quick way from a page's write request to the bytes stored on disk: one pass of a
// fast reader over the arguments text and a writer made for the stored format (two-space
// indent, keys in byte order, the escapes of the general writer). It only takes what it
// can store exactly as the general way would; anything else (a refusal, a number the
// fast reader cannot hold) is left to the general way, whose messages are the refusals.
namespace daystack::documents {

// The two arguments of a document write, `name` and `value`, as the stored text of `value`.
// Both stay valid until the next call on the same thread: the reader's and the writer's
// buffers are kept per thread, because a large save would otherwise spend more time having
// fresh memory mapped in than reading and writing.
struct StoredWrite {
    std::string_view name;
    std::string_view text;
    // `version`, the version the write expects on disk: absent, null (no file) or a string.
    bool has_version = false;
    std::optional<std::string_view> version;
};

// Nothing when the arguments need the general reader: not an object, `name` not a string,
// `value` missing, `version` neither a string nor null, a value the general way would refuse, or input the fast reader
// does not take.
std::optional<StoredWrite> read_write_arguments(std::string_view args_text);

// The stored text of a whole JSON text, on the same terms.
std::optional<std::string> stored_text(std::string_view json_text);

// Where the string the JSON Pointer names starts in a stored text (just after its opening
// quote); nothing when it names no string.
std::optional<std::size_t> string_start(std::string_view stored, std::string_view pointer);

// A stored text with one of its strings changed in place: the string that starts at byte
// `start` has its UTF-16 units [from, to) replaced by `insert`, escaped as the writer
// escapes; the result is the stored text of the changed value. Nothing when an end falls
// outside the string or inside a character.
std::optional<std::string> spliced_string(std::string_view stored, std::size_t start, std::size_t from, std::size_t to,
                                          std::string_view insert);

}  // namespace daystack::documents
