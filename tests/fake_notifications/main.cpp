// A stand-in for the desktop's notification service on the session bus, for end-to-end
// tests. Each Notify is written to stdout as one JSON line; lines on stdin play the person:
//   action <id> <key>   the action chosen (then the notification closes, as services do)
//   close <id>          the notification dismissed
// With --no-actions it tells that it cannot show actions.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <cstdio>

#include "stdin_lines.h"

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The signal carries no destination, so the bus passes it to every connection that subscribed to
// it, not just to the one that sent the Notify.
void emit_signal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    QDBusConnection::sessionBus().send(signal);
}

// Compact JSON escapes newlines inside strings, so one object is one line whatever the summary or
// body holds. The flush matters because stdout into a pipe is block-buffered, and a reader would
// otherwise wait.
void print_line(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

class FakeNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    explicit FakeNotifications(bool actions) : m_actions(actions) {}

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() {
        QStringList capabilities{QStringLiteral("body")};
        if (m_actions) capabilities << QStringLiteral("actions");
        return capabilities;
    }

    // Qt derives the D-Bus signature from these parameter types, so changing one stops standard
    // clients' calls from matching.
    Q_SCRIPTABLE uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                             const QString& body, const QStringList& actions, const QVariantMap& hints,
                             int expire_timeout) {
        // A nonzero replaces_id comes back as it is, unchecked, and leaves the counter alone:
        // calls with 0, 0, 1, 0 yield 1, 2, 1, 3.
        const uint id = replaces_id != 0 ? replaces_id : ++m_last_id;
        QJsonArray action_list;
        for (const QString& action : actions) action_list.append(action);
        // The cast picks one QJsonValue constructor, as a plain uint would be ambiguous. Only the
        // names of the hints are written, not their values.
        print_line({{"id", static_cast<qint64>(id)},
                    {"appName", app_name},
                    {"appIcon", app_icon},
                    {"summary", summary},
                    {"body", body},
                    {"actions", action_list},
                    {"hints", QJsonArray::fromStringList(hints.keys())},
                    {"expireTimeout", expire_timeout}});
        return id;
    }

    // The u suffix keeps the reason an unsigned D-Bus integer, as the signal's signature requires.
    Q_SCRIPTABLE void CloseNotification(uint id) { emit_signal(QStringLiteral("NotificationClosed"), {id, 3u}); }

    // The return value is the reply's first argument, and the reference parameters follow it in
    // order.
    Q_SCRIPTABLE QString GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
        vendor = QStringLiteral("tests");
        version = QStringLiteral("1");
        spec_version = QStringLiteral("1.2");
        return QStringLiteral("fake_notification_server");
    }

    // One line from the test.
    void command(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() == 3 && words[0] == QLatin1String("action")) {
            const uint id = words[1].toUInt();
            // The action goes out before the close, since a client may forget the notification
            // once it is closed.
            emit_signal(QStringLiteral("ActionInvoked"), {id, words[2]});
            emit_signal(QStringLiteral("NotificationClosed"), {id, 2u});
        } else if (words.size() == 2 && words[0] == QLatin1String("close")) {
            emit_signal(QStringLiteral("NotificationClosed"), {words[1].toUInt(), 2u});
        }
    }

private:
    bool m_actions;
    uint m_last_id = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool actions = !app.arguments().contains(QStringLiteral("--no-actions"));
    FakeNotifications service(actions);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Only Q_SCRIPTABLE slots are exported, which keeps command() off the bus. The object is
    // registered before the name, so whoever sees the name appear finds the object already there.
    if (!bus.registerObject(kPath, &service, QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "could not take the name org.freedesktop.Notifications on the session bus\n");
        return 1;
    }
    // Printed only once the name is held, so a test that waits for this line can send
    // notifications straight away.
    print_line({{"ready", true}});
    follow_stdin_lines(app, [&service](const QString& line) { service.command(line); });
    return app.exec();
}

#include "main.moc"
