#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace daystack {

// One thread of its own that runs the work it is given one piece at a time, in the order
// given. Document reads and writes go through one of these: a later save never lands
// before an earlier one, and none of them holds up the thread that handed it over.
class SerialExecutor final {
public:
    SerialExecutor();
    ~SerialExecutor();  // runs what was given, then ends the thread
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void run(std::function<void()> work);
    // Returns once everything given so far (and whatever that gave in turn) has run.
    void wait_until_idle();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;  // last: starts once the members it uses exist
};

}  // namespace daystack
