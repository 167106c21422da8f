#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace daystack {

// Keeps one running copy per user and configuration folder. A later launch hands its
// command line to the running copy, which then runs the activation callback.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(QString key, QObject* parent = nullptr);

    // The guard's name for this application and configuration folder.
    static QString key_for(const QString& identifier, const QString& config_base);

    // True when a running copy took this launch over; this copy should then end.
    bool hand_over_to_running_copy(const QStringList& arguments, const QString& working_folder) const;

    // Starts answering later launches. A socket left behind by a copy that crashed is
    // removed first. False when the guard could not listen (start-up goes on without it).
    bool listen(std::function<void()> on_activation);

private:
    void answer(QLocalSocket* socket);

    QString m_key;
    QLocalServer m_server;
    std::function<void()> m_on_activation;
};

}  // namespace daystack
