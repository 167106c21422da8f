/*
 * Connects a Google account and keeps its access token usable. build_auth_url leaves a verifier
 * and a state in the shared PendingAuth, and complete_connect takes them out again to exchange the
 * returned code for tokens, so the two have to run in that order and with the same port. The
 * resulting record goes through the token store, from which valid_access_token serves or renews
 * the token for every later request. Failures, JSON exceptions of the answers included, come back
 * as a Result.
 */
#include "google_auth/oauth.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "documents/document_store.h"
#include "google_auth/pkce.h"
#include "google_auth/token_store.h"
#include "google_calendar/encoding.h"
#include "google_calendar/http_client.h"
#include "google_calendar/url.h"

namespace daystack::google {

using nlohmann::json;

namespace {

// One string of scopes separated by spaces: the blank that ends the first two literals is the
// separator. user_email depends on the last scope.
constexpr std::string_view scopes =
    "https://www.googleapis.com/auth/calendar.events "
    "https://www.googleapis.com/auth/calendar.calendarlist.readonly "
    "https://www.googleapis.com/auth/userinfo.email";

// The address is sent twice, in the consent URL and in the code exchange, and OAuth requires both
// to be identical. Building it in one place keeps them so, provided the port is the same.
std::string redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

// The refresh token is optional because an answer to a refresh usually has none. complete_connect
// insists on it; valid_access_token does not look at it.
struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_in = 0;
};

// The members of the token endpoint's answer the host reads.
Result<TokenResponse> read_token_response(const std::string& body) {
    // at() and get() throw on a missing member or a wrong type; the handler below turns that into
    // a Failure, so no caller has to catch anything.
    try {
        const json answer = json::parse(body);
        TokenResponse token;
        token.access_token = answer.at("access_token").get<std::string>();
        if (const auto found = answer.find("refresh_token"); found != answer.end() && !found->is_null()) {
            token.refresh_token = found->get<std::string>();
        }
        const json& expires_in = answer.at("expires_in");
        // get() would quietly cut a fraction, 3599.5 becoming 3599, so the type is checked first.
        if (!expires_in.is_number_integer()) {
            return Failure{undecodable_body("expires_in is not an integer")};
        }
        token.expires_in = expires_in.get<std::int64_t>();
        return token;
    } catch (const json::exception& error) {
        return Failure{undecodable_body(documents::reader_message(error))};
    }
}

}  // namespace

// The configuration is checked and both random values are drawn before the pending attempt is
// touched, so a failure here leaves an earlier attempt as it was.
Result<std::string> build_auth_url(const GoogleContext& context, PendingAuth& pending, int port) {
    const GoogleSettings& settings = context.settings;
    if (settings.client_id.empty()) {
        return Failure{"Google 클라이언트 ID가 설정되어 있지 않습니다(DAYSTACK_GOOGLE_CLIENT_ID)"};
    }
    if (auto endpoint = check_url(settings.auth_endpoint); !endpoint) return endpoint.failure();

    auto verifier = random_token();
    if (!verifier) return verifier.failure();
    // Only this hash travels in the URL. The verifier itself stays in the pending attempt until
    // the code exchange, where it proves that both requests come from the same program.
    const std::string challenge = code_challenge(verifier.value());
    auto state = random_token();
    if (!state) return state.failure();
    {
        // Both values are replaced under one lock, so a complete_connect on another thread cannot
        // pair the verifier of one attempt with the state of another.
        std::lock_guard guard(pending.lock);
        pending.code_verifier = verifier.value();
        pending.expected_state = state.value();
    }
    return settings.auth_endpoint + "?" +
           form_encode_pairs({
               {"client_id", settings.client_id},
               {"redirect_uri", redirect_uri(port)},
               {"response_type", "code"},
               {"scope", std::string(scopes)},
               {"code_challenge", challenge},
               {"code_challenge_method", "S256"},
               {"access_type", "offline"},
               {"prompt", "consent"},
               {"state", state.value()},
           });
}

Result<void> complete_connect(const GoogleContext& context, PendingAuth& pending, std::string_view redirect_url,
                              int port) {
    auto query = url_query(redirect_url);
    if (!query) return query.failure();
    std::optional<std::string> code;
    std::optional<std::string> state;
    // A refusal or a missing code returns before the pending values are taken, so such a redirect
    // does not use up the attempt. If a parameter is repeated, its last value counts.
    for (auto& [key, value] : parse_form_pairs(query.value())) {
        if (key == "code") {
            code = std::move(value);
        } else if (key == "state") {
            state = std::move(value);
        } else if (key == "error") {
            return Failure{"Google 인증이 거부됐습니다: " + value};
        }
    }
    if (!code) return Failure{"인가 코드가 없습니다"};

    std::optional<std::string> verifier;
    std::optional<std::string> expected_state;
    {
        std::lock_guard guard(pending.lock);
        // The values are moved out under the lock, so of two calls with the same redirect only the
        // first gets past this point.
        if (!pending.code_verifier) return Failure{"진행 중인 연결 요청이 없습니다"};
        // From here on the attempt is used up, whatever happens next.
        verifier = std::exchange(pending.code_verifier, std::nullopt);
        expected_state = std::exchange(pending.expected_state, std::nullopt);
    }
    // A redirect without a state leaves an empty optional, which is unequal to the stored text and
    // is refused as well. The check comes before the code is sent anywhere.
    if (state != expected_state) return Failure{"state 값이 일치하지 않습니다(위조된 응답일 수 있음)"};

    const GoogleSettings& settings = context.settings;
    HttpClient client(context.retry, context.deadline);
    auto response = client.post_form(settings.token_endpoint, form_encode_pairs({
                                                                  {"client_id", settings.client_id},
                                                                  {"client_secret", settings.client_secret},
                                                                  {"code", *code},
                                                                  {"code_verifier", *verifier},
                                                                  {"grant_type", "authorization_code"},
                                                                  {"redirect_uri", redirect_uri(port)},
                                                              }));
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"토큰 교환 실패: " + response.value().body};
    auto token = read_token_response(response.value().body);
    if (!token) return token.failure();
    // Without a refresh token the connection would end with the first access token, so nothing is
    // stored and the user is asked to connect again.
    if (!token.value().refresh_token) {
        return Failure{
            "Google이 refresh_token을 내려주지 않았습니다. Google 계정의 '타사 앱 액세스' 설정에서 이 앱 권한을 "
            "제거한 뒤 다시 연결해 보세요."};
    }
    // The answer gives a lifetime, the record keeps a point in time: received at 1700000000 with
    // 3600 seconds, the token is stored as expiring at 1700003600.
    return save_google_auth(context.folders, {token.value().access_token, *token.value().refresh_token,
                                              context.now() + token.value().expires_in});
}

// Serves the stored token while it is fresh enough, and otherwise trades the refresh token for a
// new one. No stored record is a failure here, since there is nothing to renew from.
Result<std::string> valid_access_token(const GoogleContext& context) {
    auto stored = load_google_auth(context.folders);
    if (!stored) return stored.failure();
    if (!stored.value()) return Failure{"Google 계정이 연결되어 있지 않습니다"};
    const GoogleAuth& auth = *stored.value();
    // The minute in hand keeps a token from expiring while a request is under way: one expiring at
    // 1700003600 is used up to 1700003539 and renewed from 1700003540 on.
    if (context.now() < auth.expires_at - 60) return auth.access_token;

    const GoogleSettings& settings = context.settings;
    HttpClient client(context.retry, context.deadline);
    auto response = client.post_form(settings.token_endpoint, form_encode_pairs({
                                                                  {"client_id", settings.client_id},
                                                                  {"client_secret", settings.client_secret},
                                                                  {"refresh_token", auth.refresh_token},
                                                                  {"grant_type", "refresh_token"},
                                                              }));
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"토큰 갱신 실패: " + response.value().body};
    auto token = read_token_response(response.value().body);
    if (!token) return token.failure();
    // Google may send a new refresh token; the one received at connection stays.
    const GoogleAuth renewed{token.value().access_token, auth.refresh_token, context.now() + token.value().expires_in};
    // The new token is handed out only once it is stored, so the record and the caller hold the
    // same one.
    if (auto saved = save_google_auth(context.folders, renewed); !saved) return saved.failure();
    return renewed.access_token;
}

Result<void> disconnect(const GoogleContext& context) {
    auto stored = load_google_auth(context.folders);
    if (!stored) return stored.failure();
    if (stored.value()) {
        // Forgetting the account locally must not depend on Google: the outcome of the
        // revocation, a network failure included, is ignored, and not waited for twice.
        HttpClient client(RetryPolicy::single_try());
        (void)client.post_form(context.settings.revoke_endpoint,
                               form_encode_pairs({{"token", stored.value()->refresh_token}}));
    }
    // Deletion comes last because the revocation needs the refresh token from the record.
    return delete_google_auth(context.folders);
}

// Goes through valid_access_token first, so asking for the address may also renew and save the
// token.
Result<std::string> user_email(const GoogleContext& context) {
    auto token = valid_access_token(context);
    if (!token) return token.failure();
    HttpClient client(context.retry, context.deadline);
    auto response = client.get(context.settings.userinfo_endpoint, token.value());
    if (!response) return response.failure();
    if (!response.value().succeeded()) return Failure{"계정 정보 조회 실패: " + response.value().body};
    try {
        const json answer = json::parse(response.value().body);
        const auto email = answer.find("email");
        // An absent address gets its own message, as connecting again can cure it; an address that
        // is not a string is reported as an undecodable answer by the handler below.
        if (email == answer.end() || email->is_null()) {
            return Failure{"이메일 정보가 없습니다(userinfo.email 스코프로 재연결이 필요할 수 있습니다)"};
        }
        return email->get<std::string>();
    } catch (const json::exception& error) {
        return Failure{undecodable_body(documents::reader_message(error))};
    }
}

}  // namespace daystack::google
