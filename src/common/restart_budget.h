#pragma once

#include <chrono>
#include <deque>

namespace daystack {

// How soon something that keeps failing may be started again: at once while it has been
// restarted fewer than `per_window` times within `window`, else after `back_off`.
class RestartBudget final {
public:
    using Clock = std::chrono::steady_clock;

    explicit RestartBudget(int per_window = 3, std::chrono::milliseconds window = std::chrono::minutes(1),
                           std::chrono::milliseconds back_off = std::chrono::seconds(30))
        : m_per_window(per_window), m_window(window), m_back_off(back_off) {}

    // The wait before the next restart, which is then counted as made at now + wait.
    std::chrono::milliseconds next_restart(Clock::time_point now);

private:
    int m_per_window;
    std::chrono::milliseconds m_window;
    std::chrono::milliseconds m_back_off;
    std::deque<Clock::time_point> m_restarts;
};

}  // namespace daystack
