/*
 * Shows notifications over D-Bus and routes the service's answers to the handler given with each
 * one. `show` stores the handler under the id the service returns, and the two signal slots look
 * it up there. An entry outlives a chosen action and is dropped when the service reports the
 * notification closed.
 */
#include "shell/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

#include "common/product.h"

namespace daystack::shell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// A service that does not answer at once must not hold the whole program up.
constexpr int kCallTimeoutMs = 2000;

// Blocks the calling thread; an error or timeout comes back as an error message, which the callers
// see as an invalid `QDBusReply`.
QDBusMessage call(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}
}  // namespace

DesktopNotifications::DesktopNotifications(QObject* parent) : QObject(parent) {}

bool DesktopNotifications::has_actions() {
    const QDBusReply<QStringList> capabilities = call(QStringLiteral("GetCapabilities"));
    return capabilities.isValid() && capabilities.value().contains(QStringLiteral("actions"));
}

std::optional<uint> DesktopNotifications::show(const QString& summary, const QString& body,
                                               const std::vector<Action>& actions, AnswerHandler on_answer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because a disconnected bus has no interface object to ask.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kService)) return std::nullopt;
    if (!has_actions()) return std::nullopt;
    // Subscribed once, and before the first Notify, so that an early answer is not missed.
    if (!m_listening) {
        // Matched on the service's name: signals of any other sender are not ours to trust.
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(action_invoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(notification_closed(uint, uint)));
        m_listening = true;
    }
    // The service takes keys and labels alternating in one list: actions {a, Open} and {b, Later}
    // become a, Open, b, Later.
    QStringList flat;
    for (const Action& action : actions) flat << action.key << action.label;
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(product::identifier));
    hints.insert(QStringLiteral("category"), QStringLiteral("x-daystack.reminder"));
    // The 0u asks for a new notification rather than replacing one, and -1 leaves the expiry to
    // the service.
    const QDBusReply<uint> reply =
        call(QStringLiteral("Notify"), {QString::fromUtf8(product::display_name), 0u,
                                        QString::fromLatin1(product::icon_name), summary, body, flat, hints, -1});
    if (!reply.isValid()) {
        qWarning("The notification service did not show a notification: %s", qPrintable(reply.error().message()));
        return std::nullopt;
    }
    // The blocking call runs no event loop, so a signal that arrived meanwhile reaches its slot
    // only after this entry exists.
    m_shown[reply.value()] = std::move(on_answer);
    return reply.value();
}

// The entry stays until the service's closed signal arrives, so the handler still hears of the
// closing.
void DesktopNotifications::close(uint id) {
    if (m_shown.count(id) == 0) return;
    call(QStringLiteral("CloseNotification"), {id});
}

void DesktopNotifications::action_invoked(uint id, const QString& action) {
    const auto found = m_shown.find(id);
    // The signals may also concern other programs' notifications, whose ids are not in the map.
    if (found == m_shown.end()) return;
    found->second(id, action, 0);
}

void DesktopNotifications::notification_closed(uint id, uint reason) {
    const auto found = m_shown.find(id);
    if (found == m_shown.end()) return;
    // Taken out and erased before the call, so the handler can show another notification without
    // its new entry being removed, even under the same id.
    const AnswerHandler handler = std::move(found->second);
    m_shown.erase(found);
    handler(id, QString(), reason);
}

}  // namespace daystack::shell
