#include "shell/shell.h"

#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/platform_operations.h"
#include "shell/web_window.h"

namespace daystack::shell {

namespace {

// Qt's client side of the web channel, put into every page before its own scripts run.
QWebEngineScript web_channel_script() {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    file.open(QIODevice::ReadOnly);
    QWebEngineScript script;
    script.setName(QStringLiteral("qwebchannel"));
    script.setSourceCode(QString::fromUtf8(file.readAll()));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

}  // namespace

Shell::Shell(AppContext context, const commands::CommandRegistry& commands, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_commands(commands) {
    // Off the record: the pages keep nothing of their own on disk; all state is in documents.
    m_profile = new QWebEngineProfile(this);
    m_profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(this));
    m_profile->scripts()->insert(web_channel_script());
}

Shell::~Shell() {
    // Views go before the profile their pages belong to.
    m_windows.clear();
}

Result<WebWindow*> Shell::create_window(const WindowSpec& spec) {
    const QString label = QString::fromStdString(spec.label);
    if (label.isEmpty()) return Failure{"a window needs a label"};
    if (m_windows.count(label) != 0) return Failure{"a window labelled " + spec.label + " already exists"};

    auto* commands = new CommandBridge(label, m_commands);
    const bool granted = m_context.platform_grant.count(spec.label) != 0;
    auto* platform = new PlatformBridge(make_platform_operations(*this, label), granted);
    auto window = std::make_unique<WebWindow>(spec, m_profile, commands, platform);
    WebWindow* created = window.get();
    m_windows.emplace(label, std::move(window));
    if (spec.visible) created->bring_up();
    return created;
}

WebWindow* Shell::find(const QString& label) const {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void Shell::emit_event(const QString& name, const QString& payload_json, const std::optional<QString>& target) {
    for (const auto& [label, window] : m_windows) {
        if (!target || *target == label) window->platform()->deliver_event(name, payload_json);
    }
}

void Shell::activate_dock() {
    if (WebWindow* dock = find(QString::fromStdString(m_context.main_window.label))) dock->bring_up();
}

}  // namespace daystack::shell
