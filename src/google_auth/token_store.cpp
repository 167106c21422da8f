/*
 * Keeps the Google token record as one JSON document whose path comes from the config folders.
 * Loading, saving and deleting each work out that path anew and hold nothing in memory, so the
 * file is the only state they share.
 */
#include "google_auth/token_store.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/safe_write.h"
#include "documents/document_store.h"

namespace daystack::google {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view record_name = "google_auth";

// Throws a JSON exception for a missing member or a wrong type; load_google_auth catches it and
// makes it a Failure.
GoogleAuth record_from(const json& value) {
    GoogleAuth auth;
    auth.access_token = value.at("access_token").get<std::string>();
    auth.refresh_token = value.at("refresh_token").get<std::string>();
    const json& expires_at = value.at("expires_at");
    // An unsigned value above the signed range, such as 9223372036854775808, would turn negative
    // when read as int64, so it is refused along with fractions and texts.
    if (!expires_at.is_number_integer() ||
        (expires_at.is_number_unsigned() && expires_at.get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
        throw json::type_error::create(
            302, std::string("expires_at must be a 64-bit integer, but is ") + expires_at.dump(), &expires_at);
    }
    auth.expires_at = expires_at.get<std::int64_t>();
    return auth;
}

}  // namespace

Result<std::optional<GoogleAuth>> load_google_auth(const documents::Folders& folders) {
    auto path = documents::config_file_path(folders, record_name);
    if (!path) return path.failure();
    std::error_code error;
    // An empty optional rather than a Failure lets callers tell an account that is not connected
    // from a record that cannot be read.
    if (!fs::exists(path.value(), error)) return std::optional<GoogleAuth>{};
    auto value = documents::read_document(path.value());
    if (!value) return value.failure();
    try {
        return std::optional<GoogleAuth>{record_from(value.value())};
    } catch (const json::exception& failure) {
        return Failure{documents::reader_message(failure)};
    }
}

Result<void> save_google_auth(const documents::Folders& folders, const GoogleAuth& auth) {
    auto path = documents::config_file_path(folders, record_name);
    if (!path) return path.failure();
    // The ordered type keeps members in the order they are added; plain json would sort them by
    // name.
    nlohmann::ordered_json record;
    record["access_token"] = auth.access_token;
    record["refresh_token"] = auth.refresh_token;
    record["expires_at"] = auth.expires_at;
    // With the default handler dump throws on text that is not valid UTF-8; this one writes a
    // replacement character, so no exception leaves the function.
    return write_file_atomically(path.value(),
                                 record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
                                 FileAccess::owner_only);
}

Result<void> delete_google_auth(const documents::Folders& folders) {
    auto path = documents::config_file_path(folders, record_name);
    if (!path) return path.failure();
    std::error_code error;
    // For a missing file remove returns false and sets no error, so deleting twice succeeds.
    fs::remove(path.value(), error);
    if (error) return Failure{error.message()};
    return {};
}

}  // namespace daystack::google
