/*
 * Carries calls from a page to a command registry and sends each outcome back as a `settled`
 * signal bearing the caller's id. Command calls, with arguments given directly or fetched from the
 * page first, meet in `CommandBridge::dispatch`, which queues the reply onto the application's
 * thread. Platform calls are checked against the window's grant and answered directly.
 */
#include "shell/bridge.h"

#include <QCoreApplication>
#include <QPointer>

namespace daystack::shell {

QString reply_text(const Result<commands::json>& outcome) {
    // A failure becomes a JSON string, so the page can parse either kind of reply: the message
    // `no` is sent as `"no"`, quotes included.
    const commands::json value = outcome.ok() ? outcome.value() : commands::json(outcome.error());
    // A message passed through from outside may hold broken UTF-8; it must still arrive.
    return QString::fromStdString(value.dump(-1, ' ', false, commands::json::error_handler_t::replace));
}

CommandBridge::CommandBridge(QString label, const commands::CommandRegistry& registry, QObject* parent)
    : QObject(parent), m_label(std::move(label)), m_registry(registry) {}

void CommandBridge::invoke(int call_id, const QString& command, const QString& args_json) {
    dispatch(call_id, command.toStdString(), args_json.toStdString());
}

void CommandBridge::invoke_staged(int call_id, const QString& command) {
    if (!m_staged) {
        emit settled(call_id, false, reply_text(Failure{"this window takes no set-aside arguments"}));
        return;
    }
    // The page may answer after this bridge is gone; the guarded pointer then turns the answer
    // into nothing.
    QPointer<CommandBridge> self(this);
    m_staged(call_id, [self, call_id, name = command.toStdString()](std::optional<std::string> args_json) {
        if (!self) return;
        if (!args_json) {
            emit self->settled(call_id, false,
                               reply_text(Failure{"the page no longer holds the arguments of command " + name}));
            return;
        }
        self->dispatch(call_id, name, std::move(*args_json));
    });
}

void CommandBridge::dispatch(int call_id, const std::string& command, std::string args_json) {
    QPointer<CommandBridge> self(this);
    // The callback may run on a worker, so it leaves `self` untouched there and targets the
    // application object instead.
    m_registry.dispatch(command, std::move(args_json), [self, call_id](Result<commands::json> outcome) {
        const bool ok = outcome.ok();
        QString text = reply_text(outcome);
        // Background commands answer from a worker thread: the reply goes back through
        // the UI thread's event loop, where the bridge lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, call_id, ok, text = std::move(text)] {
                // Checked only here, on the bridge's own thread, so the bridge cannot be destroyed
                // between the test and the emit.
                if (self) emit self->settled(call_id, ok, text);
            },
            Qt::QueuedConnection);
    });
}

PlatformBridge::PlatformBridge(std::unique_ptr<commands::CommandRegistry> operations, bool granted, QObject* parent)
    : QObject(parent), m_operations(std::move(operations)), m_granted(granted) {}

PlatformBridge::~PlatformBridge() = default;

// The callback holds a plain `this`, which relies on operations answering before `dispatch`
// returns; one that answered later would need the guarded, queued reply of
// `CommandBridge::dispatch`.
void PlatformBridge::call(int call_id, const QString& operation, const QString& args_json) {
    if (!m_granted) {
        emit settled(call_id, false, reply_text(Failure{"platform operations are not granted to this window"}));
        return;
    }
    // Platform operations all run here on the UI thread and answer at once.
    m_operations->dispatch(
        operation.toStdString(), args_json.toStdString(),
        [this, call_id](Result<commands::json> outcome) { emit settled(call_id, outcome.ok(), reply_text(outcome)); });
}

}  // namespace daystack::shell
