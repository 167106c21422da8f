#include "shell/loopback_listener.h"

#include <QTcpSocket>
#include <QTimer>
#include <cctype>
#include <optional>
#include <vector>

namespace daystack::shell {

namespace {

constexpr char kDonePage[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"ko\">\n"
    "<head><meta charset=\"utf-8\"><title>Daystack</title></head>\n"
    "<body><p>Google 연결을 마쳤습니다. 이 창을 닫고 Daystack으로 돌아가셔도 됩니다.</p></body>\n"
    "</html>\n";

QByteArray response(const char* status, const char* content_type, const QByteArray& body) {
    QByteArray text = QByteArray("HTTP/1.1 ") + status + "\r\n";
    text += QByteArray("Content-Type: ") + content_type + "\r\n";
    text += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    // The page's address holds the sign-in code; nothing should keep a copy of it.
    text += "Cache-Control: no-store\r\n";
    text += "Connection: close\r\n\r\n";
    return text + body;
}

QByteArray plain_response(const char* status, const char* message) {
    return response(status, "text/plain; charset=utf-8", QByteArray(message) + "\n");
}

// Printable ASCII without space. A browser percent-encodes anything else in a URL, so a
// target with other bytes did not come from one; '#' never reaches a server either.
bool plain_target(const QByteArray& target) {
    for (const char c : target) {
        if (c <= ' ' || c > '~' || c == '#') return false;
    }
    return true;
}

// The query of a redirect's request line (`GET /?query HTTP/1.x`), or nothing when the
// line asks for anything else.
std::optional<QByteArray> redirect_query(const QByteArray& request_line) {
    const QList<QByteArray> parts = request_line.split(' ');
    if (parts.size() != 3) return std::nullopt;
    const QByteArray& method = parts[0];
    const QByteArray& target = parts[1];
    const QByteArray& version = parts[2];
    if (method != "GET") return std::nullopt;
    if (version.size() != 8 || !version.startsWith("HTTP/1.") ||
        !std::isdigit(static_cast<unsigned char>(version[7]))) {
        return std::nullopt;
    }
    if (!target.startsWith("/?") || target.size() == 2 || !plain_target(target)) return std::nullopt;
    return target.mid(2);
}

}  // namespace

LoopbackListener::LoopbackListener(std::chrono::milliseconds connection_timeout, QObject* parent)
    : QObject(parent), m_connection_timeout(connection_timeout) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::accept_connections);
}

LoopbackListener::~LoopbackListener() {
    close();
    // The connections still being answered go with the server; they no longer report here.
    for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>()) socket->disconnect(this);
}

Result<quint16> LoopbackListener::listen() {
    if (m_server.isListening()) return m_port;
    // Only this machine may reach it: the browser that was sent to sign in runs here.
    if (!m_server.listen(QHostAddress::LocalHost, 0)) {
        return Failure{"로그인 응답을 받을 포트를 열지 못했습니다: " + m_server.errorString().toStdString()};
    }
    m_port = m_server.serverPort();
    return m_port;
}

void LoopbackListener::close() {
    m_server.close();
    std::vector<QTcpSocket*> unanswered;
    for (const auto& [socket, head] : m_unanswered) unanswered.push_back(socket);
    for (QTcpSocket* socket : unanswered) {
        m_unanswered.erase(socket);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackListener::accept_connections() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_unanswered.emplace(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_request(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { m_unanswered.erase(socket); });
        // A client that never finishes its request, or never reads the answer, does not
        // keep the connection.
        QTimer::singleShot(m_connection_timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0) read_request(socket);
    }
}

void LoopbackListener::read_request(QTcpSocket* socket) {
    const auto found = m_unanswered.find(socket);
    if (found == m_unanswered.end()) {
        socket->readAll();  // answered already; what follows is of no interest
        return;
    }
    QByteArray& head = found->second;
    head += socket->readAll();
    const qsizetype head_end = head.indexOf("\r\n\r\n");
    if (head_end < 0 && head.size() <= kMaxHeadBytes) return;  // wait for the rest
    if (head_end < 0 || head_end + 4 > kMaxHeadBytes) {
        answer(socket, plain_response("431 Request Header Fields Too Large", "요청이 너무 큽니다."));
        return;
    }
    const auto query = redirect_query(head.left(head.indexOf("\r\n")));
    if (!query) {
        answer(socket, plain_response("404 Not Found", "찾을 수 없습니다."));
        return;
    }
    answer(socket, response("200 OK", "text/html; charset=utf-8", QByteArray(kDonePage)));
    emit redirected(QStringLiteral("http://127.0.0.1:") + QString::number(m_port) + QStringLiteral("/?") +
                    QString::fromLatin1(*query));
}

void LoopbackListener::answer(QTcpSocket* socket, const QByteArray& response) {
    m_unanswered.erase(socket);
    socket->write(response);
    // Handed to the system now, so the browser gets its answer even when the listener is
    // closed right after the report.
    socket->flush();
    socket->disconnectFromHost();
}

}  // namespace daystack::shell
