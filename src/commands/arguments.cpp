/*
 * Turns members of a request's JSON object into C++ values and throws InvalidArguments through
 * fail() when one does not fit. Getters for mandatory keys go through required(); the nullable
 * ones look the key up themselves, so absence is no error. The object is held by reference, so the
 * parsed JSON must outlive this reader and the references it returns.
 */
#include "commands/arguments.h"

#include <cstdint>

#include "documents/document_store.h"

namespace daystack::commands {

void Arguments::fail(std::string_view key, std::string_view detail) const {
    throw InvalidArguments("invalid args `" + std::string(key) + "` for command `" + m_command +
                           "`: " + std::string(detail));
}

const json& Arguments::required(std::string_view key) const {
    const auto found = m_object.find(key);
    if (found == m_object.end()) fail(key, "command " + m_command + " missing required key " + std::string(key));
    return *found;
}

std::string Arguments::string(std::string_view key) const {
    const json& value = required(key);
    try {
        return value.get<std::string>();
    } catch (const json::exception& error) {
        // Rethrown as InvalidArguments so that the message names the key and the command. fail()
        // does not return, hence no value after it.
        fail(key, documents::reader_message(error));
    }
}

std::optional<std::string> Arguments::string_or_null(std::string_view key) const {
    const auto found = m_object.find(key);
    if (found == m_object.end() || found->is_null()) return std::nullopt;
    try {
        return found->get<std::string>();
    } catch (const json::exception& error) {
        fail(key, documents::reader_message(error));
    }
}

std::int64_t Arguments::integer(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_number_integer()) fail(key, std::string("expected an integer, found ") + value.type_name());
    // Without this check the conversion below would wrap: 9223372036854775808 would come out
    // negative. A number written as 2.0 is already refused above, since it parses as floating
    // point.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
        fail(key, "integer out of range");
    }
    return value.get<std::int64_t>();
}

std::optional<std::int64_t> Arguments::integer_or_null(std::string_view key) const {
    const auto found = m_object.find(key);
    if (found == m_object.end() || found->is_null()) return std::nullopt;
    // Present and not null, so a wrong type throws here instead of counting as absent.
    return integer(key);
}

bool Arguments::boolean(std::string_view key) const {
    const json& value = required(key);
    if (!value.is_boolean()) fail(key, std::string("expected a boolean, found ") + value.type_name());
    return value.get<bool>();
}

const json& Arguments::value(std::string_view key) const { return required(key); }

json Arguments::value_or_null(std::string_view key) const {
    const auto found = m_object.find(key);
    return found == m_object.end() ? json(nullptr) : *found;
}

}  // namespace daystack::commands
