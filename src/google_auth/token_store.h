#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.h"
#include "documents/folders.h"

namespace daystack::google {

// The stored token record: the whole config document `google_auth`.
struct GoogleAuth {
    std::string access_token;
    std::string refresh_token;    // received at connection, kept by every refresh
    std::int64_t expires_at = 0;  // seconds since 1970-01-01T00:00:00Z
};

// The record; nothing when there is none; the reader's message when it cannot be read or
// is not a complete record.
Result<std::optional<GoogleAuth>> load_google_auth(const documents::Folders& folders);

// Writes the record (members in their own order), atomically and readable by its owner only.
Result<void> save_google_auth(const documents::Folders& folders, const GoogleAuth& auth);

// Deletes the record; a missing record is not an error.
Result<void> delete_google_auth(const documents::Folders& folders);

}  // namespace daystack::google
