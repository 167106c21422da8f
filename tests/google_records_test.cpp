/*
 * Checks the conversions between Google's JSON and the daystack records, plus the URL and PKCE
 * encoders, with plain values and no server. A pulled event goes from JSON through read_raw_event
 * to a RawEvent, through to_synced_event to the page's event, and through to_json to the text the
 * page gets. A pushed event goes from an EventInput through to_write_body to Google's body. Google
 * ends an all-day event on the day after its last one while the page names the last day itself, so
 * pulling takes a day off and pushing adds one. The tests share no state, and comparisons on
 * dump() pin the order of members as well as their values.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "google_auth/pkce.h"
#include "google_calendar/encoding.h"
#include "google_calendar/wire_records.h"

using namespace daystack::google;
using nlohmann::json;

namespace {

// A null end or summary is left out of the JSON altogether instead of being written as null, so a
// test can ask for an event that lacks the member. The start is written even when it is an empty
// object, which lets such an event pass read_raw_event and reach to_synced_event.
RawEvent raw(json start, json end = nullptr, json summary = "회의") {
    json value{{"id", "e1"}, {"updated", "2024-05-01T00:00:00.000Z"}, {"start", std::move(start)}};
    if (!end.is_null()) value["end"] = std::move(end);
    if (!summary.is_null()) value["summary"] = std::move(summary);
    auto event = read_raw_event(value);
    EXPECT_TRUE(event.ok()) << event.error();
    return event.value();
}

}  // namespace

// All-day ends are exclusive at Google: start 2024-01-01 with end 2024-01-04 covers three days, so
// the page's last day is 2024-01-03. An end that is missing, unparsable or has no day before it
// falls back to the start date. Timed values keep the wall clock written in the text: 23:30 at
// -07:00 stays 23:30 on May 1 and doesn't become 06:30 UTC on May 2. Seconds are cut, not rounded,
// so 08:15:59 gives 08:15.
TEST(SyncedEvent, convertsGoogleDatesToThePagesInclusiveDays) {
    struct Case {
        const char* name;
        json start;
        json end;
        std::string date, end_date;
        bool all_day;
        // No value means no time is known: both are unset for an all-day event, and the end alone
        // is unset when a timed event's end can't be read as a date with a time.
        std::optional<std::string> start_time, end_time;
    };
    const Case cases[] = {
        {"one all-day day",
         {{"date", "2024-03-10"}},
         {{"date", "2024-03-11"}},
         "2024-03-10",
         "2024-03-10",
         true,
         {},
         {}},
        {"exclusive all-day end",
         {{"date", "2024-01-01"}},
         {{"date", "2024-01-04"}},
         "2024-01-01",
         "2024-01-03",
         true,
         {},
         {}},
        {"across a year end",
         {{"date", "2024-12-31"}},
         {{"date", "2025-01-01"}},
         "2024-12-31",
         "2024-12-31",
         true,
         {},
         {}},
        {"unparsable all-day end",
         {{"date", "2024-01-01"}},
         {{"date", "2024/01/04"}},
         "2024-01-01",
         "2024-01-01",
         true,
         {},
         {}},
        {"all-day without end", {{"date", "2024-01-01"}}, nullptr, "2024-01-01", "2024-01-01", true, {}, {}},
        {"day before the first representable",
         {{"date", "0000-01-01"}},
         {{"date", "0000-01-01"}},
         "0000-01-01",
         "0000-01-01",
         true,
         {},
         {}},
        {"date wins over dateTime",
         {{"date", "2024-03-10"}, {"dateTime", "2024-03-10T09:00:00Z"}},
         {{"date", "2024-03-11"}},
         "2024-03-10",
         "2024-03-10",
         true,
         {},
         {}},
        {"timed, own offset",
         {{"dateTime", "2024-05-01T09:00:00+09:00"}},
         {{"dateTime", "2024-05-01T10:30:00+09:00"}},
         "2024-05-01",
         "2024-05-01",
         false,
         "09:00",
         "10:30"},
        {"no conversion to another zone",
         {{"dateTime", "2024-05-01T23:30:00-07:00"}},
         {{"dateTime", "2024-05-02T00:30:45.5-07:00"}},
         "2024-05-01",
         "2024-05-02",
         false,
         "23:30",
         "00:30"},
        {"lower-case t and z",
         {{"dateTime", "2024-05-01t08:15:59z"}},
         nullptr,
         "2024-05-01",
         "2024-05-01",
         false,
         "08:15",
         {}},
        {"unparsable timed end",
         {{"dateTime", "2024-05-01T09:00:00Z"}},
         {{"dateTime", "2024-05-01 10:00"}},
         "2024-05-01",
         "2024-05-01",
         false,
         "09:00",
         {}},
        {"timed end given as a date",
         {{"dateTime", "2024-05-01T09:00:00Z"}},
         {{"date", "2024-05-03"}},
         "2024-05-01",
         "2024-05-01",
         false,
         "09:00",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = to_synced_event(raw(c.start, c.end));
        // Must be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->date, c.date);
        EXPECT_EQ(event->end_date, c.end_date);
        EXPECT_EQ(event->all_day, c.all_day);
        EXPECT_EQ(event->start_time, c.start_time);
        EXPECT_EQ(event->end_time, c.end_time);
    }
}

// The starts here are an empty object, times lacking seconds or an offset, month 13 and hour 25.
// Each one gets through read_raw_event, so a start can be present and still give no event; callers
// of to_synced_event have to handle the empty optional.
TEST(SyncedEvent, startWithoutUsableTimeGivesNothing) {
    for (const json& start :
         {json::object(), json{{"dateTime", "2024-05-01T09:00"}}, json{{"dateTime", "2024-13-01T09:00:00Z"}},
          json{{"dateTime", "2024-05-01T09:00:00"}}, json{{"dateTime", "2024-05-01T25:00:00Z"}}}) {
        SCOPED_TRACE(start.dump());
        EXPECT_FALSE(to_synced_event(raw(start)).has_value());
    }
}

TEST(SyncedEvent, writesEveryMemberInOrderWithNullTimes) {
    // The event has neither a summary nor reminders. The text member is still written, while
    // reminders stays out of the output, unlike the two times, which are written as null.
    const auto event = to_synced_event(raw({{"date", "2024-03-10"}}, {{"date", "2024-03-11"}}, nullptr));
    ASSERT_TRUE(event.has_value());
    // The expected order isn't alphabetical, and a plain nlohmann json object sorts its keys, so
    // to_json has to build an ordered one for this to hold.
    EXPECT_EQ(to_json(*event).dump(),
              R"({"id":"e1","text":"","date":"2024-03-10","endDate":"2024-03-10","allDay":true,)"
              R"("startTime":null,"endTime":null,"updated":"2024-05-01T00:00:00.000Z"})");
}

TEST(RawEvent, requiredMembersAndDeletedItems) {
    const json full{{"id", "a"}, {"start", {{"date", "2024-01-01"}}}, {"updated", "u"}};
    for (const char* missing : {"id", "start", "updated"}) {
        SCOPED_TRACE(missing);
        // Works on a fresh copy each round, so that exactly one member is missing and the error
        // can only be about that one.
        json value = full;
        value.erase(missing);
        auto event = read_raw_event(value);
        ASSERT_FALSE(event.ok());
        EXPECT_NE(event.error().find(std::string("`") + missing + "`"), std::string::npos) << event.error();
    }
    // Google reports a deleted event by its id and status alone.
    const json deleted{{"id", "gone"}, {"status", "cancelled"}};
    EXPECT_FALSE(read_raw_event(deleted).ok());
    // The second argument lets a cancelled item through without its start and updated members.
    // Without it the same item is refused, as the line above shows.
    auto event = read_raw_event(deleted, true);
    ASSERT_TRUE(event.ok()) << event.error();
    EXPECT_TRUE(event.value().cancelled());
    EXPECT_EQ(event.value().id, "gone");
    // Only a cancelled item may leave out its start.
    EXPECT_FALSE(read_raw_event(json{{"id", "x"}, {"status", "confirmed"}}, true).ok());
}

// All-day input gets one day added to its end, across month and year: 2024-02-29 becomes
// 2024-03-01 and 2024-12-31 becomes 2025-01-01. Times and a zone given with an all-day input are
// ignored. Timed input gets ":00" for the seconds and no offset, since the zone travels beside it
// as timeZone.
TEST(WriteBody, allDayAndTimedInputs) {
    struct Case {
        const char* name;
        EventInput input;
        std::string body;
    };
    const Case cases[] = {
        {"all-day over a year end",
         {"새해", true, "2024-12-31", "2024-12-31", "09:00", "10:00", "Asia/Seoul"},
         R"({"summary":"새해","start":{"date":"2024-12-31"},"end":{"date":"2025-01-01"}})"},
        {"leap day",
         {"x", true, "2024-02-28", "2024-02-29", {}, {}, {}},
         R"({"summary":"x","start":{"date":"2024-02-28"},"end":{"date":"2024-03-01"}})"},
        {"timed",
         {"회의", false, "2024-05-01", "2024-05-01", "09:00", "10:00", "Asia/Seoul"},
         R"({"summary":"회의","start":{"dateTime":"2024-05-01T09:00:00","timeZone":"Asia/Seoul"},)"
         R"("end":{"dateTime":"2024-05-01T10:00:00","timeZone":"Asia/Seoul"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto body = to_write_body(c.input);
        ASSERT_TRUE(body.ok()) << body.error();
        EXPECT_EQ(body.value().dump(), c.body);
    }
}

// The checks run in a fixed order: start time, end time, then time zone. The first case lacks all
// three and reports only the start time. 9999-12-31 is a valid date, but the exclusive end needs
// the day after it, which is out of range.
TEST(WriteBody, rejectsInputWithTheFirstProblem) {
    struct Case {
        EventInput input;
        std::string message;
    };
    const Case cases[] = {
        {{"x", false, "2024-05-01", "2024-05-01", {}, {}, {}}, "시작 시간이 필요합니다"},
        {{"x", false, "2024-05-01", "2024-05-01", "09:00", {}, {}}, "종료 시간이 필요합니다"},
        {{"x", false, "2024-05-01", "2024-05-01", "09:00", "10:00", {}}, "시간대가 필요합니다"},
        {{"x", true, "2024-12-31", "9999-12-31", {}, {}, {}}, "날짜 계산 범위를 벗어났습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto body = to_write_body(c.input);
        ASSERT_FALSE(body.ok());
        EXPECT_EQ(body.error(), c.message);
    }
    for (const char* end_date : {"2024-02-30", "2024/01/04", "24-1-4", ""}) {
        SCOPED_TRACE(end_date);
        auto body = to_write_body({"x", true, "2024-01-01", end_date, {}, {}, {}});
        ASSERT_FALSE(body.ok());
        const std::string prefix = std::string("잘못된 날짜 형식(") + end_date + "): ";
        // rfind with position 0 can match only at the very beginning, so this tests that the error
        // starts with the prefix.
        EXPECT_EQ(body.error().rfind(prefix, 0), 0u) << body.error();
        EXPECT_GT(body.error().size(), prefix.size()) << "the parser's reason follows";
    }
}

TEST(Calendar, missingMembersGetDefaultsAndIdIsRequired) {
    // colorId stands for a member the page has no use for; the exact dump below shows that it
    // isn't passed on.
    auto calendar = read_calendar(json{{"id", "team@group.calendar.google.com"}, {"summary", "팀"}, {"colorId", "3"}});
    ASSERT_TRUE(calendar.ok()) << calendar.error();
    EXPECT_EQ(calendar.value().dump(),
              R"({"id":"team@group.calendar.google.com","summary":"팀","primary":false,"selected":false,)"
              R"("backgroundColor":"","accessRole":"","defaultReminders":[]})");
    EXPECT_FALSE(read_calendar(json{{"summary", "no id"}}).ok());
}

// The result is sorted by minutes, so 30 before 10 in the input comes out as [10,30]. The e-mail
// entry and the one whose minutes are text are dropped one by one, without failing the whole
// calendar.
TEST(Calendar, defaultRemindersAreThePopupMinutesInOrder) {
    auto calendar = read_calendar(json{{"id", "c"},
                                       {"defaultReminders",
                                        {{{"method", "popup"}, {"minutes", 30}},
                                         {{"method", "email"}, {"minutes", 60}},
                                         {{"method", "popup"}, {"minutes", 10}},
                                         {{"method", "popup"}, {"minutes", "ten"}}}}});
    ASSERT_TRUE(calendar.ok()) << calendar.error();
    EXPECT_EQ(calendar.value()["defaultReminders"].dump(), "[10,30]");
}

// The page has to tell three states apart: no member when Google said nothing, null when the event
// follows its calendar's default, and a list when it has its own. An empty list therefore means no
// popups at all, which is not the same as null.
TEST(Reminders, pulledAsOwnPopupsOrTheCalendarsDefault) {
    struct Case {
        const char* name;
        const char* reminders;  // Google's member as JSON; empty: none
        const char* page;       // the `reminders` member the page gets; empty: none
    };
    const Case cases[] = {
        {"not told", "", ""},
        {"the calendar's default", R"({"useDefault":true})", "null"},
        {"own popups, e-mail left out",
         R"({"useDefault":false,"overrides":[{"method":"email","minutes":60},{"method":"popup","minutes":5}]})", "[5]"},
        {"own list without popups", R"({"useDefault":false})", "[]"},
    };
    for (const Case& c : cases) {
        json value{{"id", "e1"}, {"updated", "2024-05-01T00:00:00.000Z"}, {"start", {{"date", "2024-05-13"}}}};
        // json::parse throws on empty text, so the member is added only when the case has one.
        if (*c.reminders != '\0') value["reminders"] = json::parse(c.reminders);
        auto event = read_raw_event(value);
        ASSERT_TRUE(event.ok()) << c.name;
        const auto page = to_json(*to_synced_event(event.value()));
        // The page value is const, and reading a missing key of a const json object with [] is
        // undefined, hence the check with contains first.
        EXPECT_EQ(page.contains("reminders") ? page["reminders"].dump() : "", c.page) << c.name;
    }
}

// Setting popups replaces the event's popups only: with {30} the old 5 and 10 go, while the e-mail
// at 60 is carried over behind the new popup. An empty list turns the calendar's default off
// instead of keeping it.
TEST(Reminders, aChangeKeepsTheEventsOtherRemindersAndIsSkippedWhenTheyMatch) {
    const RawReminders current{false, {{"email", 60}, {"popup", 5}, {"popup", 10}}};
    EXPECT_EQ(reminders_body({30}, current).dump(),
              R"({"useDefault":false,"overrides":[{"method":"popup","minutes":30},{"method":"email","minutes":60}]})");
    EXPECT_EQ(reminders_body({}, RawReminders{true, {}}).dump(), R"({"useDefault":false,"overrides":[]})");
    // Order and repeats don't count, so {10, 5, 10} equals popups 5 and 10, and the e-mail
    // override is ignored. An event on the calendar's default, or with no reminders known, doesn't
    // match even an empty list, so a wish for no popups isn't mistaken for one already met.
    EXPECT_TRUE(popups_match(current, {10, 5, 10}));
    EXPECT_FALSE(popups_match(current, {5}));
    EXPECT_FALSE(popups_match(RawReminders{true, {}}, {}));
    EXPECT_FALSE(popups_match(std::nullopt, {}));

    EventInput input{"회의", true, "2024-05-13", "2024-05-13", {}, {}, {}, std::vector<int>{15}};
    EXPECT_EQ(to_write_body(input).value()["reminders"].dump(),
              R"({"useDefault":false,"overrides":[{"method":"popup","minutes":15}]})");
    // A patch leaves reminders out because the input alone can't tell which other overrides the
    // event holds; reminders_body takes the current ones and can keep them.
    EXPECT_FALSE(to_write_body(input, BodyUse::patch).value().contains("reminders"));
}

// The two encoders differ on purpose. The form encoder turns a space into + and escapes ~, while
// the path encoder writes %20 and leaves ~, @, : and + as they are. In a path segment / and ? have
// to be escaped, or an id containing them would change the URL's structure. Non-ASCII text is
// escaped byte by byte in UTF-8.
TEST(Encoding, formAndPathSegments) {
    EXPECT_EQ(form_encode("http://127.0.0.1:8080/"), "http%3A%2F%2F127.0.0.1%3A8080%2F");
    EXPECT_EQ(form_encode("a b*-._~+&=한"), "a+b*-._%7E%2B%26%3D%ED%95%9C");
    EXPECT_EQ(form_encode_pairs({{"k 1", "v&"}, {"x", ""}}), "k+1=v%26&x=");

    EXPECT_EQ(encode_path_segment("team@group.calendar.google.com"), "team@group.calendar.google.com");
    EXPECT_EQ(encode_path_segment("a/b c%d?e#f\\g\"h<i>j`k{l}m"), "a%2Fb%20c%25d%3Fe%23f%5Cg%22h%3Ci%3Ej%60k%7Bl%7Dm");
    EXPECT_EQ(encode_path_segment("일정\x7f\x01"), "%EC%9D%BC%EC%A0%95%7F%01");
    EXPECT_EQ(encode_path_segment("a:b;c=d&e+f,g!h$i'j(k)l*m~n"), "a:b;c=d&e+f,g!h$i'j(k)l*m~n");
}

// Empty parts between & signs are skipped, and a malformed escape such as %ZZ stays as literal
// text. In the last check the encoded surrogate ED A0 80 yields three replacement characters,
// since no byte of it can continue a valid sequence, whereas the cut-off F0 9F is a valid
// beginning and yields one.
TEST(Encoding, queryWalkDecodes) {
    const FormPairs pairs = parse_form_pairs("&code=4%2Fabc+d&&flag&state=%ED%95%9C&bad=%ZZ%e&x=%FF");
    const FormPairs expected{
        {"code", "4/abc d"}, {"flag", ""}, {"state", "한"}, {"bad", "%ZZ%e"}, {"x", "\xEF\xBF\xBD"}};
    EXPECT_EQ(pairs, expected);
    // Ill-formed UTF-8 is replaced sequence by sequence.
    EXPECT_EQ(to_valid_utf8("a\xED\xA0\x80z\xF0\x9F"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(Pkce, challengeOfTheKnownVectorAndTokenShape) {
    // The S256 example of the PKCE standard.
    EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    for (int i = 0; i < 20; ++i) {
        auto token = random_token();
        ASSERT_TRUE(token.ok());
        // PKCE allows verifiers of 43 to 128 characters, so a 64-character token can serve as one.
        ASSERT_EQ(token.value().size(), 64u);
        EXPECT_EQ(token.value().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        // A SHA-256 digest has 32 bytes, or 256 bits; at 6 bits a character that takes 43
        // characters without padding.
        EXPECT_EQ(code_challenge(token.value()).size(), 43u);
    }
    // The bits of FB FF split into 111110, 111111 and 1111 filled up to 111100, which are 62, 63
    // and 60: the two characters where base64url differs from base64, then 8, with no = after it.
    EXPECT_EQ(base64url("\xfb\xff"), "-_8");
}
