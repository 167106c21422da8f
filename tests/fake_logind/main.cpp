// A stand-in for logind on a private bus that stands for the system bus (the one
// DBUS_SYSTEM_BUS_ADDRESS names), for end-to-end tests of waking from sleep. It owns
// logind's name; lines on stdin play the machine:
//   sleep <true|false>      PrepareForSleep from the owner of the name, as logind sends it
//   impostor <true|false>   the same signal from another connection, which owns no name
// Each line is answered with "sent" on stdout once the bus has routed the signal, so the
// signals of successive lines reach a listener in the order of the lines.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <cstdio>

#include "stdin_lines.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");

bool send_prepare_for_sleep(QDBusConnection bus, bool going_to_sleep) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << going_to_sleep;
    if (!bus.send(signal)) return false;
    // The bus handles a connection's messages in order: once it answers a call made after
    // the signal, it has passed the signal on.
    const QDBusMessage reply = bus.call(
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    return reply.type() == QDBusMessage::ReplyMessage;
}

void say(const char* line) {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection logind = QDBusConnection::systemBus();
    if (!logind.isConnected() || !logind.registerService(kService)) {
        std::fprintf(stderr, "could not take the name %s on the bus\n", qPrintable(kService));
        return 1;
    }
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("impostor"));
    if (!impostor.isConnected()) {
        std::fprintf(stderr, "could not make a second connection to the bus\n");
        return 1;
    }
    say("ready");

    follow_stdin_lines(app, [&](const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const bool known =
            words.size() == 2 && (words[0] == QLatin1String("sleep") || words[0] == QLatin1String("impostor"));
        const bool sent = known && send_prepare_for_sleep(words[0] == QLatin1String("sleep") ? logind : impostor,
                                                          words[1] == QLatin1String("true"));
        say(sent ? "sent" : "failed");
    });
    return app.exec();
}
