#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

namespace daystack {

namespace {
constexpr int kConnectMs = 1000;
constexpr int kAnswerMs = 3000;
}  // namespace

SingleInstance::SingleInstance(QString key, QObject* parent) : QObject(parent), m_key(std::move(key)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) answer(socket);
    });
}

QString SingleInstance::key_for(const QString& identifier, const QString& config_base) {
    // The socket name must stay short (Unix socket paths are limited), so the folder is hashed.
    const QByteArray digest = QCryptographicHash::hash(config_base.toUtf8(), QCryptographicHash::Sha256).toHex();
    return identifier + QLatin1Char('-') + QString::fromLatin1(digest.left(16));
}

bool SingleInstance::hand_over_to_running_copy(const QStringList& arguments, const QString& working_folder) const {
    QLocalSocket socket;
    socket.connectToServer(m_key);
    if (!socket.waitForConnected(kConnectMs)) return false;
    const QJsonObject launch{{"arguments", QJsonArray::fromStringList(arguments)}, {"cwd", working_folder}};
    socket.write(QJsonDocument(launch).toJson(QJsonDocument::Compact) + '\n');
    socket.waitForBytesWritten(kAnswerMs);
    // The running copy answers once it has taken the launch; a copy that is stuck still
    // owns the guard, so this launch ends either way.
    socket.waitForReadyRead(kAnswerMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> on_activation) {
    m_on_activation = std::move(on_activation);
    if (m_server.listen(m_key)) return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(m_key);
        return m_server.listen(m_key);
    }
    return false;
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) return;
        // The launch's command line and folder are read and set aside: activation only
        // brings the dock forward.
        socket->readLine();
        socket->write("ok\n");
        socket->flush();
        socket->disconnectFromServer();
        if (m_on_activation) m_on_activation();
    });
}

}  // namespace daystack
