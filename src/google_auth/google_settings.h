#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "documents/folders.h"
#include "google_calendar/retry.h"

namespace daystack::google {

// Where Google is and who the program is to it. Read from the environment so that a
// deployment supplies its own OAuth client and tests point every address at a fake.
struct GoogleSettings {
    std::string client_id;
    std::string client_secret;
    std::string auth_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
    std::string token_endpoint = "https://oauth2.googleapis.com/token";
    std::string revoke_endpoint = "https://oauth2.googleapis.com/revoke";
    std::string userinfo_endpoint = "https://www.googleapis.com/oauth2/v2/userinfo";
    std::string calendar_base = "https://www.googleapis.com";
    // The calendar window's own timing: the first wait before its outbox of changes is sent
    // again, and the period of its synchronisation passes.
    std::int64_t outbox_retry_ms = 30000;
    std::int64_t sync_interval_ms = 900000;
};

// The settings from DAYSTACK_GOOGLE_* variables (and DAYSTACK_OUTBOX_RETRY_MS,
// DAYSTACK_SYNC_INTERVAL_MS); an unset, empty or unreadable variable keeps the built-in
// default (for the client, the values given to the build).
GoogleSettings settings_from_environment();

// Whole seconds since 1970-01-01T00:00:00Z by the system clock; 0 before 1970.
std::int64_t system_now_seconds();

// What every Google operation needs: the settings, the document folders (for the token
// record), the clock, and how its requests are retried.
struct GoogleContext {
    GoogleSettings settings;
    documents::Folders folders;
    std::function<std::int64_t()> now = system_now_seconds;
    RetryPolicy retry;
    // The end of the command's retries; unset, each request's budget starts with it.
    std::optional<SteadyTime> deadline;
};

// The context for one command: its requests share one retry budget.
GoogleContext for_one_command(GoogleContext context);

}  // namespace daystack::google
