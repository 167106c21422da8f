#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace daystack::shell {

// Tells when the wall clock may have jumped: the machine woke from sleep (logind's
// PrepareForSleep(false) on the system bus) or the clock was set (Linux: a timerfd that
// is cancelled by any change of the realtime clock). Where neither is available it
// stays silent; the pages check the wall clock on their own as well.
class WakeWatch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WakeWatch)

public:
    explicit WakeWatch(std::function<void(const char* why)> on_wake, QObject* parent = nullptr);
    ~WakeWatch() override;

private slots:
    void prepare_for_sleep(bool going_to_sleep);

private:
    void arm_clock_watch();
    void clock_watch_fired();

    std::function<void(const char*)> m_on_wake;
    int m_timer_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace daystack::shell
