#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "google_auth/google_settings.h"
#include "google_calendar/wire_records.h"

// The Google Calendar client: every call is a fresh round trip with its own HTTPS client
// and one token check; nothing is kept between calls.
namespace daystack::google {

// Maximum events per page of a pull.
constexpr int events_page_size = 250;

// The account's calendars, in Google's order.
Result<ordered_json> list_calendars(const GoogleContext& context);

struct SyncRequest {
    std::string calendar_id;
    std::optional<std::string> sync_token;
    std::optional<std::string> time_min;
    std::optional<std::string> time_max;
};

// All pages of the calendar's events (or of its changes since the sync token):
// { events, deletedEventIds, nextSyncToken, tokenInvalid }.
Result<ordered_json> sync_events(const GoogleContext& context, const SyncRequest& request);

// Creates the event; with `event_id` (see is_client_event_id) a repeated creation finds
// the event the first one made and answers with it.
Result<ordered_json> create_event(const GoogleContext& context, const std::string& calendar_id, const EventInput& input,
                                  const std::optional<std::string>& event_id = std::nullopt);
Result<ordered_json> update_event(const GoogleContext& context, const std::string& calendar_id,
                                  const std::string& event_id, const EventInput& input);
// Whether Google takes `id` as an event id chosen by the client: 5 to 1024 characters of
// a–v and 0–9.
bool is_client_event_id(std::string_view id);

// An event that is already gone (404, 410) counts as deleted.
Result<void> delete_event(const GoogleContext& context, const std::string& calendar_id, const std::string& event_id);

}  // namespace daystack::google
