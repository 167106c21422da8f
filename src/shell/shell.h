#pragma once

#include <QObject>
#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "commands/command_registry.h"
#include "common/result.h"

class QWebEngineProfile;

namespace daystack::shell {

class WebWindow;

// The platform layer: every window of the application, the web profile they share,
// and the application events between their pages.
class Shell final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Shell)

public:
    Shell(AppContext context, const commands::CommandRegistry& commands, QObject* parent = nullptr);
    ~Shell() override;

    // Creates a window; fails when one with that label exists already.
    Result<WebWindow*> create_window(const WindowSpec& spec);
    WebWindow* find(const QString& label) const;

    // Delivers an application event to every window, or only to the one labelled `target`.
    void emit_event(const QString& name, const QString& payload_json, const std::optional<QString>& target);

    // A later launch of the program: show the dock and give it focus, if it exists.
    void activate_dock();

    const AppContext& context() const { return m_context; }

private:
    AppContext m_context;
    const commands::CommandRegistry& m_commands;
    QWebEngineProfile* m_profile = nullptr;
    std::map<QString, std::unique_ptr<WebWindow>> m_windows;
};

}  // namespace daystack::shell
