/*
 * Carries out the calendar window's operations against the Google Calendar API: listing calendars,
 * pulling events, and creating, changing or deleting one. Each operation first gets a token from
 * valid_access_token, which may renew it, then builds its URL, sends through an HttpClient with
 * the context's retry policy and deadline, and turns the answer into ordered JSON or a Failure
 * with Google's text. Nothing is kept between calls: the sync token goes back to the caller, who
 * passes it in with the next pull.
 */
#include "google_calendar/calendar_client.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "documents/document_store.h"
#include "google_auth/oauth.h"
#include "google_calendar/encoding.h"
#include "google_calendar/http_client.h"
#include "google_calendar/url.h"

namespace daystack::google {

using nlohmann::json;

namespace {

// Without an event id the URL names the calendar's whole collection, for listing and creating;
// with one it names a single event. Each id is encoded by itself, so that a reserved character in
// it, such as a slash, does not split the path.
Result<std::string> events_url(const GoogleContext& context, const std::string& calendar_id,
                               const std::optional<std::string>& event_id = std::nullopt,
                               const std::string& query = {}) {
    std::vector<std::string> segments{"calendar", "v3", "calendars", encode_path_segment(calendar_id), "events"};
    if (event_id) segments.push_back(encode_path_segment(*event_id));
    return url_with_path(context.settings.calendar_base, segments, query);
}

// Turns the parser's exception into a Failure. It accepts any JSON value, so callers that need an
// object still have to check for one.
Result<json> parse_body(const std::string& body) {
    try {
        return json::parse(body);
    } catch (const json::exception& error) {
        return Failure{undecodable_body(documents::reader_message(error))};
    }
}

// The answer to a create or update, as the page's event.
Result<ordered_json> synced_answer(const std::string& body) {
    auto answer = parse_body(body);
    if (!answer) return answer.failure();
    auto event = read_raw_event(answer.value());
    if (!event) return event.failure();
    const auto synced = to_synced_event(event.value());
    // An event that cannot be shown is an error here, because the caller waits for the one it has
    // just written; sync_events leaves such events out instead.
    if (!synced) return Failure{"Google 응답을 해석할 수 없습니다"};
    return to_json(*synced);
}

ordered_json sync_result(ordered_json events, ordered_json deleted, const std::optional<std::string>& next_sync_token,
                         bool token_invalid) {
    ordered_json result;
    result["events"] = std::move(events);
    result["deletedEventIds"] = std::move(deleted);
    // The member is present even without a token, as null, so the result has the same four members
    // in every case.
    result["nextSyncToken"] = next_sync_token ? ordered_json(*next_sync_token) : ordered_json(nullptr);
    result["tokenInvalid"] = token_invalid;
    return result;
}

}  // namespace

Result<ordered_json> list_calendars(const GoogleContext& context) {
    auto token = valid_access_token(context);
    if (!token) return token.failure();
    auto url = url_with_path(context.settings.calendar_base, {"calendar", "v3", "users", "me", "calendarList"});
    if (!url) return url.failure();
    HttpClient client(context.retry, context.deadline);
    auto response = client.get(url.value(), token.value());
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"캘린더 목록 조회 실패: " + response.value().body};
    auto answer = parse_body(response.value().body);
    if (!answer) return answer.failure();

    ordered_json calendars = ordered_json::array();
    const json& list = answer.value();
    // find() on a value that is not an object finds nothing, so without this check an answer of
    // the wrong shape would pass for an empty list.
    if (!list.is_object()) return Failure{undecodable_body("calendar list must be an object")};
    const auto items = list.find("items");
    // No items at all means no calendars, which is a valid answer and not a failure.
    if (items == list.end() || items->is_null()) return calendars;
    if (!items->is_array()) return Failure{undecodable_body("items must be an array")};
    for (const json& entry : *items) {
        auto calendar = read_calendar(entry);
        // One unreadable entry fails the whole list, so the caller does not take a partial list
        // for a complete one.
        if (!calendar) return calendar.failure();
        calendars.push_back(std::move(calendar).value());
    }
    return calendars;
}

// Pulls either the changes since a sync token or the events of a time range, following the pages
// until the last. Results are returned only when all pages are read; a failure on the third page
// also drops what the first two gave.
Result<ordered_json> sync_events(const GoogleContext& context, const SyncRequest& request) {
    auto token = valid_access_token(context);
    if (!token) return token.failure();

    FormPairs query{{"singleEvents", "true"}, {"maxResults", std::to_string(events_page_size)}};
    // A sync token takes precedence and the time range is then left out, since Google does not
    // accept the two together. Deleted events are asked for because a pull of changes has to tell
    // the caller what to remove.
    if (request.sync_token) {
        query.emplace_back("syncToken", *request.sync_token);
        // The range is used only when both ends are given; a single one is ignored.
        query.emplace_back("showDeleted", "true");
    } else if (request.time_min && request.time_max) {
        query.emplace_back("timeMin", *request.time_min);
        query.emplace_back("timeMax", *request.time_max);
    }
    // Google expects the same parameters for each page, so this text is built once and only the
    // page token is added to it: the second request is the first one plus "&pageToken=...".
    const std::string first_query = form_encode_pairs(query);

    HttpClient client(context.retry, context.deadline);
    ordered_json events = ordered_json::array();
    ordered_json deleted = ordered_json::array();
    std::optional<std::string> page_token;
    for (;;) {
        std::string page_query = first_query;
        if (page_token) page_query += "&" + form_encode_pairs({{"pageToken", *page_token}});
        auto url = events_url(context, request.calendar_id, std::nullopt, page_query);
        if (!url) return url.failure();
        auto response = client.get(url.value(), token.value());
        if (!response) return response.failure();
        // Google has forgotten the sync token (or the listing expired): the caller starts
        // over with a full pull, so nothing of the earlier pages is kept.
        if (response.value().status == 410) return sync_result(ordered_json::array(), ordered_json::array(), {}, true);
        if (!response.value().succeeded()) return Failure{"일정 동기화 조회 실패: " + response.value().body};

        auto page = parse_body(response.value().body);
        if (!page) return page.failure();
        const json& body = page.value();
        if (!body.is_object()) return Failure{undecodable_body("event page must be an object")};
        if (const auto items = body.find("items"); items != body.end() && !items->is_null()) {
            if (!items->is_array()) return Failure{undecodable_body("items must be an array")};
            for (const json& item : *items) {
                auto event = read_raw_event(item, true);
                if (!event) return event.failure();
                // A cancelled event is reported by its id alone, and is tested first so that it
                // does not reach the conversion. An event the conversion yields nothing for is
                // skipped without failing the pull.
                if (event.value().cancelled()) {
                    deleted.push_back(event.value().id);
                } else if (auto synced = to_synced_event(event.value())) {
                    events.push_back(to_json(*synced));
                }
            }
        }
        // Covers the two get() calls below, which throw when a token is present but is not a
        // string.
        try {
            const auto next_page = body.find("nextPageToken");
            // A page token means more is to come, so the loop goes on. The sync token is read only
            // from the page without one, since Google sends it with the last page.
            if (next_page != body.end() && !next_page->is_null()) {
                page_token = next_page->get<std::string>();
                continue;
            }
            const auto next_sync = body.find("nextSyncToken");
            std::optional<std::string> next_sync_token;
            if (next_sync != body.end() && !next_sync->is_null()) next_sync_token = next_sync->get<std::string>();
            return sync_result(std::move(events), std::move(deleted), next_sync_token, false);
        } catch (const json::exception& error) {
            return Failure{undecodable_body(documents::reader_message(error))};
        }
    }
}

// Creates an event in one of two ways: without an id Google chooses one, and with an id a repeated
// creation can be recognised. In the second case an id that is already taken is answered with the
// event found under it, unless that event is cancelled.
Result<ordered_json> create_event(const GoogleContext& context, const std::string& calendar_id, const EventInput& input,
                                  const std::optional<std::string>& event_id) {
    // Checked before the token is fetched, so an unusable id costs no request.
    if (event_id && !is_client_event_id(*event_id)) return Failure{"잘못된 일정 ID입니다: " + *event_id};
    auto token = valid_access_token(context);
    if (!token) return token.failure();
    auto body = to_write_body(input);
    if (!body) return body.failure();
    auto url = events_url(context, calendar_id);
    if (!url) return url.failure();
    HttpClient client(context.retry, context.deadline);
    if (!event_id) {
        // No look-up is passed here: without an id of its own the event could not be found again.
        auto response = client.send_json("POST", url.value(), token.value(), body.value().dump());
        if (!response) return response.failure();
        if (!response.value().succeeded()) return Failure{"일정 생성 실패: " + response.value().body};
        return synced_answer(response.value().body);
    }

    // The event carries the id the app chose, so a creation whose answer was lost is found
    // by that id instead of being made twice.
    ordered_json with_id = body.value();
    with_id["id"] = *event_id;
    auto event_url = events_url(context, calendar_id, *event_id);
    if (!event_url) return event_url.failure();
    // Asks once for the event under the chosen id. A failed request and an unsuccessful status
    // both give nothing, so a result always holds a successful answer. It serves send_json as well
    // as the conflict case below.
    const auto look_up = [&](HttpClient& client) -> std::optional<HttpResponse> {
        auto found = client.get_once(event_url.value(), token.value());
        if (found && found.value().succeeded()) return found.value();
        return std::nullopt;
    };
    auto response = client.send_json("POST", url.value(), token.value(), with_id.dump(), look_up);
    if (!response) return response.failure();
    if (response.value().status == 409) {
        // The id is taken: by this creation's earlier try (done), or by an event Google has
        // since deleted, which cannot be brought back under it.
        auto existing = look_up(client);
        // When the event cannot be fetched, the text of the conflict itself is reported, as it is
        // the answer to what the caller asked for.
        if (!existing) return Failure{"일정 생성 실패: " + response.value().body};
        auto answer = parse_body(existing->body);
        // value() throws on anything but an object, hence the test before it. An answer that did
        // not parse falls through to synced_answer, which reports it.
        if (answer && answer.value().is_object() && answer.value().value("status", "") == "cancelled")
            return Failure{"일정 생성 실패(삭제된 일정의 ID): " + response.value().body};
        return synced_answer(existing->body);
    }
    if (!response.value().succeeded()) return Failure{"일정 생성 실패: " + response.value().body};
    return synced_answer(response.value().body);
}

// Sends the change as a patch, and a second patch only when reminders were given and the popups in
// the first answer differ from them. The event returned comes from the last answer received, so it
// shows the state after both.
Result<ordered_json> update_event(const GoogleContext& context, const std::string& calendar_id,
                                  const std::string& event_id, const EventInput& input) {
    auto token = valid_access_token(context);
    if (!token) return token.failure();
    auto body = to_write_body(input, BodyUse::patch);
    if (!body) return body.failure();
    auto url = events_url(context, calendar_id, event_id);
    if (!url) return url.failure();
    HttpClient client(context.retry, context.deadline);
    auto response = client.send_json("PATCH", url.value(), token.value(), body.value().dump());
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"일정 수정 실패: " + response.value().body};
    // Without reminders in the input there is nothing to compare, and the first answer is final.
    if (!input.reminders) return synced_answer(response.value().body);
    // Google's list of reminders is replaced whole by a patch: the answer tells which other
    // reminders (e-mail) the event has, and they go back with the new popup ones. Most
    // patches leave the reminders as they were and need no second request.
    auto answer = parse_body(response.value().body);
    if (!answer) return answer.failure();
    auto event = read_raw_event(answer.value());
    if (!event) return event.failure();
    if (popups_match(event.value().reminders, *input.reminders)) return synced_answer(response.value().body);
    const ordered_json reminders{{"reminders", reminders_body(*input.reminders, event.value().reminders)}};
    // Goes to the same event and carries the reminders alone, as the other fields were written by
    // the first patch.
    response = client.send_json("PATCH", url.value(), token.value(), reminders.dump());
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"일정 수정 실패: " + response.value().body};
    return synced_answer(response.value().body);
}

// Google allows ids of 5 to 1024 characters from a to v and 0 to 9. "abc12" passes; "abcd" is too
// short, "event-1" has a hyphen and "wxyz1" has letters beyond v. Capitals are refused too.
bool is_client_event_id(std::string_view id) {
    return id.size() >= 5 && id.size() <= 1024 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'v') || (c >= '0' && c <= '9'); });
}

Result<void> delete_event(const GoogleContext& context, const std::string& calendar_id, const std::string& event_id) {
    auto token = valid_access_token(context);
    if (!token) return token.failure();
    auto url = events_url(context, calendar_id, event_id);
    if (!url) return url.failure();
    HttpClient client(context.retry, context.deadline);
    auto response = client.remove(url.value(), token.value());
    if (!response) return response.failure();
    const long status = response.value().status;
    // An event that is not found or already gone is what the caller wanted, so a deletion repeated
    // after a lost answer succeeds as well.
    if (response.value().succeeded() || status == 404 || status == 410) return {};
    return Failure{"일정 삭제 실패: " + response.value().body};
}

}  // namespace daystack::google
