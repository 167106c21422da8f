#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

// A stand-in for Google's OAuth and Calendar endpoints on a loopback port: enough of the
// real services' behaviour for everything the host asks of them, with per-request fault
// injection and a record of every request.
namespace daystack::fake {

using nlohmann::json;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
    std::string method;
    std::string path;  // as sent, still percent-encoded
    Pairs query;       // decoded, in order
    std::string authorization;
    std::string content_type;
    std::string body;
    Pairs form;  // the decoded pairs of a form body

    std::optional<std::string> query_value(const std::string& key) const;
    std::optional<std::string> form_value(const std::string& key) const;
};

// What the next matching request gets instead of the normal answer.
struct Fault {
    std::string method;       // empty: any
    std::string path_prefix;  // decoded path; empty: any
    int status = 0;           // 0: answer normally (after the delay)
    std::string body;         // empty with a status: a Google-style error body
    std::chrono::milliseconds delay{0};
    bool malformed = false;  // a 200 whose body is not JSON
    bool drop = false;       // the connection closes in the middle of the body
    // The request takes effect as usual, then the connection closes in the middle of the
    // answer: the client cannot know that it did.
    bool drop_after_applying = false;
    std::string retry_after;  // sent as Retry-After with a status
    int times = 1;

    // A status (with a Google-style error body unless one is given) for the next request
    // whose path starts with `path_prefix`.
    static Fault answer(std::string path_prefix, int status, std::string body = {});
    static Fault delayed(std::string path_prefix, std::chrono::milliseconds delay);
    static Fault malformed_body(std::string path_prefix);
    static Fault dropped(std::string path_prefix);
    static Fault applied_then_dropped(std::string method, std::string path_prefix);
};

// A Google-style JSON error body.
std::string google_error_body(int status, const std::string& reason, const std::string& message);

class FakeGoogle final {
public:
    FakeGoogle();
    ~FakeGoogle();
    FakeGoogle(const FakeGoogle&) = delete;
    FakeGoogle& operator=(const FakeGoogle&) = delete;

    int port() const { return m_port; }
    std::string base_url() const;
    std::string auth_endpoint() const { return base_url() + "/o/oauth2/v2/auth"; }
    std::string token_endpoint() const { return base_url() + "/token"; }
    std::string revoke_endpoint() const { return base_url() + "/revoke"; }
    std::string userinfo_endpoint() const { return base_url() + "/oauth2/v2/userinfo"; }

    static constexpr const char* client_id = "fake-client-id.apps.example";
    static constexpr const char* client_secret = "fake-client-secret";

    // --- accounts and tokens
    // Makes a connected account's token pair, as if a consent had been given.
    struct Tokens {
        std::string access_token;
        std::string refresh_token;
    };
    Tokens issue_tokens();
    void set_access_token_lifetime(int seconds);
    void deny_next_authorization();
    void omit_refresh_token(bool omit);
    void set_email(std::optional<std::string> email);
    bool refresh_token_valid(const std::string& token) const;

    // --- calendars and events
    // Adds a calendar list entry (members as Google writes them; `id` required).
    void add_calendar(json entry);
    // Stores an event as an insert would (the body as sent to insert); yields Google's event.
    json seed_event(const std::string& calendar_id, const json& body);
    void seed_events(const std::string& calendar_id, const std::vector<json>& bodies);
    json event(const std::string& calendar_id, const std::string& event_id) const;
    // Changes an event as another client's patch would (objects merge, null removes), with
    // a new `updated`; yields Google's event, or null when there is no such event.
    json change_event(const std::string& calendar_id, const std::string& event_id, const json& patch);
    // Deletes an event as another client would; false when there is no such event.
    bool delete_event(const std::string& calendar_id, const std::string& event_id);
    // Every sync token given out so far stops working (410).
    void expire_sync_tokens();

    // --- faults and the record
    void fail_next(Fault fault);
    void clear_faults();
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // What a browser does with the consent page: its GET and the redirect it is sent to.
    std::string follow_authorization(const std::string& auth_url);

private:
    void add_control_routes();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace daystack::fake
