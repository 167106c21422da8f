#pragma once

#include <string>
#include <utility>
#include <variant>

namespace daystack {

// The message of a failed operation, as it reaches the page.
struct Failure {
    std::string message;
};

// Either a value or the message of why there is none.
template <typename T>
class [[nodiscard]] Result final {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : m_state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    const std::string& error() const { return std::get<1>(m_state).message; }
    Failure failure() const { return std::get<1>(m_state); }

private:
    std::variant<T, Failure> m_state;
};

// Success without a value, or the message of why it failed.
template <>
class [[nodiscard]] Result<void> final {
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_failure.message; }
    Failure failure() const { return m_failure; }

private:
    Failure m_failure;
    bool m_failed = false;
};

}  // namespace daystack
