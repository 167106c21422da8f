/*
 * Hands work from other threads to one background thread through a queue under a mutex. The worker
 * and the idle waiters share one condition variable, so every signal wakes both kinds and each
 * rechecks its own condition.
 */
#include "common/serial_executor.h"

#include <utility>

namespace daystack {

SerialExecutor::SerialExecutor() : m_thread([this] { loop(); }) {}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SerialExecutor::run(std::function<void()> work) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_changed.notify_all();
}

void SerialExecutor::wait_until_idle() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

void SerialExecutor::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
        if (m_queue.empty()) return;  // stopping, with nothing left to run
        auto work = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        // Work runs unlocked so that it can call `run` itself; `m_busy` holds idle waiters back
        // while the queue is already empty.
        lock.unlock();
        work();
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

}  // namespace daystack
