#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

// When and how long to wait before a Google request is sent again. Google asks clients to
// meet its rate limits and passing server errors with exponential back-off; a request
// that Google refused for what it is (any other 4xx) is never sent again.
namespace daystack::google {

using Milliseconds = std::chrono::milliseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

// Waits, unless the program is stopping: then no wait starts and a running one ends.
void sleep_for_real(Milliseconds wait);
double uniform_random();

// At quit: requests give up instead of waiting for a retry.
void stop_retry_waits();
bool retry_waits_stopped();

struct RetryPolicy {
    int max_tries = 5;
    Milliseconds first_delay{1000};
    Milliseconds max_delay{32000};
    // The longest wait a Retry-After header is granted.
    Milliseconds max_retry_after{60000};
    // No retry is started once a command has been trying this long.
    Milliseconds command_budget{90000};
    std::function<void(Milliseconds)> sleep = sleep_for_real;
    // A number in [0, 1), for the jitter.
    std::function<double()> random = uniform_random;

    // Each request is sent once: for calls whose outcome does not matter enough to wait for.
    static RetryPolicy single_try();
};

// Whether Google's answer with this status and body may pass when asked again: 429, 500,
// 502, 503, 504, and a 403 whose reason is a rate limit.
bool is_transient_status(long status, std::string_view body);

// Whether a Google error body names a rate limit (`rateLimitExceeded`, `userRateLimitExceeded`).
bool is_rate_limit_body(std::string_view body);

// The wait a Retry-After header asks for, as seconds or an HTTP date; nullopt when the
// value is neither. A date in the past asks for no wait.
std::optional<Milliseconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now);

// The wait before retry number `retry` (1 for the first): a random share (`unit` in [0, 1))
// of the first delay doubled for each earlier retry, at most the policy's maximum.
Milliseconds backoff_delay(const RetryPolicy& policy, int retry, double unit);

}  // namespace daystack::google
