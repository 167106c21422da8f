#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "documents/folders.h"

// Named JSON documents: each one JSON value held whole in `{name}.json`, in the store
// set (folder `data` beside the executable) or the config set (the per-user
// configuration folder named by the application identifier).
namespace daystack::documents {

using nlohmann::json;

// The failure message for a name that is empty or holds anything but ASCII letters,
// digits and `_`; nothing when the name is valid.
std::optional<std::string> validate_document_name(std::string_view name);

// Validate the name, make sure the set's folder exists and yield the document's file.
// The store set also refuses `backups` in any case: that name belongs to its backups folder.
Result<std::filesystem::path> store_file_path(const Folders& folders, std::string_view name);
Result<std::filesystem::path> config_file_path(const Folders& folders, std::string_view name);
// Where the unsaved content of a store document is kept when the program quits while its
// saves keep failing: `daystack/recovery/{name}.json` in this computer's per-user data
// folder, away from the folder that refused them. The folder is not made here.
Result<std::filesystem::path> recovery_file_path(const Folders& folders, std::string_view name);

// The value held in the file; null when there is no file (or it holds null).
Result<json> read_document(const std::filesystem::path& path);

// The file's bytes; nothing when there is no file.
Result<std::optional<std::string>> read_stored_bytes(const std::filesystem::path& path);
// The value of a document's stored bytes, on the reader's terms (UTF-8, no NUL, nesting).
Result<json> parse_document(std::string_view text);

// Replace the file's content with the value, atomically.
Result<void> write_document(const std::filesystem::path& path, const json& value);

// The stored text of a value: two-space indent, keys in byte order, UTF-8 unescaped,
// no newline at the end.
Result<std::string> format_document(const json& value);

// The JSON reader's explanation of an error, without the library's error-id prefix.
std::string reader_message(const json::exception& error);

}  // namespace daystack::documents
