#pragma once

#include <optional>
#include <utility>

namespace loomcast {

// A value or the error that prevented it. (std::expected is not usable here: the clang that builds
// the fuzz targets does not provide it with this standard library.)
template <typename T, typename E> class Outcome
{
public:
    Outcome(T value) : m_value(std::move(value)) {}
    Outcome(E error) : m_error(error) {}

    bool has_value() const { return m_value.has_value(); }
    explicit operator bool() const { return has_value(); }
    T &operator*() { return *m_value; }
    const T &operator*() const { return *m_value; }
    T *operator->() { return &*m_value; }
    const T *operator->() const { return &*m_value; }
    T value_or(T fallback) const { return m_value ? *m_value : std::move(fallback); }
    // Only meaningful when there is no value.
    E error() const { return m_error; }

private:
    std::optional<T> m_value;
    E m_error{};
};

template <typename E> class Outcome<void, E>
{
public:
    Outcome() = default;
    Outcome(E error) : m_failed(true), m_error(error) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    E error() const { return m_error; }

private:
    bool m_failed = false;
    E m_error{};
};

} // namespace loomcast
