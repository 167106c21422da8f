/*
 * Keeps recent restart times in a sliding window to choose the next wait.
 */
#include "common/restart_budget.h"

namespace daystack {

std::chrono::milliseconds RestartBudget::next_restart(Clock::time_point now) {
    while (!m_restarts.empty() && now - m_restarts.front() >= m_window) m_restarts.pop_front();
    const auto wait = static_cast<int>(m_restarts.size()) < m_per_window ? std::chrono::milliseconds(0) : m_back_off;
    // Storing the planned time keeps a delayed restart counted for a full window after it happens.
    m_restarts.push_back(now + wait);
    return wait;
}

}  // namespace daystack
