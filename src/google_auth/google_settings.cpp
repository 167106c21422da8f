/*
 * Lays environment variables over the defaults built into the program, and supplies the two times
 * the Google operations work with: a retry deadline and the wall clock in seconds. The deadline is
 * taken from the steady clock, which a change of the system time does not move. Token expiry is
 * counted on the system clock instead, because it is stored on disk and compared in later runs.
 */
#include "google_auth/google_settings.h"

#include <chrono>
#include <cstdlib>

#ifndef DAYSTACK_DEFAULT_GOOGLE_CLIENT_ID
#define DAYSTACK_DEFAULT_GOOGLE_CLIENT_ID ""
#endif
#ifndef DAYSTACK_DEFAULT_GOOGLE_CLIENT_SECRET
#define DAYSTACK_DEFAULT_GOOGLE_CLIENT_SECRET ""
#endif

namespace daystack::google {

namespace {

void override_from(const char* variable, std::string& value) {
    const char* given = std::getenv(variable);
    if (given != nullptr && *given != '\0') value = given;
}

void override_from(const char* variable, std::int64_t& value) {
    const char* given = std::getenv(variable);
    if (given == nullptr || *given == '\0') return;
    char* end = nullptr;
    const long long parsed = std::strtoll(given, &end, 10);
    // The whole text has to be a positive number: "5000" is taken, while "5s", "0" and "-1" leave
    // the value as it was.
    if (*end == '\0' && parsed > 0) value = parsed;
}

}  // namespace

GoogleSettings settings_from_environment() {
    GoogleSettings settings;
    settings.client_id = DAYSTACK_DEFAULT_GOOGLE_CLIENT_ID;
    settings.client_secret = DAYSTACK_DEFAULT_GOOGLE_CLIENT_SECRET;
    override_from("DAYSTACK_GOOGLE_CLIENT_ID", settings.client_id);
    override_from("DAYSTACK_GOOGLE_CLIENT_SECRET", settings.client_secret);
    override_from("DAYSTACK_GOOGLE_AUTH_ENDPOINT", settings.auth_endpoint);
    override_from("DAYSTACK_GOOGLE_TOKEN_ENDPOINT", settings.token_endpoint);
    override_from("DAYSTACK_GOOGLE_REVOKE_ENDPOINT", settings.revoke_endpoint);
    override_from("DAYSTACK_GOOGLE_USERINFO_ENDPOINT", settings.userinfo_endpoint);
    override_from("DAYSTACK_GOOGLE_CALENDAR_BASE", settings.calendar_base);
    override_from("DAYSTACK_OUTBOX_RETRY_MS", settings.outbox_retry_ms);
    override_from("DAYSTACK_SYNC_INTERVAL_MS", settings.sync_interval_ms);
    return settings;
}

// The budget starts running at this call, so it belongs at the start of a command. The context is
// taken by value, so the caller's own copy keeps its deadline unchanged.
GoogleContext for_one_command(GoogleContext context) {
    context.deadline = std::chrono::steady_clock::now() + context.retry.command_budget;
    return context;
}

std::int64_t system_now_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace daystack::google
