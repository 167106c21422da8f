/*
 * Runs the calendar client against the fake Google with injected faults and checks which answers
 * are retried, how long it waits and what ends the tries. A test queues a Fault, calls a client
 * function with the shared context, then compares the requests the fake received with the waits
 * the fixture recorded. Creation and update tests also look at the event the fake has stored. The
 * last two tests call the delay rules directly and need no server.
 */
#include <chrono>
#include <vector>

#include "google_calendar/calendar_client.h"
#include "google_calendar/retry.h"
#include "google_fixture.h"

using namespace daystack::google;
using daystack::fake::Fault;
using daystack::fake::google_error_body;
using std::chrono::milliseconds;

namespace {

const std::string list_path = "/calendar/v3/users/me/calendarList";

EventInput all_day(const std::string& text, const std::string& date) { return {text, true, date, date, {}, {}, {}}; }

EventInput timed(const std::string& text, const std::string& date) {
    return {text, false, date, date, "09:00", "10:00", "Asia/Seoul"};
}

}  // namespace

// Requests retried as the host's policy says, with the waits recorded instead of slept.
class GoogleRetries : public GoogleFixture {
protected:
    // The base SetUp has to run first, because it sets a single-try policy that would otherwise
    // overwrite the one set here. connect() needs the folders it prepares and comes last, leaving
    // the request list empty.
    void SetUp() override {
        GoogleFixture::SetUp();
        context.retry = RetryPolicy{};
        context.retry.sleep = [this](milliseconds wait) { waits.push_back(wait); };
        // The random value scales the backoff, so 1.0 makes every wait its full ceiling and the
        // expected waits exact.
        context.retry.random = [] { return 1.0; };
        connect();
    }

    // Compares the whole path and ignores the method: a request for one event under /events/ plus
    // its id isn't counted as one to /events.
    std::size_t requests_to(const std::string& path) {
        std::size_t count = 0;
        for (const auto& request : google.requests()) count += request.path == path ? 1 : 0;
        return count;
    }

    std::vector<milliseconds> waits;
};

// Each fault spoils one request, so a retried case succeeds on its second request after one wait
// of 1000 ms, and a final one fails after a single request. That is why ok() can be compared with
// retried. For a 403 the status doesn't decide, but the reason in the body: the two rate limits
// are retried, forbidden is not.
TEST_F(GoogleRetries, transientAnswersAreRetriedOthersAreFinal) {
    const std::string rate_limited = google_error_body(403, "rateLimitExceeded", "Rate Limit Exceeded");
    const std::string user_rate_limited = google_error_body(403, "userRateLimitExceeded", "User Rate Limit Exceeded");
    const std::string forbidden = google_error_body(403, "forbidden", "Forbidden");
    struct Case {
        const char* name;
        Fault fault;
        bool retried;
    };
    const std::vector<Case> cases{
        {"429", Fault::answer(list_path, 429), true},
        {"500", Fault::answer(list_path, 500), true},
        {"502", Fault::answer(list_path, 502), true},
        {"503", Fault::answer(list_path, 503), true},
        {"504", Fault::answer(list_path, 504), true},
        {"403 rate limit", Fault::answer(list_path, 403, rate_limited), true},
        {"403 user rate limit", Fault::answer(list_path, 403, user_rate_limited), true},
        {"dropped connection", Fault::dropped(list_path), true},
        {"403 forbidden", Fault::answer(list_path, 403, forbidden), false},
        {"400", Fault::answer(list_path, 400), false},
        {"401", Fault::answer(list_path, 401), false},
        {"404", Fault::answer(list_path, 404), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        google.clear_requests();
        // All cases share one fixture, so the waits of the case before would otherwise be counted
        // again.
        waits.clear();
        google.fail_next(c.fault);
        const auto calendars = list_calendars(context);
        EXPECT_EQ(calendars.ok(), c.retried);
        EXPECT_EQ(requests_to(list_path), c.retried ? 2u : 1u);
        EXPECT_EQ(waits, c.retried ? std::vector<milliseconds>{milliseconds(1000)} : std::vector<milliseconds>{});
    }
}

TEST_F(GoogleRetries, givesUpAfterFiveTriesWithDoublingWaits) {
    Fault fault = Fault::answer(list_path, 503);
    // More failures than the policy has tries, so it is the policy that ends the loop and not a
    // good answer.
    fault.times = 10;
    google.fail_next(fault);
    const auto calendars = list_calendars(context);
    ASSERT_FALSE(calendars.ok());
    EXPECT_NE(calendars.error().find("Injected failure"), std::string::npos) << calendars.error();
    EXPECT_EQ(requests_to(list_path), 5u);
    // Five tries have four gaps between them, and nothing is waited after the last: 1 + 2 + 4 + 8
    // = 15 seconds in all.
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(1000), milliseconds(2000), milliseconds(4000),
                                                milliseconds(8000)}));
}

// The header replaces the computed backoff, which would be 1000 ms for a first retry. 600 seconds
// is cut to 60 and the request is still retried, not given up.
TEST_F(GoogleRetries, retryAfterIsHonouredUpToAMinute) {
    struct Case {
        std::string header;
        milliseconds wait;
    };
    for (const Case& c : std::vector<Case>{{"3", milliseconds(3000)}, {"600", milliseconds(60000)}}) {
        SCOPED_TRACE(c.header);
        waits.clear();
        Fault fault = Fault::answer(list_path, 429);
        fault.retry_after = c.header;
        google.fail_next(fault);
        EXPECT_TRUE(list_calendars(context).ok());
        EXPECT_EQ(waits, std::vector<milliseconds>{c.wait});
    }
}

TEST_F(GoogleRetries, noRetryStartsPastTheCommandsBudget) {
    // The recorded sleep returns at once, but the second wait of 2000 ms is longer than the whole
    // budget, so the outcome doesn't hang on how much real time has passed.
    context.retry.command_budget = milliseconds(1500);
    Fault fault = Fault::answer(list_path, 503);
    fault.times = 10;
    google.fail_next(fault);
    EXPECT_FALSE(list_calendars(for_one_command(context)).ok());
    // The first wait (1 s) fits in the budget, the second (2 s) does not.
    EXPECT_EQ(requests_to(list_path), 2u);
}

// The caller's id makes creation repeatable. After the lost answer the client asks for the event
// under that id and finds it, where a blind second POST would be needless.
TEST_F(GoogleRetries, aCreationWhoseAnswerIsLostIsFoundNotRepeated) {
    const std::string id = "0123456789abcdef0123456789abcdef";
    google.fail_next(Fault::applied_then_dropped("POST", "/calendar/v3/calendars/primary/events"));
    const auto created = create_event(context, "primary", timed("회의", "2024-05-13"), id);
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(created.value()["id"], id);
    EXPECT_EQ(created.value()["startTime"], "09:00");
    EXPECT_EQ(requests_to("/calendar/v3/calendars/primary/events"), 1u);
    EXPECT_EQ(requests_to("/calendar/v3/calendars/primary/events/" + id), 1u);

    // Sent once more (a pass after a restart): Google's 409 means it is there already.
    const auto again = create_event(context, "primary", timed("회의", "2024-05-13"), id);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()["id"], id);
    EXPECT_FALSE(google.event("primary", id).is_null());
    // The count runs on from the first creation: one POST then and one now.
    EXPECT_EQ(requests_to("/calendar/v3/calendars/primary/events"), 2u);
}

// The counterpart of the repeat above: the id is taken here too, but its event is deleted.
// Reporting success would make the caller believe in an event that is gone.
TEST_F(GoogleRetries, aCreationUnderTheIdOfADeletedEventFails) {
    const std::string id = "deadbeef00000000deadbeef00000000";
    ASSERT_TRUE(create_event(context, "primary", all_day("a", "2024-05-13"), id).ok());
    ASSERT_TRUE(google.delete_event("primary", id));
    const auto again = create_event(context, "primary", all_day("a", "2024-05-13"), id);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().rfind("일정 생성 실패(삭제된 일정의 ID): ", 0), 0u) << again.error();
}

// Ids take the digits and the letters a to v in lower case, from 5 to 1024 characters: abcdv
// passes, abcdw and the four-letter abcd don't. A bad id is refused before a request is sent, as
// the final count of 0 shows.
TEST_F(GoogleRetries, clientEventIdsAreChecked) {
    for (const char* id : {"abcd", "ABCDEF", "abcdw", "abc-def", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(is_client_event_id(id));
        EXPECT_FALSE(create_event(context, "primary", all_day("a", "2024-05-13"), std::string(id)).ok());
    }
    EXPECT_TRUE(is_client_event_id("abcdv"));
    EXPECT_TRUE(is_client_event_id(std::string(1024, '0')));
    EXPECT_FALSE(is_client_event_id(std::string(1025, '0')));
    EXPECT_EQ(requests_to("/calendar/v3/calendars/primary/events"), 0u);
}

// A leftover date beside a new dateTime would win when the event is pulled again, and the timed
// event would show as all-day. Both directions are tried on one event.
TEST_F(GoogleRetries, switchingBetweenAllDayAndTimedLeavesOneKindOfTime) {
    const auto created = create_event(context, "primary", all_day("a", "2024-05-13"));
    ASSERT_TRUE(created.ok()) << created.error();
    const std::string id = created.value()["id"];

    ASSERT_TRUE(update_event(context, "primary", id, timed("a", "2024-05-13")).ok());
    auto stored = google.event("primary", id);
    EXPECT_FALSE(stored["start"].contains("date")) << stored.dump();
    EXPECT_TRUE(stored["start"].contains("dateTime")) << stored.dump();

    ASSERT_TRUE(update_event(context, "primary", id, all_day("a", "2024-05-14")).ok());
    // The variable holds a copy from before the second update, so the event has to be fetched
    // again.
    stored = google.event("primary", id);
    EXPECT_FALSE(stored["start"].contains("dateTime")) << stored.dump();
    EXPECT_FALSE(stored["end"].contains("dateTime")) << stored.dump();
    EXPECT_EQ(stored["start"]["date"], "2024-05-14");
}

TEST(RetryRules, backoffDoublesFromOneSecondUpTo32WithFullJitter) {
    const RetryPolicy policy;
    const std::vector<std::pair<int, int>> ceilings{{1, 1000},  {2, 2000},  {3, 4000}, {4, 8000},
                                                    {5, 16000}, {6, 32000}, {9, 32000}};
    for (const auto& [retry, ceiling] : ceilings) {
        EXPECT_EQ(backoff_delay(policy, retry, 1.0), milliseconds(ceiling)) << retry;
        EXPECT_EQ(backoff_delay(policy, retry, 0.5), milliseconds(ceiling / 2)) << retry;
        EXPECT_EQ(backoff_delay(policy, retry, 0.0), milliseconds(0)) << retry;
    }
}

// A date is measured against the given now, 12:00:00 UTC: 12:00:30 gives 30 seconds, and an hour
// in the past gives 0 instead of a negative wait. An unset result means the header can't be used,
// which differs from 0, a retry without waiting.
TEST(RetryRules, retryAfterTakesSecondsOrAnHttpDate) {
    using namespace std::chrono;
    const system_clock::time_point now = sys_days(year(2024) / 5 / 1) + hours(12);
    struct Case {
        const char* header;
        std::optional<milliseconds> wait;
    };
    const std::vector<Case> cases{
        {"0", milliseconds(0)},
        {" 7 ", milliseconds(7000)},
        {"Wed, 01 May 2024 12:00:30 GMT", milliseconds(30000)},
        {"Wed, 01 May 2024 11:00:00 GMT", milliseconds(0)},
        {"Wed, 01 May 2024 12:00:30 PST", std::nullopt},
        {"soon", std::nullopt},
        {"-5", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_retry_after(c.header, now), c.wait) << c.header;
}
