#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/arguments.h"
#include "common/result.h"

namespace daystack::commands {

enum class Runs {
    on_ui_thread,   // answers before dispatch returns; commands of this kind never overlap
    in_background,  // started on the executor; answers when done
};

// The body of a command: reads its arguments, does its work, yields a JSON result
// (null for nothing) or a failure message.
using Handler = std::function<Result<json>(const Arguments&)>;

// Receives the outcome of one request: a JSON result, or the failure message.
using Reply = std::function<void(Result<json>)>;

// Runs a piece of work on some other thread.
using Executor = std::function<void(std::function<void()>)>;

// The table of named commands the pages may send.
class CommandRegistry final {
public:
    explicit CommandRegistry(Executor background) : m_background(std::move(background)) {}

    void add(std::string name, Runs runs, Handler handler);

    // Runs the command `name` with the arguments given as JSON text (an object; empty
    // text counts as no arguments). `reply` is called exactly once: before this returns
    // for commands that run on the UI thread and for every failure found before the
    // command starts, else from the executor's thread when the work is done.
    void dispatch(const std::string& name, const std::string& args_text, const Reply& reply) const;

private:
    struct Command {
        Runs runs;
        Handler handler;
    };

    static Result<json> run(const std::string& name, const Handler& handler, const json& args);

    Executor m_background;
    std::map<std::string, Command, std::less<>> m_commands;
};

}  // namespace daystack::commands
