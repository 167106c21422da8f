#include "shell/shell.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "documents/document_store.h"
#include "shell/app_scheme.h"
#include "shell/bridge.h"
#include "shell/platform_operations.h"
#include "shell/web_window.h"

namespace daystack::shell {

namespace {

constexpr int kQuitWaitMs = 2000;

// How long a tool window stays hidden before its page is given up (DAYSTACK_DISCARD_AFTER_MS).
std::chrono::milliseconds discard_delay() {
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("DAYSTACK_DISCARD_AFTER_MS", &ok);
    return std::chrono::milliseconds(ok && ms > 0 ? ms : 300000);
}

}  // namespace

Shell::Shell(AppContext context, const commands::CommandRegistry& commands, QObject* parent)
    : QObject(parent),
      m_context(std::move(context)),
      m_commands(commands),
      m_wake_watch([this](const char* why) {
          emit_event(QStringLiteral("app://clock-changed"), QStringLiteral("\"%1\"").arg(QLatin1String(why)),
                     std::nullopt);
      }),
      m_discard_after(discard_delay()) {
    m_dock_profile = make_profile();
}

QWebEngineProfile* Shell::make_profile() {
    // Off the record: the pages keep nothing of their own on disk; all state is in documents.
    auto* profile = new QWebEngineProfile(this);
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(this));
    // Cut and copy from the pages' own text-field menu.
    profile->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    return profile;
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
    const bool dock = spec.label == m_context.main_window.label;
    // Made with the first tool window: building a profile would delay the dock's first page.
    if (!dock && m_tool_profile == nullptr) m_tool_profile = make_profile();
    auto window = std::make_unique<WebWindow>(spec, dock ? m_dock_profile : m_tool_profile, commands, platform);
    WebWindow* created = window.get();
    m_windows.emplace(label, std::move(window));
    if (spec.visible) created->bring_up();
    // The dock is the one window always on screen; it is never given up.
    if (!dock) {
        created->allow_discarding(m_discard_after, [this, label] { return may_discard(label); });
    }
    return created;
}

WebWindow* Shell::find(const QString& label) const {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

void Shell::emit_event(const QString& name, const QString& payload_json, const std::optional<QString>& target) {
    for (const auto& [label, window] : m_windows) {
        if (!target || *target == label) window->deliver_event(name, payload_json, target.has_value());
    }
}

void Shell::activate_dock() {
    if (WebWindow* dock = find(QString::fromStdString(m_context.main_window.label))) dock->bring_up();
}

int Shell::popup_menu(const QString& caller, const std::vector<MenuItem>& items, const std::optional<QPoint>& at) {
    const int menu_id = ++m_last_menu_id;
    auto* menu = new QMenu();
    auto chosen = std::make_shared<bool>(false);
    auto report = [this, caller, menu_id](const commands::json& item) {
        const commands::json payload{{"menu", menu_id}, {"item", item}};
        emit_event(QStringLiteral("menu://chosen"), QString::fromStdString(payload.dump()), caller);
    };
    add_menu_items(*menu, items, [report, chosen](const MenuChoice& choice) {
        *chosen = true;
        report(choice.id.toStdString());
    });
    // A menu hides before its chosen action fires, so the closing is judged afterwards.
    connect(menu, &QMenu::aboutToHide, this, [menu, chosen, report] {
        QTimer::singleShot(0, menu, [menu, chosen, report] {
            if (!*chosen) report(nullptr);
            menu->deleteLater();
        });
    });
    menu->popup(at.value_or(QCursor::pos()));
    return menu_id;
}

void Shell::request_quit(int exit_code) {
    if (m_exit_code) return;
    m_exit_code = exit_code;
    // A page given up holds nothing to write, and could not answer.
    for (const auto& [label, window] : m_windows) {
        if (window->page_live()) m_quit_waiting.insert(label);
    }
    emit_event(QStringLiteral("app://quitting"), QStringLiteral("null"), std::nullopt);
    QTimer::singleShot(kQuitWaitMs, this, &Shell::finish_quit);
    if (m_quit_waiting.empty()) finish_quit();
}

void Shell::ready_to_quit(const QString& label) {
    if (!m_exit_code) return;
    m_quit_waiting.erase(label);
    if (m_quit_waiting.empty()) finish_quit();
}

bool Shell::may_discard(const QString& label) const {
    // While a Google account is connected the calendar page keeps running: its sync passes
    // run on the page's own timer, hidden or not.
    if (label == QLatin1String("calendar")) {
        auto record = documents::config_file_path(documents::system_folders(), "google_auth");
        std::error_code error;
        return record && !std::filesystem::exists(record.value(), error);
    }
    return true;
}

void Shell::finish_quit() {
    m_quit_waiting.clear();
    QCoreApplication::exit(m_exit_code.value_or(0));
}

}  // namespace daystack::shell
