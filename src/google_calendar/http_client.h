#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "google_calendar/retry.h"

typedef void CURL;

namespace daystack::google {

struct HttpResponse {
    long status = 0;
    std::string body;
    // The Retry-After header, when the answer had one.
    std::optional<std::string> retry_after;

    bool succeeded() const { return status >= 200 && status <= 299; }
};

// One HTTPS client (a libcurl easy handle) for the requests of one command, sent one after
// another so that later requests reuse the connection. A transport failure yields
// libcurl's description of it; any HTTP status, 4xx and 5xx included, is a response.
//
// A request that fails in a way that may pass (the connection, a time-out, a rate limit,
// a server error) is sent again as the retry policy says, and no retry starts after the
// deadline; the caller sees the last answer only.
class HttpClient final {
public:
    // Before a retry, a look-up may find that the failed request took effect after all
    // (its answer was lost): its answer then stands for the request's.
    using Settle = std::function<std::optional<HttpResponse>(HttpClient&)>;

    explicit HttpClient(RetryPolicy policy = RetryPolicy::single_try(), std::optional<SteadyTime> deadline = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    Result<HttpResponse> get(const std::string& url, std::string_view bearer);
    Result<HttpResponse> post_form(const std::string& url, const std::string& form);
    // POST or PATCH of a JSON body.
    Result<HttpResponse> send_json(std::string_view method, const std::string& url, std::string_view bearer,
                                   const std::string& body, Settle settle = {});
    Result<HttpResponse> remove(const std::string& url, std::string_view bearer);
    // A GET sent once, whatever its outcome (for look-ups made between retries).
    Result<HttpResponse> get_once(const std::string& url, std::string_view bearer);

private:
    struct Request;
    Result<HttpResponse> perform(const Request& request);
    Result<HttpResponse> perform_once(const Request& request);
    // How long to wait before sending again after this answer; nullopt: it is final.
    std::optional<Milliseconds> retry_wait(const Result<HttpResponse>& answer, int tries) const;

    CURL* m_handle = nullptr;
    RetryPolicy m_policy;
    SteadyTime m_deadline;
    // Set while a request is being sent: whether its transport failure may pass.
    bool m_transient_failure = false;
};

// The fixed text of a success answer that is not the JSON the host expects.
std::string undecodable_body(std::string_view detail);

}  // namespace daystack::google
