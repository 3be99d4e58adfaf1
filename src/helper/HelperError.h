#pragma once

#include <QString>

#include <expected>

namespace loomcast {

// Outcome of a failed helper step. A coded failure travels to the application as
// "HELPERCODE:<code>|<text>", a cancellation as "cancelled" and anything else as its
// plain text (for example when a system tool could not be started).
struct HelperError
{
    enum class Kind { Cancelled, Coded, Plain };

    Kind kind = Kind::Plain;
    int code = 0;
    QString text;

    static HelperError cancelled() { return {Kind::Cancelled, 0, QStringLiteral("cancelled")}; }
    static HelperError coded(int c, QString t) { return {Kind::Coded, c, std::move(t)}; }
    static HelperError plain(QString t) { return {Kind::Plain, 0, std::move(t)}; }

    bool isCancelled() const { return kind == Kind::Cancelled; }
};

template <typename T> using HelperResult = std::expected<T, HelperError>;

using HelperStatus = std::expected<void, HelperError>;

inline std::unexpected<HelperError> helperFail(int code, QString text)
{
    return std::unexpected<HelperError>(HelperError::coded(code, std::move(text)));
}

inline std::unexpected<HelperError> helperCancelled()
{
    return std::unexpected<HelperError>(HelperError::cancelled());
}

// The C library's text for `errorNumber` followed by " (errno=N)", or "errno=N" when the
// library has no text for it.
QString errnoDescription(int errorNumber);

} // namespace loomcast
