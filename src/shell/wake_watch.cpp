#include "shell/wake_watch.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#endif

namespace daystack::shell {

WakeWatch::WakeWatch(std::function<void(const char*)> on_wake, QObject* parent)
    : QObject(parent), m_on_wake(std::move(on_wake)) {
    // Only logind's own name may tell of sleep; the system bus may be missing (a container).
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(prepare_for_sleep(bool)));
    arm_clock_watch();
}

WakeWatch::~WakeWatch() {
#ifdef Q_OS_LINUX
    if (m_timer_fd >= 0) ::close(m_timer_fd);
#endif
}

void WakeWatch::prepare_for_sleep(bool going_to_sleep) {
    if (!going_to_sleep) m_on_wake("resume");
}

void WakeWatch::arm_clock_watch() {
#ifdef Q_OS_LINUX
    m_timer_fd = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timer_fd < 0) return;
    // A timer far in the future that the kernel cancels whenever the realtime clock is set.
    itimerspec far{};
    far.it_value.tv_sec = std::numeric_limits<std::int32_t>::max();
    if (::timerfd_settime(m_timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) != 0) {
        ::close(m_timer_fd);
        m_timer_fd = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_timer_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { clock_watch_fired(); });
#endif
}

void WakeWatch::clock_watch_fired() {
#ifdef Q_OS_LINUX
    std::uint64_t expirations = 0;
    const auto got = ::read(m_timer_fd, &expirations, sizeof expirations);
    const bool clock_set = got < 0 && errno == ECANCELED;
    // Cancelled timers stay cancelled: arm it again for the next change.
    itimerspec far{};
    far.it_value.tv_sec = std::numeric_limits<std::int32_t>::max();
    ::timerfd_settime(m_timer_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr);
    if (clock_set) m_on_wake("clock");
#endif
}

}  // namespace daystack::shell
