/*
 * Drives the Google commands through the command registry, with JSON arguments in and a JSON
 * result or error text out, while a fake Google answers over HTTP. Tests seed the fake's calendars
 * or queue faults, dispatch a command, then check both the reply and the recorded requests. The
 * registry runs background work on the calling thread, so a reply is there as soon as dispatch
 * returns. Calendar calls need a stored account, hence connect() at the start of those tests.
 * Exact query pairs, paths and bodies are compared, so a change in parameter order counts as a
 * change in behaviour.
 */
#include <memory>

#include "commands/command_registry.h"
#include "commands/google_commands.h"
#include "google_fixture.h"

using namespace daystack::commands;
using daystack::Failure;
using daystack::Result;
using daystack::fake::Fault;
using daystack::fake::google_error_body;

namespace {

// An event from 09:00 to 10:00 at offset +09:00 on the given date; the expected startTime of
// "09:00" comes from here.
json timed_body(const std::string& summary, const std::string& date) {
    return {{"summary", summary},
            {"start", {{"dateTime", date + "T09:00:00+09:00"}}},
            {"end", {{"dateTime", date + "T10:00:00+09:00"}}}};
}

}  // namespace

// The commands as the page sends them, answered by the fake Google.
class CalendarCommands : public GoogleFixture {
protected:
    void SetUp() override {
        // The base class has to run first, because the commands are registered with the context.
        GoogleFixture::SetUp();
        add_google_commands(registry, context, std::make_shared<daystack::google::PendingAuth>());
    }

    // Sends the arguments as text, as dispatch expects, and collects the replies. Exactly one is
    // required: a second would be a double answer, and with none a failure is returned instead of
    // reading the front of an empty vector.
    Result<json> call(const std::string& name, const json& args) {
        std::vector<Result<json>> replies;
        registry.dispatch(name, args.dump(), [&](Result<json> reply) { replies.push_back(std::move(reply)); });
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Result<json>(Failure{"no reply"}) : replies.front();
    }

    // For calls that should succeed. A failure is recorded with its message and a null value is
    // returned.
    json sync(const json& args) {
        auto result = call("google_sync_events", args);
        EXPECT_TRUE(result.ok()) << result.error();
        return result.ok() ? result.value() : json();
    }

    std::vector<daystack::fake::RecordedRequest> calendar_requests() {
        std::vector<daystack::fake::RecordedRequest> found;
        for (auto& request : google.requests()) {
            // Leaves out token and account requests, so counts refer to the Calendar API alone.
            // Moving elements out is fine as long as requests() hands out a copy of the log; tests
            // call this helper repeatedly and expect the same content.
            if (request.path.rfind("/calendar/", 0) == 0) found.push_back(std::move(request));
        }
        return found;
    }

    // Background commands run at once, on the calling thread.
    CommandRegistry registry{[](std::function<void()> work) { work(); }};
};

TEST_F(CalendarCommands, tenCommandsAreInTheTable) {
    for (const char* name :
         {"google_build_auth_url", "google_complete_connect", "google_get_valid_access_token", "google_disconnect",
          "google_get_user_email", "google_list_calendars", "google_sync_events", "google_create_event",
          "google_update_event", "google_delete_event"}) {
        SCOPED_TRACE(name);
        auto reply = call(name, json::object());
        if (!reply.ok()) {
            // With empty arguments a command may well fail. The "not found" text is the one answer
            // that shows its name is not registered.
            EXPECT_EQ(reply.error().find("not found"), std::string::npos) << reply.error();
        }
    }
}

TEST_F(CalendarCommands, invalidArgumentsStopBeforeAnyRequest) {
    // With an account connected, the arguments are what is left to stop these calls.
    connect();
    struct Case {
        const char* command;
        json args;
        const char* message_start;
    };
    // The cases cover a wrong type, a port above 65535, a missing key and a missing field inside
    // `input`. In the update case `input` is incomplete as well, yet the missing googleEventId is
    // what gets reported. Each message names both the argument and the command.
    const Case cases[] = {
        {"google_build_auth_url", {{"port", "8080"}}, "invalid args `port` for command `google_build_auth_url`: "},
        {"google_build_auth_url", {{"port", 70000}}, "invalid args `port` for command `google_build_auth_url`: "},
        {"google_complete_connect",
         {{"redirectUrl", "http://127.0.0.1:1/?code=a"}},
         "invalid args `port` for command `google_complete_connect`: command google_complete_connect missing required "
         "key port"},
        {"google_create_event",
         {{"calendarId", "primary"}, {"input", {{"text", "x"}, {"allDay", true}, {"startDate", "2024-01-01"}}}},
         "invalid args `input` for command `google_create_event`: missing field `endDate`"},
        {"google_update_event",
         {{"calendarId", "primary"}, {"input", {{"text", "x"}}}},
         "invalid args `googleEventId` for command `google_update_event`: "},
        {"google_sync_events", {{"calendarId", 3}}, "invalid args `calendarId` for command `google_sync_events`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().rfind(c.message_start, 0), 0u) << reply.error();
    }
    EXPECT_TRUE(google.requests().empty());
}

TEST_F(CalendarCommands, listCalendarsFillsDefaults) {
    connect();
    // Leaves out primary, selected and backgroundColor, which the reply must fill with false,
    // false and an empty string. The default reminder is reduced to its minutes, [15].
    google.add_calendar({{"id", "team@group.calendar.google.com"},
                         {"summary", "팀"},
                         {"accessRole", "reader"},
                         {"defaultReminders", {{{"method", "popup"}, {"minutes", 15}}}}});
    auto reply = call("google_list_calendars", json::object());
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), json::parse(R"([
        {"id":"user@example.com","summary":"user@example.com","primary":true,"selected":true,
         "backgroundColor":"#9fe1e7","accessRole":"owner","defaultReminders":[]},
        {"id":"team@group.calendar.google.com","summary":"팀","primary":false,"selected":false,
         "backgroundColor":"","accessRole":"reader","defaultReminders":[15]}])"));
    const auto requests = calendar_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/calendar/v3/users/me/calendarList");
    EXPECT_TRUE(requests[0].query.empty());
}

TEST_F(CalendarCommands, fullPullOverThreePages) {
    connect();
    std::vector<json> bodies;
    // 600 events at 250 per page make three requests: 250, 250 and 100. The numbered titles let
    // the checks below see that order holds across the page borders.
    for (int i = 0; i < 600; ++i) bodies.push_back(timed_body("일정 " + std::to_string(i), "2024-05-01"));
    google.seed_events("primary", bodies);

    const json result =
        sync({{"calendarId", "primary"}, {"timeMin", "2024-04-01T00:00:00Z"}, {"timeMax", "2024-06-01T00:00:00Z"}});
    ASSERT_EQ(result["events"].size(), 600u);
    EXPECT_EQ(result["events"][0]["text"], "일정 0");
    EXPECT_EQ(result["events"][599]["text"], "일정 599");
    EXPECT_EQ(result["events"][0]["startTime"], "09:00");
    EXPECT_TRUE(result["nextSyncToken"].is_string());
    EXPECT_EQ(result["tokenInvalid"], false);

    const auto requests = calendar_requests();
    ASSERT_EQ(requests.size(), 3u);
    const daystack::fake::Pairs first{{"singleEvents", "true"},
                                      {"maxResults", "250"},
                                      {"timeMin", "2024-04-01T00:00:00Z"},
                                      {"timeMax", "2024-06-01T00:00:00Z"}};
    EXPECT_EQ(requests[0].query, first);
    // The later pages repeat the four parameters of the first and add pageToken at the end, which
    // makes five.
    for (int page : {1, 2}) {
        ASSERT_EQ(requests[page].query.size(), 5u);
        EXPECT_EQ(requests[page].query.back().first, "pageToken");
    }
    // One access token serves the whole pull.
    for (const auto& request : requests) EXPECT_EQ(request.authorization, requests[0].authorization);
}

TEST_F(CalendarCommands, queryShapes) {
    connect();
    struct Case {
        json args;
        daystack::fake::Pairs query;
    };
    // A window needs both ends: with timeMin given and timeMax null, neither is sent and the query
    // equals the one without a window.
    const Case cases[] = {
        {{{"calendarId", "primary"}}, {{"singleEvents", "true"}, {"maxResults", "250"}}},
        {{{"calendarId", "primary"}, {"timeMin", "2024-04-01T00:00:00Z"}, {"timeMax", nullptr}},
         {{"singleEvents", "true"}, {"maxResults", "250"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // Removes the previous case's request, since exactly one is expected per case.
        google.clear_requests();
        sync(c.args);
        ASSERT_EQ(calendar_requests().size(), 1u);
        EXPECT_EQ(calendar_requests()[0].query, c.query);
    }
    // A sync token wins over the window.
    const std::string token = sync({{"calendarId", "primary"}})["nextSyncToken"];
    google.clear_requests();
    sync({{"calendarId", "primary"},
          {"syncToken", token},
          {"timeMin", "2024-04-01T00:00:00Z"},
          {"timeMax", "2024-06-01T00:00:00Z"}});
    // The time window is left out completely when a sync token is given, and showDeleted is added
    // so that deletions since the token are reported.
    const daystack::fake::Pairs incremental{
        {"singleEvents", "true"}, {"maxResults", "250"}, {"syncToken", token}, {"showDeleted", "true"}};
    EXPECT_EQ(calendar_requests().at(0).query, incremental);
}

TEST_F(CalendarCommands, incrementalPullReportsChangesAndDeletions) {
    connect();
    const json kept = google.seed_event("primary", timed_body("유지", "2024-05-01"));
    const json removed = google.seed_event("primary", timed_body("삭제", "2024-05-02"));
    // Taken after both events exist, so neither counts as new in the next pull.
    const std::string token = sync({{"calendarId", "primary"}})["nextSyncToken"];

    ASSERT_TRUE(call("google_delete_event", {{"calendarId", "primary"}, {"googleEventId", removed["id"]}}).ok());
    // An all-day end date is exclusive at Google and inclusive in the reply: an end of 2024-05-05
    // comes back as endDate 2024-05-04. Start and end times are null for such an event.
    const json added = google.seed_event(
        "primary", {{"summary", "종일"}, {"start", {{"date", "2024-05-03"}}}, {"end", {{"date", "2024-05-05"}}}});

    const json result = sync({{"calendarId", "primary"}, {"syncToken", token}});
    EXPECT_EQ(result["deletedEventIds"], json::array({removed["id"]}));
    ASSERT_EQ(result["events"].size(), 1u) << "only what changed since the token";
    EXPECT_EQ(
        result["events"][0],
        json::parse(R"({"id":")" + added["id"].get<std::string>() +
                    R"(","text":"종일","date":"2024-05-03","endDate":"2024-05-04","allDay":true,"reminders":null,)"
                    R"("startTime":null,"endTime":null,"updated":")" +
                    added["updated"].get<std::string>() + "\"}"));
    (void)kept;

    // An expired token is not a failed command. The reply succeeds with tokenInvalid set and
    // nothing else in it, which tells the caller to start over with a full pull.
    google.expire_sync_tokens();
    const json invalid = sync({{"calendarId", "primary"}, {"syncToken", result["nextSyncToken"]}});
    EXPECT_EQ(invalid, json::parse(R"({"events":[],"deletedEventIds":[],"nextSyncToken":null,"tokenInvalid":true})"));
}

TEST_F(CalendarCommands, pageItemsAreFoldedInOrder) {
    connect();
    // A page as Google may send it: a deleted item with only its id and status, an item
    // without a usable start, and a normal one.
    google.fail_next(Fault::answer("/calendar/v3/calendars/", 200, R"({
        "items": [
          {"id": "gone", "status": "cancelled"},
          {"id": "odd", "start": {}, "updated": "u1"},
          {"id": "ok", "status": "confirmed", "start": {"date": "2024-01-01"}, "end": {"date": "2024-01-02"}, "updated": "u2"}
        ],
        "nextSyncToken": "s1"})"));
    const json result = sync({{"calendarId", "primary"}});
    // The deleted item has no `updated` or start, so its status must be looked at before those
    // fields are required. The item with an empty start is left out of both lists without failing
    // the page.
    EXPECT_EQ(result["deletedEventIds"], json::array({"gone"}));
    ASSERT_EQ(result["events"].size(), 1u);
    EXPECT_EQ(result["events"][0]["id"], "ok");
    EXPECT_EQ(result["nextSyncToken"], "s1");
}

TEST_F(CalendarCommands, tokenOnlyFromTheLastPage_and410AnywhereInvalidates) {
    connect();
    // Builds a page with one event; a null pointer leaves that token out of the body altogether.
    const auto page = [](const char* id, const char* next_page, const char* next_sync) {
        json body{{"items", json::array({{{"id", id}, {"start", {{"date", "2024-01-01"}}}, {"updated", "u"}}})}};
        if (next_page != nullptr) body["nextPageToken"] = next_page;
        if (next_sync != nullptr) body["nextSyncToken"] = next_sync;
        return body.dump();
    };
    const std::string prefix = "/calendar/v3/calendars/";
    // Queued answers are used up in order, one per matching request. The first page carries both
    // kinds of token, to show that its sync token does not end up in the result.
    google.fail_next(Fault::answer(prefix, 200, page("a", "p2", "ignored")));
    google.fail_next(Fault::answer(prefix, 200, page("b", "p3", nullptr)));
    google.fail_next(Fault::answer(prefix, 200, page("c", nullptr, "final")));
    json result = sync({{"calendarId", "primary"}, {"syncToken", "t0"}});
    EXPECT_EQ(result["nextSyncToken"], "final");
    ASSERT_EQ(result["events"].size(), 3u);
    EXPECT_EQ(result["events"][2]["id"], "c");
    EXPECT_EQ(calendar_requests().back().query_value("pageToken"), "p3");

    // The 410 arrives on the second page of a pull that sent no sync token. It still invalidates
    // the result, and the event already read from the first page is dropped.
    google.fail_next(Fault::answer(prefix, 200, page("a", "p2", nullptr)));
    google.fail_next(Fault::answer(prefix, 410, google_error_body(410, "updatedMinTooLongAgo", "gone")));
    result = sync({{"calendarId", "primary"}});
    EXPECT_EQ(result, json::parse(R"({"events":[],"deletedEventIds":[],"nextSyncToken":null,"tokenInvalid":true})"));
}

TEST_F(CalendarCommands, idsAreOnePathSegmentEach) {
    connect();
    google.add_calendar({{"id", "team@group.calendar.google.com"}, {"accessRole", "owner"}});
    google.seed_event(
        "team@group.calendar.google.com",
        {{"id", "a/b 한"}, {"summary", "x"}, {"start", {{"date", "2024-01-01"}}}, {"end", {{"date", "2024-01-02"}}}});
    const json input{{"text", "바뀜"}, {"allDay", true}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}};
    auto updated =
        call("google_update_event",
             {{"calendarId", "team@group.calendar.google.com"}, {"googleEventId", "a/b 한"}, {"input", input}});
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated.value()["text"], "바뀜");
    // The slash in the event id must become %2F, or it would split the path into another segment.
    // The space becomes %20, not the '+' used in forms, the Korean letter its three UTF-8 bytes,
    // and '@' stays as it is.
    EXPECT_EQ(calendar_requests().back().path,
              "/calendar/v3/calendars/team@group.calendar.google.com/events/a%2Fb%20%ED%95%9C");
}

TEST_F(CalendarCommands, createAndUpdateRoundTrip) {
    connect();
    // Date and time are separate fields here; the request joins them and adds seconds, so
    // 2024-05-01 with 10:30 becomes 2024-05-01T10:30:00. The zone is sent beside it rather than as
    // an offset.
    const json timed{{"text", "회의"},          {"allDay", false},      {"startDate", "2024-05-01"},
                     {"endDate", "2024-05-01"}, {"startTime", "09:00"}, {"endTime", "10:30"},
                     {"timeZone", "Asia/Seoul"}};
    auto created = call("google_create_event", {{"calendarId", "primary"}, {"input", timed}});
    ASSERT_TRUE(created.ok()) << created.error();
    const json& event = created.value();
    EXPECT_EQ(event["date"], "2024-05-01");
    EXPECT_EQ(event["startTime"], "09:00");
    EXPECT_EQ(event["endTime"], "10:30");
    EXPECT_EQ(event["allDay"], false);
    // A copy, because the update further down adds more requests to the log.
    const auto post = calendar_requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.content_type, "application/json");
    EXPECT_EQ(post.body, R"({"summary":"회의","start":{"dateTime":"2024-05-01T09:00:00","timeZone":"Asia/Seoul"},)"
                         R"("end":{"dateTime":"2024-05-01T10:30:00","timeZone":"Asia/Seoul"}})");

    json moved = timed;
    moved["startTime"] = "13:00";
    moved["endTime"] = "14:00";
    moved["text"] = "회의 (변경)";
    auto updated =
        call("google_update_event", {{"calendarId", "primary"}, {"googleEventId", event["id"]}, {"input", moved}});
    ASSERT_TRUE(updated.ok()) << updated.error();
    EXPECT_EQ(updated.value()["id"], event["id"]);
    EXPECT_EQ(updated.value()["startTime"], "13:00");
    EXPECT_EQ(updated.value()["text"], "회의 (변경)");
    // PATCH changes the fields that are sent and leaves the rest of the event alone; a PUT would
    // replace it whole.
    EXPECT_EQ(calendar_requests().back().method, "PATCH");
}

TEST_F(CalendarCommands, remindersPatchOnlyWhenChangedAndKeepTheEmailOnes) {
    connect();
    // One popup and one email reminder. The commands deal in popup minutes, so the email one is
    // what a careless write would lose.
    const json event = google.seed_event(
        "primary",
        {{"summary", "x"},
         {"start", {{"date", "2024-01-01"}}},
         {"end", {{"date", "2024-01-02"}}},
         {"reminders",
          {{"useDefault", false},
           {"overrides", {{{"method", "popup"}, {"minutes", 10}}, {{"method", "email"}, {"minutes", 60}}}}}}});
    json input{
        {"text", "y"}, {"allDay", true}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}, {"reminders", {10}}};
    // Captures `input` by reference, so each call sends its present state, and clears the log
    // first, so the counts below are per call.
    const auto patch = [&] {
        google.clear_requests();
        return call("google_update_event",
                    {{"calendarId", "primary"}, {"googleEventId", event["id"]}, {"input", input}});
    };
    auto same = patch();
    ASSERT_TRUE(same.ok()) << same.error();
    // The popup minutes already equal [10]; the email reminder does not count as a difference.
    EXPECT_EQ(calendar_requests().size(), 1u) << "the reminders were already so";

    input["reminders"] = {30, 1440};
    auto changed = patch();
    ASSERT_TRUE(changed.ok()) << changed.error();
    EXPECT_EQ(changed.value()["reminders"].dump(), "[30,1440]");
    // Changed reminders cost one request more than unchanged ones.
    EXPECT_EQ(calendar_requests().size(), 2u);
    // The new popups replace the old popup, and the email entry is carried over behind them. The
    // reply above lists popup minutes alone, so 60 is absent there.
    EXPECT_EQ(google.event("primary", event["id"])["reminders"].dump(),
              R"({"overrides":[{"method":"popup","minutes":30},{"method":"popup","minutes":1440},)"
              R"({"method":"email","minutes":60}],"useDefault":false})");

    // Leaving the key out means "do not touch the reminders", which is different from sending a
    // list.
    input.erase("reminders");
    auto untouched = patch();
    ASSERT_TRUE(untouched.ok()) << untouched.error();
    EXPECT_EQ(untouched.value()["reminders"].dump(), "[30,1440]");

    // Negative minutes are refused as an argument error.
    input["reminders"] = {-1};
    EXPECT_NE(patch().error().find("invalid args"), std::string::npos);
}

TEST_F(CalendarCommands, timedInputWithoutZoneFailsBeforeTheCalendar) {
    const auto tokens = connect();
    // The record expires right now, so the command has to refresh first. That makes the order
    // visible: the token request goes out, then the missing zone ends the command before the
    // calendar is contacted.
    ASSERT_TRUE(daystack::google::save_google_auth(context.folders, {"old", tokens.refresh_token, now}).ok());
    const json input{
        {"text", "x"},          {"allDay", false},    {"startDate", "2024-05-01"}, {"endDate", "2024-05-01"},
        {"startTime", "09:00"}, {"endTime", "10:00"}, {"timeZone", nullptr}};
    auto reply = call("google_create_event", {{"calendarId", "primary"}, {"input", input}});
    EXPECT_EQ(reply.error(), "시간대가 필요합니다");
    ASSERT_EQ(google.requests().size(), 1u) << "only the token check";
    EXPECT_EQ(google.requests()[0].path, "/token");
}

TEST_F(CalendarCommands, deleteAcceptsAnEventAlreadyGone) {
    connect();
    const json event = google.seed_event("primary", timed_body("x", "2024-05-01"));
    for (int round = 0; round < 2; ++round) {  // 204, then 410 for the deleted event
        EXPECT_TRUE(call("google_delete_event", {{"calendarId", "primary"}, {"googleEventId", event["id"]}}).ok());
    }
    // An id the calendar has never had also counts as deleted, so repeating a deletion does no
    // harm.
    EXPECT_TRUE(call("google_delete_event", {{"calendarId", "primary"}, {"googleEventId", "never-there"}}).ok());
    // Each of the three calls did reach Google; success is decided from its answer, not from a
    // local record.
    EXPECT_EQ(calendar_requests().size(), 3u);
    EXPECT_EQ(calendar_requests().back().method, "DELETE");
    EXPECT_TRUE(calendar_requests().back().body.empty());
}

TEST_F(CalendarCommands, failingStatusesCarryGooglesBody) {
    connect();
    const json input{{"text", "x"}, {"allDay", true}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}};
    const std::string body =
        google_error_body(403, "SCOPE_INSUFFICIENT", "Request had insufficient authentication scopes.");
    struct Case {
        const char* command;
        json args;
        const char* prefix;
    };
    // Each command has its own prefix, followed by the response body unchanged. The event "e" need
    // not exist, since the queued fault answers in place of the calendar.
    const Case cases[] = {
        {"google_list_calendars", json::object(), "캘린더 목록 조회 실패: "},
        {"google_sync_events", {{"calendarId", "primary"}}, "일정 동기화 조회 실패: "},
        {"google_create_event", {{"calendarId", "primary"}, {"input", input}}, "일정 생성 실패: "},
        {"google_update_event",
         {{"calendarId", "primary"}, {"googleEventId", "e"}, {"input", input}},
         "일정 수정 실패: "},
        {"google_delete_event", {{"calendarId", "primary"}, {"googleEventId", "e"}}, "일정 삭제 실패: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        google.fail_next(Fault::answer("/calendar/", 403, body));
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.prefix + body);
    }
    // An empty failure body still fails with the prefix.
    google.fail_next(Fault::answer("/calendar/", 500, " "));
    // The body sent here is a single space, hence two at the end: one from the prefix and one from
    // the body.
    EXPECT_EQ(call("google_list_calendars", json::object()).error(), "캘린더 목록 조회 실패:  ");
}

TEST_F(CalendarCommands, transportAndBodyFailures) {
    connect();
    struct Case {
        const char* name;
        Fault fault;
        const char* command;
        json args;
        const char* message_part;
    };
    const json input{{"text", "x"}, {"allDay", true}, {"startDate", "2024-01-01"}, {"endDate", "2024-01-01"}};
    // Unlike an item without a start, which a sync passes over, an item without `updated` fails
    // the whole pull. A created event without a usable start is an error too, because there is a
    // single event to return and nothing to skip to.
    const Case cases[] = {
        {"dropped page",
         Fault::dropped("/calendar/"),
         "google_sync_events",
         {{"calendarId", "primary"}},
         "transfer closed"},
        {"malformed list", Fault::malformed_body("/calendar/"), "google_list_calendars", json::object(),
         "error decoding response body: "},
        {"item without updated",
         Fault::answer("/calendar/", 200, R"({"items":[{"id":"a","start":{"date":"2024-01-01"}}]})"),
         "google_sync_events",
         {{"calendarId", "primary"}},
         "missing field `updated`"},
        {"created without start",
         Fault::answer("/calendar/", 200, R"({"id":"a","start":{},"updated":"u"})"),
         "google_create_event",
         {{"calendarId", "primary"}, {"input", input}},
         "Google 응답을 해석할 수 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault is used up by one request, so each case queues its own just before the call.
        google.fail_next(c.fault);
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_NE(reply.error().find(c.message_part), std::string::npos) << reply.error();
    }

    context.settings.calendar_base = "ftp://files.example.com/";
    // A second registry is set up with the changed settings. It is dispatched directly because
    // call() goes through the fixture's own registry.
    CommandRegistry other{[](std::function<void()> work) { work(); }};
    add_google_commands(other, context, std::make_shared<daystack::google::PendingAuth>());
    std::vector<Result<json>> replies;
    other.dispatch("google_list_calendars", "{}", [&](Result<json> reply) { replies.push_back(std::move(reply)); });
    ASSERT_EQ(replies.size(), 1u);
    // The scheme is what differs from a usable base, and the command reports it as a path that
    // cannot be built.
    EXPECT_EQ(replies[0].error(), "URL 경로를 구성할 수 없습니다");
}

TEST_F(CalendarCommands, slowAnswerIsWaitedFor) {
    connect();
    // The reply is held back for 1.5 seconds, so a client timeout shorter than that would break
    // this test.
    google.fail_next(Fault::delayed("/calendar/", std::chrono::milliseconds(1500)));
    EXPECT_TRUE(call("google_list_calendars", json::object()).ok());
}
