/*
 * Checks the account connection end to end against a local fake Google: consent URL, code
 * exchange, token refresh, e-mail lookup and revocation. In the Connect tests build_auth_url fills
 * `pending`, the fake turns the URL into a redirect, and complete_connect checks that redirect
 * against `pending` before it trades the code for tokens and writes the record file. The Tokens
 * tests start from a stored record, often rewritten with a chosen expiry, and watch what is sent
 * and what stays on disk. They share the fixture's `context`, fake server and fixed `now`.
 * Messages are mostly compared word for word, so rewording an error breaks tests here.
 */
#include <sys/stat.h>

#include "google_auth/oauth.h"
#include "google_auth/pkce.h"
#include "google_calendar/encoding.h"
#include "google_calendar/url.h"
#include "google_fixture.h"

using namespace daystack::google;
using daystack::fake::Fault;
using daystack::fake::RecordedRequest;

namespace {

constexpr const char* mismatch = "state 값이 일치하지 않습니다(위조된 응답일 수 있음)";
constexpr const char* nothing_pending = "진행 중인 연결 요청이 없습니다";
constexpr const char* not_connected = "Google 계정이 연결되어 있지 않습니다";

FormPairs query_of(const std::string& url) {
    auto query = url_query(url);
    // ASSERT_* cannot be used in a function that returns a value, so a bad URL is recorded as a
    // failure and the walk goes on with no pairs.
    EXPECT_TRUE(query.ok()) << query.error();
    return parse_form_pairs(query.ok() ? query.value() : "");
}

// Returns the first match. A missing key gives a visible marker, so a failed comparison shows
// which key was absent.
std::string value_of(const FormPairs& pairs, const std::string& key) {
    for (const auto& [k, v] : pairs) {
        if (k == key) return v;
    }
    return "<missing " + key + ">";
}

}  // namespace

// GoogleTest builds a new fixture object for each test, so `pending` starts without an attempt and
// nothing leaks from one test into the next.
class Connect : public GoogleFixture {
protected:
    PendingAuth pending;
};

TEST_F(Connect, authUrl_carriesThePairsInOrderAndFormEncoded) {
    auto url = build_auth_url(context, pending, 8080);
    ASSERT_TRUE(url.ok()) << url.error();
    const std::string& text = url.value();
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test;
    // the same idiom is used throughout these tests.
    EXPECT_EQ(text.rfind(google.auth_endpoint() + "?client_id=", 0), 0u) << text;
    // The redirect URI is encoded as one value, including its final slash: ':' becomes %3A and '/'
    // becomes %2F.
    EXPECT_NE(text.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A8080%2F&"), std::string::npos) << text;
    // The '+' is the form-encoded space between two scopes; value_of returns it decoded further
    // down.
    EXPECT_NE(text.find("&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.events+https"), std::string::npos);

    const FormPairs pairs = query_of(text);
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                                              "code_challenge_method", "access_type", "prompt", "state"}));
    EXPECT_EQ(value_of(pairs, "scope"),
              "https://www.googleapis.com/auth/calendar.events "
              "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
              "https://www.googleapis.com/auth/userinfo.email");
    EXPECT_EQ(value_of(pairs, "code_challenge_method"), "S256");
    EXPECT_EQ(value_of(pairs, "access_type"), "offline");
    EXPECT_EQ(value_of(pairs, "prompt"), "consent");
    EXPECT_EQ(value_of(pairs, "state"), *pending.expected_state);
    ASSERT_TRUE(pending.code_verifier.has_value());
    // The URL carries the challenge computed from the verifier, while the verifier itself stays in
    // `pending` until the exchange.
    EXPECT_EQ(value_of(pairs, "code_challenge"), code_challenge(*pending.code_verifier));
    // The state travels openly in the URL. Were the verifier the same string, the consent URL
    // would already disclose it.
    EXPECT_NE(*pending.code_verifier, *pending.expected_state);
}

TEST_F(Connect, authUrl_needsAClientIdAndAUsableEndpoint) {
    context.settings.client_id.clear();
    auto url = build_auth_url(context, pending, 8080);
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.error(), "Google 클라이언트 ID가 설정되어 있지 않습니다(DAYSTACK_GOOGLE_CLIENT_ID)");

    // Starts again from good settings, so that the endpoint is the one thing wrong in the second
    // half.
    context.settings = settings_for(google);
    context.settings.auth_endpoint = "not a url";
    url = build_auth_url(context, pending, 8080);
    ASSERT_FALSE(url.ok());
    EXPECT_FALSE(url.error().empty());
    EXPECT_FALSE(pending.code_verifier.has_value()) << "a failed build starts no attempt";
}

TEST_F(Connect, fullFlow_storesTheRecordOwnerOnlyInMemberOrder) {
    // The port ends up in the redirect URI, and complete_connect builds that URI again from its
    // own port argument. Both calls therefore need the same number, here 43123, as the recorded
    // redirect_uri confirms.
    auto url = build_auth_url(context, pending, 43123);
    ASSERT_TRUE(url.ok()) << url.error();
    const std::string redirect = google.follow_authorization(url.value());
    ASSERT_EQ(redirect.rfind("http://127.0.0.1:43123/?", 0), 0u) << redirect;

    auto connected = complete_connect(context, pending, redirect, 43123);
    ASSERT_TRUE(connected.ok()) << connected.error();

    // The exchange sent the verifier the fake checks against the challenge.
    const RecordedRequest exchange = google.requests().back();
    EXPECT_EQ(exchange.path, "/token");
    EXPECT_EQ(exchange.content_type, "application/x-www-form-urlencoded");
    std::vector<std::string> keys;
    for (const auto& pair : exchange.form) keys.push_back(pair.first);
    // The order of the form fields is part of the expectation, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier", "grant_type",
                                              "redirect_uri"}));
    EXPECT_EQ(exchange.form_value("redirect_uri"), "http://127.0.0.1:43123/");

    const std::string text = auth_file_text();
    EXPECT_EQ(text.find("{\n  \"access_token\": \""), 0u) << text;
    EXPECT_LT(text.find("\"access_token\""), text.find("\"refresh_token\""));
    EXPECT_LT(text.find("\"refresh_token\""), text.find("\"expires_at\": " + std::to_string(now + 3599)));
    // The file ends with the closing brace, without a line break after it.
    EXPECT_EQ(text.back(), '}');
    struct stat info {};
    ASSERT_EQ(::stat(auth_file().c_str(), &info), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A successful exchange uses the attempt up, so the same redirect cannot be completed twice.
    EXPECT_FALSE(pending.code_verifier.has_value());
}

TEST_F(Connect, secondUrlReplacesTheFirstAttempt) {
    auto first = build_auth_url(context, pending, 5000);
    const std::string first_redirect = google.follow_authorization(first.value());
    auto second = build_auth_url(context, pending, 5000);
    const std::string second_redirect = google.follow_authorization(second.value());

    // The first redirect carries the state of an attempt that the second URL has overwritten. The
    // mismatch also discards the current attempt, which is why the second redirect, correct in
    // itself, then finds nothing pending.
    auto outcome = complete_connect(context, pending, first_redirect, 5000);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), mismatch);
    outcome = complete_connect(context, pending, second_redirect, 5000);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), nothing_pending);
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
}

// Fixes the order in which a redirect is judged: an error comes before the code, and the code
// before the state. Google's error or a missing code leaves the attempt usable, while a missing or
// wrong state ends it. In the last case the right state stands between two others and still does
// not count.
TEST_F(Connect, redirectQueryWalk) {
    struct Case {
        const char* name;
        const char* query;  // {state} stands for the pending state
        std::string message;
        bool attempt_kept;
    };
    const Case cases[] = {
        {"error after code", "code=abc&state={state}&error=access_denied", "Google 인증이 거부됐습니다: access_denied",
         true},
        {"error decoded", "error=access+denied%21", "Google 인증이 거부됐습니다: access denied!", true},
        {"no code", "state={state}&scope=x", "인가 코드가 없습니다", true},
        {"code without state", "code=abc", mismatch, false},
        {"other state", "code=abc&state=forged", mismatch, false},
        {"last state wins", "state=forged&code=abc&state={state}&state=again", mismatch, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new attempt per case is needed because the state mismatches discard theirs, and it
        // gives the placeholder a current state to stand for.
        ASSERT_TRUE(build_auth_url(context, pending, 7000).ok());
        std::string query = c.query;
        if (const auto at = query.find("{state}"); at != std::string::npos) {
            // 7 is the length of "{state}". The state is encoded because it is placed in a query
            // that will be decoded again.
            query.replace(at, 7, form_encode(*pending.expected_state));
        }
        auto outcome = complete_connect(context, pending, "http://127.0.0.1:7000/?" + query, 7000);
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error(), c.message);
        EXPECT_EQ(pending.code_verifier.has_value(), c.attempt_kept);
    }
    // Nothing reached Google for any of them.
    EXPECT_TRUE(google.requests().empty());
}

TEST_F(Connect, withoutAnAttempt_orAUrl) {
    // With a code but no attempt the missing attempt is reported; without a code that comes first,
    // even though nothing is pending either.
    auto outcome = complete_connect(context, pending, "http://127.0.0.1:7000/?code=abc&state=s", 7000);
    EXPECT_EQ(outcome.error(), nothing_pending);
    outcome = complete_connect(context, pending, "http://127.0.0.1:7000/?state=s", 7000);
    EXPECT_EQ(outcome.error(), "인가 코드가 없습니다");
    outcome = complete_connect(context, pending, "/relative?code=abc", 7000);
    ASSERT_FALSE(outcome.ok());
    // The wording for an unparsable URL is left open; it just has to say something.
    EXPECT_FALSE(outcome.error().empty());
}

TEST_F(Connect, deniedConsentComesBackAsAnError) {
    google.deny_next_authorization();
    auto url = build_auth_url(context, pending, 7001);
    // The refusal takes the same way back as a consent: the fake puts it in the redirect, and
    // complete_connect reports it without a code exchange.
    auto outcome = complete_connect(context, pending, google.follow_authorization(url.value()), 7001);
    EXPECT_EQ(outcome.error(), "Google 인증이 거부됐습니다: access_denied");
}

TEST_F(Connect, exchangeFailures_keepTheStoredRecord) {
    // There must be a good record first, since the point is that a failed reconnect leaves the old
    // one byte for byte as it was.
    const auto tokens = connect();
    const std::string before = auth_file_text();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message_start;
    };
    // The rejected case expects this body unchanged after the prefix, so Google's own reason
    // reaches the user.
    const std::string denied = daystack::fake::google_error_body(400, "invalid_grant", "Bad Request");
    const Case cases[] = {
        {"no refresh token", [&] { google.omit_refresh_token(true); },
         "Google이 refresh_token을 내려주지 않았습니다. Google 계정의 '타사 앱 액세스' 설정에서 이 앱 권한을 제거한 뒤 "
         "다시 연결해 보세요."},
        {"rejected", [&] { google.fail_next(Fault::answer("/token", 400, denied)); }, "토큰 교환 실패: " + denied},
        {"malformed answer", [&] { google.fail_next(Fault::malformed_body("/token")); },
         "error decoding response body: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Arranged before the redirect is followed, but the faults name /token, so consent still
        // succeeds and the exchange is what fails.
        c.arrange();
        auto url = build_auth_url(context, pending, 7002);
        auto outcome = complete_connect(context, pending, google.follow_authorization(url.value()), 7002);
        ASSERT_FALSE(outcome.ok());
        // Compared as a prefix because the malformed case ends with the parser's own detail.
        EXPECT_EQ(outcome.error().rfind(c.message_start, 0), 0u) << outcome.error();
        EXPECT_EQ(auth_file_text(), before);
        // Set back after every case; otherwise the missing refresh token would also spoil the
        // cases that follow.
        google.omit_refresh_token(false);
    }
    (void)tokens;
}

class Tokens : public GoogleFixture {};

TEST_F(Tokens, refreshesOnlyWithinSixtySecondsOfExpiry) {
    const auto tokens = connect();
    struct Case {
        std::int64_t ahead;
        bool refreshes;
    };
    // The limit is inclusive: with 61 seconds left the stored token is returned without a request,
    // with 60 it is refreshed. An expiry in the past takes the same path as one that is near.
    for (const Case c : {Case{61, false}, Case{60, true}, Case{0, true}, Case{-5000, true}}) {
        SCOPED_TRACE(c.ahead);
        // Written anew each round because a refresh replaces the record. The refresh token is a
        // real one from connect(), so the fake accepts it.
        ASSERT_TRUE(save_google_auth(context.folders, {"stored-access", tokens.refresh_token, now + c.ahead}).ok());
        // Clears the log so that the count below covers this one call.
        google.clear_requests();
        auto token = valid_access_token(context);
        ASSERT_TRUE(token.ok()) << token.error();
        EXPECT_EQ(token.value() != "stored-access", c.refreshes);
        EXPECT_EQ(google.requests().size(), c.refreshes ? 1u : 0u);
        if (c.refreshes) {
            const RecordedRequest refresh = google.requests().front();
            EXPECT_EQ(refresh.body,
                      "client_id=fake-client-id.apps.example&client_secret=fake-client-secret&refresh_token=" +
                          form_encode(tokens.refresh_token) + "&grant_type=refresh_token");
            // The new token must also be on disk with its new expiry, or the next call would
            // refresh again.
            auto stored = load_google_auth(context.folders);
            EXPECT_EQ(stored.value()->access_token, token.value());
            EXPECT_EQ(stored.value()->expires_at, now + 3599);
        }
    }
}

TEST_F(Tokens, refreshKeepsTheStoredRefreshToken) {
    const auto tokens = connect();
    // An expiry equal to `now` is inside the sixty seconds and forces the refresh.
    ASSERT_TRUE(save_google_auth(context.folders, {"old", tokens.refresh_token, now}).ok());
    // The answer offers a different refresh token on purpose: the stored one must survive, while
    // access token and expiry are taken over. An expires_in of 100 becomes the absolute time now +
    // 100.
    google.fail_next(
        Fault::answer("/token", 200, R"({"access_token":"new-access","expires_in":100,"refresh_token":"rotated"})"));
    auto token = valid_access_token(context);
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_EQ(token.value(), "new-access");
    const auto stored = load_google_auth(context.folders).value();
    EXPECT_EQ(stored->refresh_token, tokens.refresh_token);
    EXPECT_EQ(stored->expires_at, now + 100);
}

TEST_F(Tokens, failuresAndTheirMessages) {
    // Asked before connect(), while no record exists.
    EXPECT_EQ(valid_access_token(context).error(), not_connected);

    const auto tokens = connect();
    // The fake did not issue this refresh token, so it answers invalid_grant, and its whole body
    // becomes part of the message.
    ASSERT_TRUE(save_google_auth(context.folders, {"old", "revoked-refresh-token", now}).ok());
    const std::string before = auth_file_text();
    auto token = valid_access_token(context);
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error(),
              "토큰 갱신 실패: {\n  \"error\": \"invalid_grant\",\n  \"error_description\": \"Token has been expired "
              "or revoked.\"\n}");
    EXPECT_EQ(auth_file_text(), before) << "a rejected refresh leaves the record";
    // Error texts may be shown or logged, so the refresh token must not appear in them.
    EXPECT_EQ(token.error().find("revoked-refresh-token"), std::string::npos);

    // Puts a valid refresh token back, so the dropped connection is what makes this call fail.
    ASSERT_TRUE(save_google_auth(context.folders, {"old", tokens.refresh_token, now}).ok());
    google.fail_next(Fault::dropped("/token"));
    token = valid_access_token(context);
    ASSERT_FALSE(token.ok());
    EXPECT_FALSE(token.error().empty());
}

// A damaged record is an error, not the same as having no account. Where a member is missing or
// has the wrong type, the message names it; for an empty object that is access_token.
TEST_F(Tokens, unreadableRecords) {
    struct Case {
        const char* text;
        const char* names;
    };
    for (const Case c :
         {Case{"{}", "access_token"}, Case{R"({"access_token":"a","refresh_token":"r"})", "expires_at"},
          Case{R"({"access_token":"a","refresh_token":"r","expires_at":"soon"})", "expires_at"}, Case{"{", ""}}) {
        SCOPED_TRACE(c.text);
        write_auth_file(c.text);
        auto token = valid_access_token(context);
        ASSERT_FALSE(token.ok());
        EXPECT_NE(token.error().find(c.names), std::string::npos) << token.error();
        // Disconnecting fails on the same record with the same error, before a revocation is sent
        // and before the file is touched.
        auto disconnected = disconnect(context);
        ASSERT_FALSE(disconnected.ok());
        EXPECT_EQ(disconnected.error(), token.error());
        EXPECT_TRUE(std::filesystem::exists(auth_file())) << "an unreadable record is not deleted";
    }
    EXPECT_TRUE(google.requests().empty());
}

TEST_F(Tokens, disconnectRevokesThenDeletes) {
    // No record: no request, no failure.
    ASSERT_TRUE(disconnect(context).ok());
    EXPECT_TRUE(google.requests().empty());

    const auto tokens = connect();
    ASSERT_TRUE(disconnect(context).ok());
    // The count of one relies on connect() leaving no requests of its own in the log.
    ASSERT_EQ(google.requests().size(), 1u);
    // The refresh token is the one revoked, not the access token.
    EXPECT_EQ(google.requests().front().form_value("token"), tokens.refresh_token);
    EXPECT_FALSE(google.refresh_token_valid(tokens.refresh_token));
    EXPECT_FALSE(std::filesystem::exists(auth_file()));

    // Google refusing, or not reachable at all, does not keep the account connected.
    connect();
    google.fail_next(Fault::answer("/revoke", 503));
    ASSERT_TRUE(disconnect(context).ok());
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
    // Needs a new connection, since the disconnect before it deleted the record.
    connect();
    context.settings.revoke_endpoint = "http://127.0.0.1:1/revoke";
    ASSERT_TRUE(disconnect(context).ok());
    EXPECT_FALSE(std::filesystem::exists(auth_file()));
}

TEST_F(Tokens, emailLookup) {
    connect();
    auto email = user_email(context);
    ASSERT_TRUE(email.ok()) << email.error();
    EXPECT_EQ(email.value(), "user@example.com");
    EXPECT_EQ(google.requests().back().authorization.rfind("Bearer ya29.fake-", 0), 0u);

    // A successful answer without an address is a case of its own, with a message that suggests
    // reconnecting; a refused request, tested below, passes on Google's body instead.
    google.set_email(std::nullopt);
    EXPECT_EQ(user_email(context).error(),
              "이메일 정보가 없습니다(userinfo.email 스코프로 재연결이 필요할 수 있습니다)");

    const std::string body =
        daystack::fake::google_error_body(403, "insufficientPermissions", "Insufficient Permission");
    google.fail_next(Fault::answer("/oauth2/v2/userinfo", 403, body));
    EXPECT_EQ(user_email(context).error(), "계정 정보 조회 실패: " + body);
}
