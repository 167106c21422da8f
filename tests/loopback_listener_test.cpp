/*
 * Talks to a real LoopbackListener over TCP and checks what it answers, what it reports through
 * redirected, and when it lets go of connections and of its port. send_request plays the browser:
 * it connects, writes the request in timed pieces, runs an event loop until the connection ends,
 * and hands the bytes to parse. Client and listener share one thread, so nothing moves on either
 * side unless an event loop runs or a socket call waits. That is why main creates a
 * QCoreApplication and why the waits are bounded by kPatience.
 */
#include "shell/loopback_listener.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

using daystack::shell::LoopbackListener;
using namespace std::chrono_literals;

namespace {

// How long a test waits for something that should happen at once; only a fault takes it.
constexpr auto kPatience = 5s;

struct Response {
    bool closed = false;  // the listener ended the connection
    std::string status_line;
    QByteArray headers;
    QByteArray body;

    // Matches a whole header line, case included. It relies on parse leaving a line break before
    // the first header and after the last one.
    bool has_header(const QByteArray& line) const { return headers.contains("\r\n" + line + "\r\n"); }
};

Response parse(const QByteArray& bytes, bool closed) {
    Response response;
    response.closed = closed;
    const qsizetype line_end = bytes.indexOf("\r\n");
    const qsizetype head_end = bytes.indexOf("\r\n\r\n");
    // An incomplete head leaves the status line empty, so a test comparing it fails, while closed
    // still tells whether the listener hung up.
    if (line_end < 0 || head_end < 0) return response;
    response.status_line = bytes.left(line_end).toStdString();
    // Starts at the line break that ends the status line and keeps the one after the last header.
    // For "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" the breaks are at 15 and 21, so this takes 21 + 2 -
    // 15 = 8 bytes, "\r\nA: b\r\n", and the body starts at 25.
    response.headers = bytes.mid(line_end, head_end + 2 - line_end);
    response.body = bytes.mid(head_end + 4);
    return response;
}

// Sends `pieces` to the listener one after another, letting the event loop run between
// them, and collects what comes back until the listener closes the connection.
Response send_request(const LoopbackListener& listener, const std::vector<QByteArray>& pieces) {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    // Only this handler sets closed; when the patience timer ends the loop instead, closed stays
    // false and the caller can tell the two apart.
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] {
        closed = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            // Piece i goes out 20 * i ms after connecting: 0, 20, 40 and 60 ms for four pieces.
            // The gaps give the listener a chance to read each part by itself. The lambda owns a
            // copy of its piece, and having the socket as context drops the timer if the socket is
            // gone.
            QTimer::singleShot(std::chrono::milliseconds(20 * i), &socket, [&socket, piece = pieces[i]] {
                socket.write(piece);
                // Hands the bytes to the system now, so that they are not joined with the next
                // piece in Qt's write buffer.
                socket.flush();
            });
        }
    });
    QTimer::singleShot(kPatience, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, listener.port());
    loop.exec();
    // Picks up whatever is still buffered in the socket when the loop ends.
    received += socket.readAll();
    return parse(received, closed);
}

class LoopbackListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto port = listener.listen();
        ASSERT_TRUE(port.ok()) << port.error();
        // Collects every reported URL in order, so tests can check the count as well as the text.
        QObject::connect(&listener, &LoopbackListener::redirected,
                         [this](const QString& url) { reported.push_back(url.toStdString()); });
    }

    std::string url_with(const char* query) const {
        return "http://127.0.0.1:" + std::to_string(listener.port()) + "/?" + query;
    }

    LoopbackListener listener;
    std::vector<std::string> reported;
};

TEST_F(LoopbackListenerTest, redirectGetsThePageAndIsReportedWithItsQueryAsSent) {
    struct Case {
        const char* name;
        std::vector<QByteArray> pieces;
        const char* query;
    };
    // The last case cuts the head inside the query, inside a header value and inside the closing
    // blank line; the listener has to join the parts before it looks for the end.
    const Case cases[] = {
        {"plain", {"GET /?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, "code=abc&state=xyz"},
        // Escapes, '+' and '/' stay exactly as they came; decoding them is the page's business.
        {"escapes",
         {"GET /?code=4%2F0Ab-x_y.z~&scope=a+b%20c&state=x%3Dy HTTP/1.1\r\n\r\n"},
         "code=4%2F0Ab-x_y.z~&scope=a+b%20c&state=x%3Dy"},
        {"HTTP/1.0", {"GET /?error=access_denied HTTP/1.0\r\n\r\n"}, "error=access_denied"},
        {"head in pieces", {"GET /?code=ab", "c HTTP/1.1\r\nHost: 127", ".0.0.1\r\n\r", "\n"}, "code=abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One listener serves all the cases, so reports of the previous one must go first.
        reported.clear();
        const Response response = send_request(listener, c.pieces);
        EXPECT_EQ(response.status_line, "HTTP/1.1 200 OK");
        EXPECT_TRUE(response.has_header("Content-Type: text/html; charset=utf-8"));
        EXPECT_TRUE(response.has_header("Connection: close"));
        EXPECT_TRUE(response.has_header("Content-Length: " + QByteArray::number(response.body.size())));
        EXPECT_TRUE(QString::fromUtf8(response.body).contains(QStringLiteral("Google 연결을 마쳤습니다")));
        EXPECT_FALSE(response.body.contains("<script"));
        EXPECT_TRUE(response.closed);
        // Comparing with a one-element list also rules out a second report of the same request.
        EXPECT_EQ(reported, std::vector<std::string>{url_with(c.query)});
    }
}

TEST_F(LoopbackListenerTest, anyOtherRequestIsRefusedAndNotReported) {
    struct Case {
        const char* name;
        QByteArray request;
        const char* status;
    };
    // Each request differs from an accepted one in one respect. The last two go over the size
    // limit with 9000 filler bytes; the final one has no blank line, so the refusal cannot wait
    // for the end of the head.
    const Case cases[] = {
        {"other path", "GET /favicon.ico HTTP/1.1\r\n\r\n", "404"},
        {"other path with a query", "GET /x?code=1 HTTP/1.1\r\n\r\n", "404"},
        {"other method", "POST /?a=b HTTP/1.1\r\nContent-Length: 3\r\n\r\nc=d", "404"},
        {"lower-case method", "get /?a=b HTTP/1.1\r\n\r\n", "404"},
        {"no query", "GET / HTTP/1.1\r\n\r\n", "404"},
        {"empty query", "GET /? HTTP/1.1\r\n\r\n", "404"},
        {"no version", "GET /?a=b\r\n\r\n", "404"},
        {"other version", "GET /?a=b HTTP/2.0\r\n\r\n", "404"},
        {"two spaces", "GET  /?a=b HTTP/1.1\r\n\r\n", "404"},
        {"a byte no browser sends", "GET /?a=\xff HTTP/1.1\r\n\r\n", "404"},
        {"a fragment", "GET /?a=b#c HTTP/1.1\r\n\r\n", "404"},
        {"absolute target", "GET http://127.0.0.1/?a=b HTTP/1.1\r\n\r\n", "404"},
        {"head too large", "GET /?a=" + QByteArray(9000, 'b') + " HTTP/1.1\r\n\r\n", "431"},
        {"head that never ends", "GET /?a=b HTTP/1.1\r\nX: " + QByteArray(9000, 'c'), "431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Response response = send_request(listener, {c.request});
        // "HTTP/1.1 404 " is 8 + 1 + 3 + 1 = 13 characters; the reason phrase after it is left
        // open.
        EXPECT_EQ(response.status_line.substr(0, 13), std::string("HTTP/1.1 ") + c.status + ' ')
            << response.status_line;
        EXPECT_TRUE(response.closed);
    }
    EXPECT_TRUE(reported.empty());
    // Still listening after all of them.
    EXPECT_EQ(send_request(listener, {"GET /?code=1 HTTP/1.1\r\n\r\n"}).status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reported, std::vector<std::string>{url_with("code=1")});
}

TEST_F(LoopbackListenerTest, listensOnLoopbackOnly) {
    EXPECT_EQ(listener.address(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_NE(listener.port(), 0);
}

TEST_F(LoopbackListenerTest, closeFreesThePortAndDropsAHalfReadRequest) {
    // A browser that got as far as connecting when the page gave up.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, listener.port());
    ASSERT_TRUE(late.waitForConnected(std::chrono::milliseconds(kPatience).count()));
    late.write("GET /?code=abc");
    late.flush();
    // Gives the listener a turn to accept the connection and read the unfinished head before it is
    // closed.
    QCoreApplication::processEvents();

    // Taken while the listener is still open, because the check at the end must bind this very
    // port.
    const quint16 port = listener.port();
    listener.close();

    QEventLoop loop;
    QObject::connect(&late, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPatience, &loop, &QEventLoop::quit);
    late.write(" HTTP/1.1\r\n\r\n");
    // Waits only while still connected: if the disconnect had already been signalled, the loop
    // would find nothing to end it but the patience timer.
    if (late.state() == QAbstractSocket::ConnectedState) loop.exec();
    EXPECT_NE(late.state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(reported.empty());

    // Binding the same address and port again works only once the listener has released them.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress::LocalHost, port)) << again.errorString().toStdString();
}

TEST(LoopbackListener, silentClientIsDisconnectedAfterTheTimeOut) {
    // Uses its own listener rather than the fixture's, to pass a time-out far shorter than
    // kPatience.
    LoopbackListener listener(200ms);
    ASSERT_TRUE(listener.listen().ok());
    QTcpSocket silent;
    QEventLoop loop;
    QObject::connect(&silent, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(kPatience, &loop, &QEventLoop::quit);
    silent.connectToHost(QHostAddress::LocalHost, listener.port());
    loop.exec();
    EXPECT_EQ(silent.state(), QAbstractSocket::UnconnectedState);
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the tests start their event loops, timers and sockets, and must outlive
    // them all.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
