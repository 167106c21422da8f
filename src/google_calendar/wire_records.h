#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

// The records exchanged with Google Calendar and with the calendar page, and the two
// conversions between them.
namespace daystack::google {

using ordered_json = nlohmann::ordered_json;

// The `start` or `end` of a Google event.
struct RawEventDateTime {
    std::optional<std::string> date;       // all-day: an ISO date
    std::optional<std::string> date_time;  // timed: RFC 3339 with an offset
};

// One reminder of an event: "popup" ones are shown by this program, others (e-mail) are
// only kept as they are.
struct RawReminder {
    std::string method;
    int minutes = 0;
};

// An event's `reminders`: the calendar's defaults, or its own list.
struct RawReminders {
    bool use_default = true;
    std::vector<RawReminder> overrides;
};

// A Google event as read from Google.
struct RawEvent {
    std::string id;
    std::optional<std::string> status;
    std::optional<std::string> summary;
    RawEventDateTime start;
    std::optional<RawEventDateTime> end;
    std::string updated;
    std::optional<RawReminders> reminders;

    bool cancelled() const { return status == "cancelled"; }
};

// An event as the calendar page receives it.
struct SyncedEvent {
    std::string id;
    std::string text;
    std::string date;
    std::string end_date;  // inclusive
    bool all_day = false;
    std::optional<std::string> start_time;
    std::optional<std::string> end_time;
    std::string updated;
    // Told only when Google told it: its own popup reminders (minutes before the start),
    // or nothing inside when it uses its calendar's defaults.
    std::optional<std::optional<std::vector<int>>> reminders{};
};

// Event fields sent by the page for create and update.
struct EventInput {
    std::string text;
    bool all_day = false;
    std::string start_date;
    std::string end_date;  // inclusive
    std::optional<std::string> start_time;
    std::optional<std::string> end_time;
    std::optional<std::string> time_zone;
    // The item's own reminders (minutes before the start), sent as popup overrides; without
    // them the event's reminders are left as Google has them.
    std::optional<std::vector<int>> reminders{};
};

// A Google event; a missing `id`, `start` or `updated` makes it undecodable. An item
// marked cancelled needs only its `id` when `deleted_item` is set: Google may send
// deleted events without the other members.
Result<RawEvent> read_raw_event(const nlohmann::json& value, bool deleted_item = false);

// The event for the page; nothing when the event has no usable start.
std::optional<SyncedEvent> to_synced_event(const RawEvent& event);

// Every member written, in order; the times as null when absent.
ordered_json to_json(const SyncedEvent& event);

enum class BodyUse { create, patch };

// The body of a create or update request, or why the input cannot become one. A patch's
// times name the member they replace as null (`date` for a timed event, `dateTime` and
// `timeZone` for an all-day one).
Result<ordered_json> to_write_body(const EventInput& input, BodyUse use = BodyUse::create);

// The `reminders` member of a write that sets the popup reminders to `minutes` and keeps
// every other kind of reminder the event has (`current`, as Google answered).
ordered_json reminders_body(const std::vector<int>& minutes, const std::optional<RawReminders>& current);

// Whether Google's reminders are exactly these popup reminders of the event's own.
bool popups_match(const std::optional<RawReminders>& current, const std::vector<int>& minutes);

// One calendar list entry for the page, every member present (`defaultReminders`: the
// minutes of its popup defaults); an entry without `id` is undecodable.
Result<ordered_json> read_calendar(const nlohmann::json& entry);

}  // namespace daystack::google
