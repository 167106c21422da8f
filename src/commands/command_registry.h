#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/arguments.h"
#include "common/result.h"

namespace daystack::commands {

enum class Runs {
    on_ui_thread,   // answers before dispatch returns; commands of this kind never overlap
    in_background,  // started on the executor; answers when done
    in_order,       // reading the arguments too runs on the ordered executor, in the order dispatched
};

// The body of a command: reads its arguments, does its work, yields a JSON result
// (null for nothing) or a failure message.
using Handler = std::function<Result<json>(const Arguments&)>;

// Receives the outcome of one request: a JSON result, or the failure message.
using Reply = std::function<void(Result<json>)>;

// A quicker way to the handler's outcome for the arguments text it takes; nothing sends the
// request down the general way, whose messages are the command's refusals.
using FastPath = std::function<std::optional<Result<json>>(std::string_view args_text)>;

// Runs a piece of work on some other thread.
using Executor = std::function<void(std::function<void()>)>;

// The table of named commands the pages may send.
class CommandRegistry final {
public:
    // `ordered` runs its work one piece at a time in the order given (the background
    // executor stands in when none is given).
    explicit CommandRegistry(Executor background, Executor ordered = nullptr)
        : m_background(std::move(background)), m_ordered(ordered ? std::move(ordered) : m_background) {}

    void add(std::string name, Runs runs, Handler handler, FastPath fast = nullptr);

    // Runs the command `name` with the arguments given as JSON text (an object; empty
    // text counts as no arguments). `reply` is called exactly once: before this returns
    // for commands that run on the UI thread and for every failure found before the
    // command starts (but those that run in order), else from the executor's thread when
    // the work is done.
    void dispatch(const std::string& name, std::string args_text, const Reply& reply) const;

private:
    struct Command {
        Runs runs;
        Handler handler;
        FastPath fast;
    };

    static Result<json> run(const std::string& name, const Handler& handler, const json& args);
    // Reads the arguments text: an object, with empty text and null counting as none.
    static Result<json> read_arguments(const std::string& name, const std::string& args_text);
    static Result<json> run_text(const std::string& name, const Command& command, const std::string& args_text);

    Executor m_background;
    Executor m_ordered;
    std::map<std::string, Command, std::less<>> m_commands;
};

}  // namespace daystack::commands
