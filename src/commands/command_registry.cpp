#include "commands/command_registry.h"

#include <exception>

#include "documents/document_store.h"

namespace daystack::commands {

void CommandRegistry::add(std::string name, Runs runs, Handler handler) {
    m_commands.insert_or_assign(std::move(name), Command{runs, std::move(handler)});
}

Result<json> CommandRegistry::run(const std::string& name, const Handler& handler, const json& args) {
    try {
        return handler(Arguments(name, args));
    } catch (const InvalidArguments& error) {
        return Failure{error.what()};
    } catch (const std::exception& error) {
        // A fault inside a command must still settle the page's request.
        return Failure{"command " + name + " failed: " + error.what()};
    }
}

void CommandRegistry::dispatch(const std::string& name, const std::string& args_text, const Reply& reply) const {
    const auto found = m_commands.find(name);
    if (found == m_commands.end()) {
        reply(Failure{"Command " + name + " not found"});
        return;
    }

    json args = json::object();
    if (args_text.find_first_not_of(" \t\r\n") != std::string::npos) {
        try {
            args = json::parse(args_text);
        } catch (const json::exception& error) {
            reply(Failure{"invalid args for command `" + name + "`: " + documents::reader_message(error)});
            return;
        }
    }
    if (args.is_null()) args = json::object();
    if (!args.is_object()) {
        reply(Failure{"invalid args for command `" + name + "`: expected an object, found " + args.type_name()});
        return;
    }

    const Command& command = found->second;
    if (command.runs == Runs::on_ui_thread) {
        reply(run(name, command.handler, args));
        return;
    }
    m_background([name, handler = command.handler, args = std::move(args), reply] { reply(run(name, handler, args)); });
}

}  // namespace daystack::commands
