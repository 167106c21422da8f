#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace daystack::shell {

// Notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Only answers about the notifications this program showed are
// reported, and only from the service that owns the name.
class DesktopNotifications final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopNotifications)

public:
    struct Action {
        QString key;
        QString label;
    };
    // An action chosen (`action` is its key), or the notification closed (`action` empty,
    // `reason` the service's code: 1 expired, 2 dismissed, 3 closed by a call, 4 other).
    using AnswerHandler = std::function<void(uint id, const QString& action, uint reason)>;

    explicit DesktopNotifications(QObject* parent = nullptr);

    // Shows a notification and yields its id; nothing when no service answers or it cannot
    // show actions (the caller then tells the user another way).
    std::optional<uint> show(const QString& summary, const QString& body, const std::vector<Action>& actions,
                             AnswerHandler on_answer);
    void close(uint id);

private slots:
    void action_invoked(uint id, const QString& action);
    void notification_closed(uint id, uint reason);

private:
    bool has_actions();

    std::map<uint, AnswerHandler> m_shown;
    bool m_listening = false;
};

}  // namespace daystack::shell
