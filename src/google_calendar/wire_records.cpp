/*
 * Converts calendar events between Google's JSON and the records the page uses. Incoming JSON
 * passes through read_raw_event to a RawEvent, then to_synced_event, then to_json; to_write_body
 * goes the other way, from an EventInput to a request body. Google's all-day end is exclusive and
 * the page's is inclusive, so one direction takes a day off and the other adds it back. The small
 * JSON helpers may throw the library's exceptions, which read_raw_event and read_calendar catch
 * and return as Failure. No state is kept between calls.
 */
#include "google_calendar/wire_records.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "documents/document_store.h"
#include "google_calendar/http_client.h"

namespace daystack::google {

using nlohmann::json;
namespace chr = std::chrono;

namespace {

// Dates are kept to the years that "%Y-%m-%d" writes with four digits.
constexpr int first_year = 0;
constexpr int last_year = 9999;

// Either `date` is set and `reason` is empty, or `date` is empty and `reason` says why, for use in
// an error message.
struct DateParse {
    std::optional<chr::year_month_day> date;
    std::string reason;
};

// Reads exactly `count` digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Tested before any character is read, so callers may pass a position beyond the end and
    // simply get nothing.
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "%Y-%m-%d" with a four-digit year and two-digit month and day.
DateParse parse_iso_date(std::string_view text) {
    // The length comes first because text[4] and text[7] are indexed directly below.
    if (text.size() < 10) return {std::nullopt, "premature end of input"};
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    if (!year || text[4] != '-' || !month || text[7] != '-' || !day) {
        return {std::nullopt, "input contains invalid characters"};
    }
    if (text.size() > 10) return {std::nullopt, "trailing input"};
    const chr::year_month_day date{chr::year(*year), chr::month(static_cast<unsigned>(*month)),
                                   chr::day(static_cast<unsigned>(*day))};
    // The pattern alone lets through days the month lacks: 2023-02-29 is refused here, 2024-02-29
    // passes.
    if (!date.ok()) return {std::nullopt, "input is out of range"};
    return {date, {}};
}

// Arithmetic can leave the four-digit years while still giving a valid date: 9999-12-31 plus one
// day is in year 10000.
bool in_range(const chr::year_month_day& date) {
    return date.ok() && int(date.year()) >= first_year && int(date.year()) <= last_year;
}

std::string format_date(const chr::year_month_day& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    return text;
}

// Counts in whole days, so months and years carry over: 2024-03-01 shifted by -1 is 2024-02-29.
// `date` must be a valid date, as parse_iso_date returns it.
std::optional<chr::year_month_day> shifted(const chr::year_month_day& date, int days) {
    const chr::year_month_day result{chr::sys_days(date) + chr::days(days)};
    if (!in_range(result)) return std::nullopt;
    return result;
}

struct LocalDateTime {
    std::string date;  // YYYY-MM-DD
    std::string time;  // HH:MM
};

// An RFC 3339 date-time read in its own offset: date, `T`/`t`/space, time with seconds and
// an optional fraction, then `Z` or ±hh:mm.
std::optional<LocalDateTime> parse_rfc3339(std::string_view text) {
    // The shortest accepted form has 20 characters: ten of date, a separator, eight of time and
    // `Z`. This keeps the fixed indexes below within the text.
    if (text.size() < 20) return std::nullopt;
    const DateParse date = parse_iso_date(text.substr(0, 10));
    if (!date.date) return std::nullopt;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!hour || text[13] != ':' || !minute || text[16] != ':' || !second) return std::nullopt;
    // Second 60 is a leap second, which RFC 3339 allows.
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t fraction_start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        // The position has not moved past the dot, so no digit followed it.
        if (pos == fraction_start) return std::nullopt;
    }
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        if (pos + 1 != text.size()) return std::nullopt;
    } else if (text[pos] == '+' || text[pos] == '-') {
        const auto offset_hour = digits(text, pos + 1, 2);
        const auto offset_minute = digits(text, pos + 4, 2);
        // The bound is tested before text[pos + 3] is read; digits checks its own bounds.
        if (!offset_hour || pos + 3 >= text.size() || text[pos + 3] != ':' || !offset_minute) return std::nullopt;
        if (*offset_hour > 23 || *offset_minute > 59 || pos + 6 != text.size()) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The offset is checked but not applied: "2024-05-01T09:30:00+09:00" gives 2024-05-01 and
    // 09:30.
    return LocalDateTime{std::string(text.substr(0, 10)), std::string(text.substr(11, 5))};
}

// A missing key and a null both give nothing. A value of another type throws, which the callers'
// catch blocks turn into a failure.
std::optional<std::string> optional_string(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

RawEventDateTime read_date_time(const json& value) {
    // Thrown as the library's own error type, so read_raw_event handles it like any other type
    // mismatch.
    if (!value.is_object())
        throw json::type_error::create(302, "type must be object, but is " + std::string(value.type_name()), &value);
    return {optional_string(value, "date"), optional_string(value, "dateTime")};
}

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Reminders as Google writes them; a malformed one is left out rather than failing the event.
std::vector<RawReminder> read_reminder_list(const json& list) {
    std::vector<RawReminder> reminders;
    if (!list.is_array()) return reminders;
    for (const json& entry : list) {
        if (!entry.is_object()) continue;
        const auto method = entry.find("method");
        const auto minutes = entry.find("minutes");
        if (method == entry.end() || !method->is_string() || minutes == entry.end() || !minutes->is_number_integer())
            continue;
        reminders.push_back({method->get<std::string>(), minutes->get<int>()});
    }
    return reminders;
}

// Gives a sorted list without repeats, so two lists can be compared directly: popup 30, email 10,
// popup 10, popup 30 becomes 10, 30.
std::vector<int> popup_minutes(const std::vector<RawReminder>& reminders) {
    std::vector<int> minutes;
    for (const RawReminder& reminder : reminders) {
        if (reminder.method == "popup" && reminder.minutes >= 0) minutes.push_back(reminder.minutes);
    }
    std::sort(minutes.begin(), minutes.end());
    // std::unique drops only neighbouring equals, so the sort has to come first.
    minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
    return minutes;
}

}  // namespace

Result<RawEvent> read_raw_event(const json& value, bool deleted_item) {
    try {
        if (!value.is_object()) {
            return Failure{undecodable_body(std::string("event must be an object, but is ") + value.type_name())};
        }
        RawEvent event;
        // Read before the other members, because cancelled() decides which of them are required.
        event.status = optional_string(value, "status");
        const bool only_id = deleted_item && event.cancelled();
        // Required members are looked for before any is converted, so the failure names the
        // missing field. A null counts as missing.
        for (const char* key : {"id", "start", "updated"}) {
            if (only_id && std::string_view(key) != "id") continue;
            const auto found = value.find(key);
            if (found == value.end() || found->is_null()) {
                return Failure{undecodable_body(std::string("missing field `") + key + "`")};
            }
        }
        event.id = value.at("id").get<std::string>();
        // Must return before the reads below: `start` and `updated` were not checked for this
        // item, and at() throws on a missing key.
        if (only_id) return event;
        event.summary = optional_string(value, "summary");
        event.start = read_date_time(value.at("start"));
        if (const auto end = value.find("end"); end != value.end() && !end->is_null()) event.end = read_date_time(*end);
        event.updated = value.at("updated").get<std::string>();
        if (const auto reminders = value.find("reminders"); reminders != value.end() && reminders->is_object()) {
            RawReminders read;
            const auto use_default = reminders->find("useDefault");
            // A missing or non-boolean `useDefault` reads as false here, unlike the true that a
            // fresh RawReminders starts with.
            read.use_default = use_default != reminders->end() && use_default->is_boolean() && use_default->get<bool>();
            if (const auto overrides = reminders->find("overrides"); overrides != reminders->end())
                read.overrides = read_reminder_list(*overrides);
            event.reminders = std::move(read);
        }
        return event;
    } catch (const json::exception& error) {
        return Failure{undecodable_body(documents::reader_message(error))};
    }
}

std::optional<SyncedEvent> to_synced_event(const RawEvent& event) {
    SyncedEvent synced;
    synced.id = event.id;
    synced.text = event.summary.value_or("");
    synced.updated = event.updated;
    if (event.reminders) {
        // The outer optional is set in both cases; the inner one is empty for the calendar's
        // defaults. An event with its own list but no popups gives an empty vector instead.
        synced.reminders = event.reminders->use_default ? std::optional<std::vector<int>>()
                                                        : std::optional(popup_minutes(event.reminders->overrides));
    }

    // A start with both members is treated as all-day, since `date` is tested first.
    if (event.start.date) {
        synced.all_day = true;
        synced.date = *event.start.date;
        // Stands as the end when Google's end is missing or cannot be read, making a one-day
        // event.
        synced.end_date = synced.date;
        // Google's all-day end is the day after the last one.
        if (event.end && event.end->date) {
            const DateParse end = parse_iso_date(*event.end->date);
            if (end.date) {
                // An end of 2024-05-04 gives a last day of 2024-05-03.
                if (auto last = shifted(*end.date, -1)) synced.end_date = format_date(*last);
            }
        }
        return synced;
    }

    if (!event.start.date_time) return std::nullopt;
    const auto start = parse_rfc3339(*event.start.date_time);
    if (!start) return std::nullopt;
    synced.date = start->date;
    synced.start_time = start->time;
    // Without a readable end the event ends on its start day and `end_time` stays empty.
    synced.end_date = synced.date;
    if (event.end && event.end->date_time) {
        if (const auto end = parse_rfc3339(*event.end->date_time)) {
            synced.end_date = end->date;
            synced.end_time = end->time;
        }
    }
    return synced;
}

ordered_json to_json(const SyncedEvent& event) {
    ordered_json out;
    out["id"] = event.id;
    out["text"] = event.text;
    out["date"] = event.date;
    out["endDate"] = event.end_date;
    out["allDay"] = event.all_day;
    out["startTime"] = nullable(event.start_time);
    out["endTime"] = nullable(event.end_time);
    out["updated"] = event.updated;
    // Three outcomes: no member when Google sent no reminders, null for the calendar's defaults,
    // otherwise the array of minutes.
    if (event.reminders) out["reminders"] = *event.reminders ? ordered_json(**event.reminders) : ordered_json(nullptr);
    return out;
}

ordered_json reminders_body(const std::vector<int>& minutes, const std::optional<RawReminders>& current) {
    ordered_json overrides = ordered_json::array();
    // `minutes` is written as given, with no sorting or removal of repeats.
    for (const int minute : minutes) overrides.push_back(ordered_json{{"method", "popup"}, {"minutes", minute}});
    // Google's own list holds the other kinds only while the event does not use the defaults.
    if (current && !current->use_default) {
        for (const RawReminder& reminder : current->overrides) {
            if (reminder.method != "popup")
                overrides.push_back(ordered_json{{"method", reminder.method}, {"minutes", reminder.minutes}});
        }
    }
    // The event leaves the calendar's defaults even when the list is empty, so empty `minutes`
    // means no popups rather than the default ones.
    return ordered_json{{"useDefault", false}, {"overrides", std::move(overrides)}};
}

bool popups_match(const std::optional<RawReminders>& current, const std::vector<int>& minutes) {
    // An event on the defaults never matches, even if those defaults have the same minutes,
    // because the match is about its own list.
    if (!current || current->use_default) return false;
    std::vector<int> wanted = minutes;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // popup_minutes sorts and removes repeats too, so {30, 10, 10} matches popups at 10 and 30.
    // Other kinds of reminder are passed over.
    return popup_minutes(current->overrides) == wanted;
}

Result<ordered_json> to_write_body(const EventInput& input, BodyUse use) {
    ordered_json body;
    body["summary"] = input.text;
    // A new event has no other reminders to keep; a patch sets them apart (see update_event).
    if (use == BodyUse::create && input.reminders) body["reminders"] = reminders_body(*input.reminders, std::nullopt);
    if (input.all_day) {
        const DateParse last = parse_iso_date(input.end_date);
        if (!last.date) return Failure{"잘못된 날짜 형식(" + input.end_date + "): " + last.reason};
        // The page's inclusive last day becomes Google's exclusive end: 2024-05-03 is sent as
        // 2024-05-04. After 9999-12-31 there is no day to send, hence the failure below.
        const auto end = shifted(*last.date, 1);
        if (!end) return Failure{"날짜 계산 범위를 벗어났습니다"};
        body["start"] = ordered_json{{"date", input.start_date}};
        body["end"] = ordered_json{{"date", format_date(*end)}};
        // A patch merges into the stored times: the timed member must go, or an event
        // switched to all-day keeps both.
        if (use == BodyUse::patch) {
            for (const char* edge : {"start", "end"}) {
                body[edge]["dateTime"] = nullptr;
                body[edge]["timeZone"] = nullptr;
            }
        }
        return body;
    }
    // Needed only for timed events, so these checks come after the all-day branch has returned.
    // The first missing value decides the message.
    if (!input.start_time) return Failure{"시작 시간이 필요합니다"};
    if (!input.end_time) return Failure{"종료 시간이 필요합니다"};
    if (!input.time_zone) return Failure{"시간대가 필요합니다"};
    // "2024-05-01" and "09:30" become "2024-05-01T09:30:00". The text has no offset, so `timeZone`
    // is what fixes the moment.
    body["start"] =
        ordered_json{{"dateTime", input.start_date + "T" + *input.start_time + ":00"}, {"timeZone", *input.time_zone}};
    body["end"] =
        ordered_json{{"dateTime", input.end_date + "T" + *input.end_time + ":00"}, {"timeZone", *input.time_zone}};
    // The reverse of the all-day case: a stored `date` is cleared when the event becomes timed.
    if (use == BodyUse::patch) {
        body["start"]["date"] = nullptr;
        body["end"]["date"] = nullptr;
    }
    return body;
}

Result<ordered_json> read_calendar(const json& entry) {
    try {
        // Only the key's presence is tested; a null or non-string `id` throws at get below and
        // ends as a failure too.
        if (!entry.is_object() || !entry.contains("id")) return Failure{undecodable_body("missing field `id`")};
        const auto text = [&](const char* key) { return optional_string(entry, key).value_or(""); };
        // Missing and null count as false, while a value that is not a boolean throws and fails
        // the whole entry.
        const auto flag = [&](const char* key) {
            const auto found = entry.find(key);
            return found != entry.end() && !found->is_null() && found->get<bool>();
        };
        ordered_json calendar;
        calendar["id"] = entry.at("id").get<std::string>();
        calendar["summary"] = text("summary");
        calendar["primary"] = flag("primary");
        calendar["selected"] = flag("selected");
        calendar["backgroundColor"] = text("backgroundColor");
        calendar["accessRole"] = text("accessRole");
        const auto defaults = entry.find("defaultReminders");
        // Without default reminders the page gets an empty array, not null.
        calendar["defaultReminders"] =
            popup_minutes(defaults == entry.end() ? std::vector<RawReminder>() : read_reminder_list(*defaults));
        return calendar;
    } catch (const json::exception& error) {
        return Failure{undecodable_body(documents::reader_message(error))};
    }
}

}  // namespace daystack::google
