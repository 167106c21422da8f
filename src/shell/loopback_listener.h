#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <chrono>
#include <map>

#include "common/result.h"

class QTcpSocket;

namespace daystack::shell {

// Receives the browser's redirect at the end of a sign-in: a tiny HTTP server on
// 127.0.0.1 that answers `GET /?query` with a page telling the user to come back, and
// reports the redirect's full URL. Everything else gets 404 and is not reported.
class LoopbackListener final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoopbackListener)

public:
    // The most a request head may take, and how long a connection may stay open.
    static constexpr qsizetype kMaxHeadBytes = 8 * 1024;
    static constexpr std::chrono::milliseconds kDefaultConnectionTimeout{10'000};

    explicit LoopbackListener(std::chrono::milliseconds connection_timeout = kDefaultConnectionTimeout,
                              QObject* parent = nullptr);
    ~LoopbackListener() override;

    // Starts listening on 127.0.0.1 at a port the system picks, and yields that port.
    Result<quint16> listen();
    quint16 port() const { return m_port; }
    QHostAddress address() const { return m_server.serverAddress(); }
    // Stops listening, frees the port and drops connections still open; nothing more is reported.
    void close();

signals:
    // `url` is http://127.0.0.1:<port>/?<query>, the query exactly as the browser sent it.
    void redirected(const QString& url);

private:
    void accept_connections();
    void read_request(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& response);

    QTcpServer m_server;
    // The request head read so far, of each connection not yet answered.
    std::map<QTcpSocket*, QByteArray> m_unanswered;
    std::chrono::milliseconds m_connection_timeout;
    quint16 m_port = 0;
};

}  // namespace daystack::shell
