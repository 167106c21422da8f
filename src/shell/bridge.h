#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/command_registry.h"

namespace daystack::shell {

// A page's way to the host's command table. One per window, knowing the window's label.
class CommandBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandBridge)
    Q_PROPERTY(QString label READ label CONSTANT)

public:
    // Fetches the arguments text a page set aside for a call, straight from that page;
    // answers nothing when the page no longer holds them.
    using StagedArguments =
        std::function<void(int call_id, std::function<void(std::optional<std::string> args_json)> done)>;

    CommandBridge(QString label, const commands::CommandRegistry& registry, QObject* parent = nullptr);
    QString label() const { return m_label; }
    void set_staged_arguments(StagedArguments source) { m_staged = std::move(source); }

public slots:
    // Runs a command; `settled` answers with the same call id, whatever happens.
    void invoke(int call_id, const QString& command, const QString& args_json);
    // Runs a command whose arguments text is large: the channel converts every message
    // it carries several times over, so the page sets the text aside and the host fetches
    // it in one piece (see `set_staged_arguments`). Settles like `invoke`; a call sent
    // after it may run first, so a caller that needs the order awaits the answer (the
    // pages' document links do: one read or write at a time).
    void invoke_staged(int call_id, const QString& command);

signals:
    // `result_json` is the result on success and the message as a JSON string on failure.
    void settled(int call_id, bool ok, const QString& result_json);

private:
    void dispatch(int call_id, const std::string& command, std::string args_json);

    QString m_label;
    const commands::CommandRegistry& m_registry;
    StagedArguments m_staged;
};

// A page's way to the platform operations (windows, events, and more). Kept apart from
// the command table so no command name can reach them; only granted windows may call.
class PlatformBridge final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PlatformBridge)

public:
    PlatformBridge(std::unique_ptr<commands::CommandRegistry> operations, bool granted, QObject* parent = nullptr);
    ~PlatformBridge() override;

    void deliver_event(const QString& name, const QString& payload_json) { emit event(name, payload_json); }

public slots:
    void call(int call_id, const QString& operation, const QString& args_json);

signals:
    void settled(int call_id, bool ok, const QString& result_json);
    // An application event for this window; the page hands it to its own listeners.
    void event(const QString& name, const QString& payload_json);

private:
    std::unique_ptr<commands::CommandRegistry> m_operations;
    bool m_granted = false;
};

// The text sent back for one outcome: the result, or the message as a JSON string.
QString reply_text(const Result<commands::json>& outcome);

}  // namespace daystack::shell
