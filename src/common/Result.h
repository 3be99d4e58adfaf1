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
// cancellation apart from other failures without parsing text. `domain` says who raised the
// error and so what `code` means; a code is read only together with its domain.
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
        Abandoned, // the awaited work ended because its owner went
    };

    enum class Domain {
        General,      // no code
        AdapterHttp,  // the adapter's reply; code: its HTTP status (0: the reply reported failure)
        Transport,    // the connection to the adapter (network, time-out, cancelled request); no code
        Zip,          // the ZIP reader; code: ZIPReadError
        Helper,       // the privileged helper; code: HelperProtocol::Code
        Flashing,     // the image preparation; code: FlashError::Code
        ImageService, // the image-link service; code: its HTTP status
        BootConfig,   // the boot-partition configuration; code: LoomcastConfigWriter::ErrorCode
        AppGroup,     // the folder shared with the share command; code: appGroupMissingCode
        System,       // a failed system call; code: errno
    };

    Kind kind = Kind::Generic;
    Domain domain = Domain::General;
    int code = 0;
    QString message;

    Error() = default;
    Error(Kind k, QString text) : kind(k), message(std::move(text)) {}
    Error(Domain d, Kind k, QString text, int c = 0) : kind(k), domain(d), code(c), message(std::move(text)) {}
    explicit Error(QString text) : message(std::move(text)) {}

    static Error cancelled(Domain d = Domain::General)
    {
        return Error(d, Kind::Cancelled, QStringLiteral("Cancelled."));
    }
    static Error timedOut(Domain d = Domain::General)
    {
        return Error(d, Kind::TimedOut, QStringLiteral("The request timed out."));
    }

    // What a bound await of a task gives when that task ended because its owner went (see
    // common/Async.h): the work this waited for is no more.
    static Error abandoned(Domain d = Domain::General)
    {
        return Error(d, Kind::Abandoned, QStringLiteral("The work this was waiting for was stopped."));
    }

    bool isCancelled() const { return kind == Kind::Cancelled; }
    bool isAbandoned() const { return kind == Kind::Abandoned; }
    bool isTimedOut() const { return kind == Kind::TimedOut; }
    // True for the error `c` of domain `d` (and never for the same number of another domain).
    bool is(Domain d, int c) const { return domain == d && code == c; }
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

inline std::unexpected<Error> fail(Error::Kind kind, QString text)
{
    return std::unexpected<Error>(Error(kind, std::move(text)));
}

} // namespace loomcast
