#pragma once

// For the test programs that stand in for a desktop service: the test drives them one
// line at a time on their stdin.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

// Hands each line of stdin to `on_line` as it comes; the end of stdin quits the program.
inline void follow_stdin_lines(QCoreApplication& app, std::function<void(const QString&)> on_line) {
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    auto pending = std::make_shared<QByteArray>();
    QObject::connect(input, &QSocketNotifier::activated, &app, [&app, pending, on_line = std::move(on_line)] {
        char chunk[4096];
        const auto got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            app.quit();
            return;
        }
        pending->append(chunk, got);
        for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
            on_line(QString::fromUtf8(pending->left(end)));
            pending->remove(0, end + 1);
        }
    });
}
