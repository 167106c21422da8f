/*
 * Judges whether an answer is worth asking for again, computes the wait before that, and performs
 * the wait so that it can be interrupted. The wait comes either from the server's header or from
 * the back-off formula, which takes its random number as an argument and so is deterministic
 * itself. The stop flag is shared by all threads, and nothing here clears it once set. A sleep
 * returns in the same way whether it ran out or was stopped, so callers must ask
 * retry_waits_stopped afterwards.
 */
#include "google_calendar/retry.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace daystack::google {

namespace {

// `lock` guards `stopped`; the condition variable wakes sleepers when it changes.
struct RetryWaits {
    std::mutex lock;
    std::condition_variable stopped_changed;
    bool stopped = false;
};

RetryWaits& retry_waits() {
    // A local static is built on first use, and the language makes that safe when several threads
    // arrive at once.
    static RetryWaits waits;
    return waits;
}

}  // namespace

void sleep_for_real(Milliseconds wait) {
    RetryWaits& waits = retry_waits();
    std::unique_lock guard(waits.lock);
    // The predicate is tested before waiting, so a flag already set returns at once, and a
    // spurious wake-up does not shorten the wait.
    waits.stopped_changed.wait_for(guard, wait, [&] { return waits.stopped; });
}

void stop_retry_waits() {
    RetryWaits& waits = retry_waits();
    {
        // Setting the flag under the lock matters: otherwise a sleeper could test it, miss the
        // notification and then sleep its full time.
        std::lock_guard guard(waits.lock);
        waits.stopped = true;
    }
    waits.stopped_changed.notify_all();
}

bool retry_waits_stopped() {
    RetryWaits& waits = retry_waits();
    std::lock_guard guard(waits.lock);
    return waits.stopped;
}

double uniform_random() {
    // Each thread seeds and keeps its own engine, so drawing a number needs no lock.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

namespace {

// An IMF-fixdate (RFC 9110), the one form of HTTP date a server may send today:
// "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
    static constexpr std::string_view months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length test comes first because every fixed offset below relies on it: day at 5, month
    // at 8, year at 12, time at 17, 20 and 23, zone at 26.
    if (text.size() != 29 || text[3] != ',' || text.substr(26) != "GMT") return std::nullopt;
    const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
        int value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + length, value);
        // Requiring the parse to reach the end of the field refuses partly numeric text such as "6
        // ".
        if (error != std::errc() || end != text.data() + at + length) return std::nullopt;
        return value;
    };
    const auto day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
               second = number(23, 2);
    const auto month = std::find(std::begin(months), std::end(months), text.substr(8, 3));
    if (!day || !year || !hour || !minute || !second || month == std::end(months)) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year),
                                           std::chrono::month(static_cast<unsigned>(month - months + 1)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // ok() refuses days the month lacks, such as 31 February. Second 60 is let through for leap
    // seconds and counts as the start of the next minute.
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
           std::chrono::seconds(*second);
}

}  // namespace

RetryPolicy RetryPolicy::single_try() {
    RetryPolicy policy;
    // HttpClient::retry_wait finds the limit reached after the first attempt, so neither `sleep`
    // nor `random` is called.
    policy.max_tries = 1;
    return policy;
}

bool is_rate_limit_body(std::string_view body) {
    // With exceptions turned off, a body that is not JSON yields a discarded value, which fails
    // the object test and counts as no rate limit. The type is checked at each level before going
    // deeper.
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object()) return false;
    const auto error = parsed.find("error");
    if (error == parsed.end() || !error->is_object()) return false;
    const auto errors = error->find("errors");
    if (errors == error->end() || !errors->is_array()) return false;
    return std::any_of(errors->begin(), errors->end(), [](const nlohmann::json& entry) {
        if (!entry.is_object()) return false;
        const auto reason = entry.find("reason");
        return reason != entry.end() && reason->is_string() &&
               (*reason == "rateLimitExceeded" || *reason == "userRateLimitExceeded");
    });
}

bool is_transient_status(long status, std::string_view body) {
    switch (status) {
        case 429:
        case 500:
        case 502:
        case 503:
        case 504:
            return true;
        case 403:
            // A 403 is also the answer to a plain refusal of permission, so only the body can tell
            // the two apart.
            return is_rate_limit_body(body);
        default:
            return false;
    }
}

std::optional<Milliseconds> parse_retry_after(std::string_view value, std::chrono::system_clock::time_point now) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything past a day is as good as "much later"; the caller caps it anyway.
        if (value.size() > 6) return Milliseconds(std::chrono::hours(24));
        // At most six digits get here, so the largest value, 999999, fits an int.
        int seconds = 0;
        std::from_chars(value.data(), value.data() + value.size(), seconds);
        return Milliseconds(std::chrono::seconds(seconds));
    }
    const auto date = parse_http_date(value);
    if (!date) return std::nullopt;
    if (*date <= now) return Milliseconds(0);
    // The system clock may tick finer than milliseconds, so the cast is explicit and drops the
    // fraction.
    return std::chrono::duration_cast<Milliseconds>(*date - now);
}

Milliseconds backoff_delay(const RetryPolicy& policy, int retry, double unit) {
    Milliseconds ceiling = policy.first_delay;
    // Stopping at the maximum keeps a high retry number from overflowing the doubling. With the
    // default policy, retry 4 doubles 1000 three times to 8000 ms, and a unit of 0.25 then gives
    // 2000 ms.
    for (int i = 1; i < retry && ceiling < policy.max_delay; ++i) ceiling *= 2;
    // Doubling can overshoot: from 1000 with a maximum of 5000 it reaches 8000, which is cut to
    // 5000 here.
    ceiling = std::min(ceiling, policy.max_delay);
    return Milliseconds(
        static_cast<Milliseconds::rep>(static_cast<double>(ceiling.count()) * std::clamp(unit, 0.0, 1.0)));
}

}  // namespace daystack::google
