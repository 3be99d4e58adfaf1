#pragma once

#include <QString>

#include <coroutine>
#include <cstddef>
#include <expected>
#include <utility>

// With libstdc++ 12, comparing a coroutine handle whose promise holds a
// std::expected<T, E> with nullptr (QCoro does so in an assertion) considers expected's
// comparison with any value, whose noexcept clause then refers to itself when T can be
// made from nullptr (QByteArray, QString, QUrl ...). An exact overload takes precedence.
namespace QCoro::detail {
template <typename T> class TaskPromise;

template <typename T> constexpr bool operator==(std::coroutine_handle<TaskPromise<T>> handle, std::nullptr_t) noexcept
{
    return handle.address() == nullptr;
}
} // namespace QCoro::detail

namespace loomcast {

// What went wrong, with the text the user sees. `kind` lets callers tell a time-out or a
// cancellation apart from other failures without parsing text; `code` carries a domain
// specific number (an HTTP status, a helper error code, ...).
struct Error
{
    enum class Kind {
        Generic,
        Cancelled,
        TimedOut,
        Network,
        Http,
        InvalidAddress,
        InvalidResponse,
        Decoding,
        Encoding,
        Io,
    };

    Kind kind = Kind::Generic;
    int code = 0;
    QString message;

    Error() = default;
    Error(Kind k, QString text, int c = 0) : kind(k), code(c), message(std::move(text)) {}
    explicit Error(QString text) : message(std::move(text)) {}

    static Error cancelled() { return Error(Kind::Cancelled, QStringLiteral("Cancelled.")); }
    static Error timedOut(QString text = QStringLiteral("The request timed out."))
    {
        return Error(Kind::TimedOut, std::move(text));
    }

    bool isCancelled() const { return kind == Kind::Cancelled; }
    bool isTimedOut() const { return kind == Kind::TimedOut; }
    const QString &text() const { return message; }
};

template <typename T> using Result = std::expected<T, Error>;

using VoidResult = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e)
{
    return std::unexpected<Error>(std::move(e));
}

inline std::unexpected<Error> fail(QString text)
{
    return std::unexpected<Error>(Error(std::move(text)));
}

inline std::unexpected<Error> fail(Error::Kind kind, QString text, int code = 0)
{
    return std::unexpected<Error>(Error(kind, std::move(text), code));
}

} // namespace loomcast
