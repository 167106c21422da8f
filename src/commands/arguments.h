#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace daystack::commands {

using nlohmann::json;

// Thrown by Arguments when a key is missing or holds the wrong type; the registry
// turns it into the command's failure before the command body has done anything.
class InvalidArguments final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments object of one command request, read key by key with conversion to the
// argument's type. Keys the command does not ask for are ignored.
class Arguments final {
public:
    Arguments(std::string_view command, const json& object) : m_command(command), m_object(object) {}

    std::string string(std::string_view key) const;
    // A string, or null; a missing key counts as null.
    std::optional<std::string> string_or_null(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    std::optional<std::int64_t> integer_or_null(std::string_view key) const;
    bool boolean(std::string_view key) const;
    // Any JSON value, null included, but the key must be there.
    const json& value(std::string_view key) const;
    // Whether the key is there at all (null included).
    bool has(std::string_view key) const { return m_object.find(key) != m_object.end(); }
    // Any JSON value; a missing key counts as null.
    json value_or_null(std::string_view key) const;

private:
    const json& required(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view detail) const;

    std::string m_command;
    const json& m_object;
};

}  // namespace daystack::commands
