/*
 * Looks a command up by name and carries its request from arguments text to a reply. Commands that
 * run in order or on the UI thread go through run_text(), which tries the fast path before
 * read_arguments() and run(). Background commands are parsed on the caller's thread, without the
 * fast path, and just the handler's run goes to the executor. Exceptions from handlers and fast
 * paths that derive from std::exception become Failure values.
 */
#include "commands/command_registry.h"

#include <exception>

#include "documents/document_store.h"

namespace daystack::commands {

void CommandRegistry::add(std::string name, Runs runs, Handler handler, FastPath fast) {
    // Adding a name again replaces the earlier command.
    m_commands.insert_or_assign(std::move(name), Command{runs, std::move(handler), std::move(fast)});
}

Result<json> CommandRegistry::run(const std::string& name, const Handler& handler, const json& args) {
    try {
        return handler(Arguments(name, args));
    } catch (const InvalidArguments& error) {
        // Caught before its base std::exception, because this message already names the command
        // and needs no prefix.
        return Failure{error.what()};
    } catch (const std::exception& error) {
        // A fault inside a command must still settle the page's request.
        return Failure{"command " + name + " failed: " + error.what()};
    }
}

Result<json> CommandRegistry::read_arguments(const std::string& name, const std::string& args_text) {
    json args = json::object();
    if (args_text.find_first_not_of(" \t\r\n") != std::string::npos) {
        try {
            args = json::parse(args_text);
        } catch (const json::exception& error) {
            return Failure{"invalid args for command `" + name + "`: " + documents::reader_message(error)};
        }
    }
    // The text `null` therefore acts like `{}`, while `[]` is refused below as an array.
    if (args.is_null()) args = json::object();
    if (!args.is_object()) {
        return Failure{"invalid args for command `" + name + "`: expected an object, found " + args.type_name()};
    }
    return args;
}

Result<json> CommandRegistry::run_text(const std::string& name, const Command& command, const std::string& args_text) {
    if (command.fast) {
        try {
            // An empty optional falls through to the general way; a Failure inside the optional is
            // a final answer.
            if (auto outcome = command.fast(args_text)) return std::move(*outcome);
        } catch (const std::exception& error) {
            return Failure{"command " + name + " failed: " + error.what()};
        }
    }
    auto args = read_arguments(name, args_text);
    if (!args) return args.failure();
    return run(name, command.handler, args.value());
}

void CommandRegistry::dispatch(const std::string& name, std::string args_text, const Reply& reply) const {
    const auto found = m_commands.find(name);
    if (found == m_commands.end()) {
        reply(Failure{"Command " + name + " not found"});
        return;
    }
    const Command& command = found->second;
    // The queued work holds its own copies of the name, command and reply, since it may run after
    // dispatch() has returned.
    if (command.runs == Runs::in_order) {
        // Reading a large document's arguments is part of the work kept off the caller's thread.
        m_ordered(
            [name, command, args_text = std::move(args_text), reply] { reply(run_text(name, command, args_text)); });
        return;
    }
    if (command.runs == Runs::on_ui_thread) {
        reply(run_text(name, command, args_text));
        return;
    }

    auto args = read_arguments(name, args_text);
    if (!args) {
        reply(args.failure());
        return;
    }
    m_background(
        [name, handler = command.handler, args = std::move(args.value()), reply] { reply(run(name, handler, args)); });
}

}  // namespace daystack::commands
