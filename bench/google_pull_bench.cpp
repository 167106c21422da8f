// A full event pull from the fake Google: requests per pull, and whether the host's cost
// per event stays flat as the calendar grows (10,000 events against 1,000).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "commands/command_registry.h"
#include "commands/google_commands.h"
#include "fake_google.h"
#include "google_auth/token_store.h"
#include "google_calendar/calendar_client.h"

namespace fs = std::filesystem;
using namespace daystack;
using nlohmann::json;

namespace {

// Counts only the processor time of the calling thread: waiting, and work done on other threads,
// are left out. Two seconds and 500,000,000 nanoseconds give 2.5.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The clock's starting point is arbitrary, so only the difference between two readings means
// anything.
double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes a copy, so sorting leaves the caller's samples in run order. The list must not be empty;
// an even count averages the two middle values.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Both are seconds divided by the number of events, which lets pulls of different sizes be
// compared directly.
struct Sample {
    double cpu_per_event;
    double wall_per_event;
};

}  // namespace

int main() {
    const fs::path root = fs::temp_directory_path() / ("daystack-pull-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fake::FakeGoogle google;

    google::GoogleContext context;
    context.folders = {[&] { return Result<fs::path>(root / "app" / "daystack"); },
                       [&] { return Result<fs::path>(root / "config"); },
                       [&] { return Result<fs::path>(root / "user-data"); }};
    context.settings.client_id = fake::FakeGoogle::client_id;
    context.settings.client_secret = fake::FakeGoogle::client_secret;
    // Both addresses lead to the fake, so token refreshes and calendar requests are answered
    // there.
    context.settings.token_endpoint = google.token_endpoint();
    context.settings.calendar_base = google.base_url();

    constexpr int small = 1000;
    constexpr int large = 10000;
    for (const auto& [calendar, count] : {std::pair{"small@bench", small}, std::pair{"large@bench", large}}) {
        google.add_calendar({{"id", calendar}, {"accessRole", "owner"}});
        std::vector<json> bodies;
        for (int i = 0; i < count; ++i) {
            // Days stay within 1 to 28: i = 27 gives 28 and i = 28 starts again at 1. The date
            // text takes ten characters and its terminator, which fits the buffer.
            const int day = 1 + i % 28;
            char date[16];
            std::snprintf(date, sizeof date, "2024-05-%02d", day);
            bodies.push_back({{"summary", "일정 " + std::to_string(i)},
                              {"start", {{"dateTime", std::string(date) + "T09:00:00+09:00"}}},
                              {"end", {{"dateTime", std::string(date) + "T10:30:00+09:00"}}}});
        }
        google.seed_events(calendar, bodies);
    }

    // Requests of one full pull of the large calendar, starting with an expired token.
    const auto tokens = google.issue_tokens();
    if (!google::save_google_auth(context.folders, {tokens.access_token, tokens.refresh_token, 0}).ok()) return 1;
    // Cleared just before the pull, so that the counts below cover this pull alone.
    google.clear_requests();
    auto first = google::sync_events(context, {"large@bench", std::nullopt, std::nullopt, std::nullopt});
    // The result is tested first, because the value may be read only on success. The event count
    // is checked as well, since a partial pull would make the request count meaningless.
    if (!first.ok() || first.value()["events"].size() != large) {
        std::printf("pull failed: %s\n", first.ok() ? "wrong count" : first.error().c_str());
        return 1;
    }
    int token_requests = 0, list_requests = 0;
    for (const auto& request : google.requests()) {
        if (request.path == "/token") ++token_requests;
        if (request.path.find("/events") != std::string::npos) ++list_requests;
    }
    // The expected number of list requests is the event count divided by the page size, rounded
    // up. With pages of 3000, for example, 10,000 events would give 12,999 / 3000 = 4, the last
    // page being partly filled.
    std::printf("requests for a full pull of %d events: %d token refresh + %d list requests (expected 1 + %d)\n", large,
                token_requests, list_requests, (large + google::events_page_size - 1) / google::events_page_size);

    // The whole host side of a pull, as the page asks for it: the command, its pages and
    // conversions, and the reply text the bridge sends back.
    commands::CommandRegistry registry([](std::function<void()> work) { work(); });
    commands::add_google_commands(registry, context, std::make_shared<google::PendingAuth>());
    const auto pull = [&](const char* calendar, int count) {
        // Stays zero when the reply is a failure, so the one comparison after the timing catches
        // both a failed pull and a wrong count.
        std::size_t received = 0;
        const double cpu_start = thread_cpu_seconds();
        const double wall_start = wall_seconds();
        registry.dispatch("google_sync_events", json{{"calendarId", calendar}}.dump(), [&](Result<json> reply) {
            if (!reply.ok()) return;
            received = reply.value()["events"].size();
            // Turning the reply into text happens inside the callback and so inside the timed
            // part. With the replace handler, invalid UTF-8 becomes a replacement character
            // instead of throwing.
            const std::string text = reply.value().dump(-1, ' ', false, json::error_handler_t::replace);
            if (text.empty()) received = 0;
        });
        const double cpu = thread_cpu_seconds() - cpu_start;
        const double wall = wall_seconds() - wall_start;
        // A wrong count ends the program, because dividing by the expected count would then give a
        // false cost per event.
        if (received != static_cast<std::size_t>(count)) std::exit(1);
        return Sample{cpu / count, wall / count};
    };

    constexpr int runs = 11;
    std::vector<double> cpu_ratios, wall_ratios, small_cpu, large_cpu, small_wall, large_wall;
    pull("small@bench", small);  // warm-up
    // Both sizes are pulled in every round, so each ratio compares neighbours in time.
    for (int run = 0; run < runs; ++run) {
        const Sample a = pull("large@bench", large);
        const Sample b = pull("small@bench", small);
        large_cpu.push_back(a.cpu_per_event);
        small_cpu.push_back(b.cpu_per_event);
        large_wall.push_back(a.wall_per_event);
        small_wall.push_back(b.wall_per_event);
        // A flat cost gives about 1.0. If 10,000 events take 50 ms and 1,000 take 5 ms, both cost
        // 5 µs each and the ratio is 1; a value well above 1 means that the cost grows with the
        // calendar.
        cpu_ratios.push_back(a.cpu_per_event / b.cpu_per_event);
        wall_ratios.push_back(a.wall_per_event / b.wall_per_event);
    }
    // These are iterators into the ratio lists, so the lists must stay unchanged until the values
    // are printed; median() sorts only a copy.
    const auto [cpu_min, cpu_max] = std::minmax_element(cpu_ratios.begin(), cpu_ratios.end());
    const auto [wall_min, wall_max] = std::minmax_element(wall_ratios.begin(), wall_ratios.end());
    std::printf(
        "pull, host time per event: %.2fx (median), min %.2fx, max %.2fx over %d alternated runs — %d events vs %d "
        "events\n",
        median(cpu_ratios), *cpu_min, *cpu_max, runs, large, small);
    std::printf(
        "pull, wall time per event (fake included): %.2fx (median), min %.2fx, max %.2fx over %d alternated runs — %d "
        "events vs %d events\n",
        median(wall_ratios), *wall_min, *wall_max, runs, large, small);
    // The samples are in seconds, and the factor 1e6 turns them into microseconds.
    std::printf(
        "raw medians: host %.2f µs/event (%d) vs %.2f µs/event (%d); wall %.2f µs/event (%d) vs %.2f µs/event (%d)\n",
        median(large_cpu) * 1e6, large, median(small_cpu) * 1e6, small, median(large_wall) * 1e6, large,
        median(small_wall) * 1e6, small);
    fs::remove_all(root);
    return 0;
}
