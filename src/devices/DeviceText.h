#pragma once

#include "common/Result.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Text functions shared by the device store and its users. All are pure and thread-safe.
namespace loomcast {

// The normal form of a host text: whitespace and newlines trimmed, then dots at both ends
// removed, then ".local" appended when no dot is left. Letter case is kept; never empty.
QString normalizeHost(const QString &host);

// The host through which an adapter without an IPv4 address is called: an IPv6 literal as it
// is, anything else in normal form.
QString requestHost(const QString &host);

// Whether `text` can name an adapter: an IPv4 address in dotted-decimal form, an IPv6 address
// without a zone, or a host name of letters, digits and "-" in labels of 1 to 63 characters that
// neither begin nor end with "-" (at most 253 characters, one trailing "." allowed, the last label
// not all digits). "loomcast-1a2b", "loomcast-1a2b.local", "10.0.0.7" and "fe80::1" pass;
// "a b", "-dash.local", "exa_mple..local" and "1.2.3.4.5" do not.
bool isValidDeviceAddress(const QString &text);
// Why `text` names no adapter, in a sentence for the user; empty when it does.
QString deviceAddressProblem(const QString &text);

// An address as the user typed it into the add-by-address dialog, read: surrounding blanks and
// slashes go; a leading "http://" or "https://" goes and is named in `dropped`; "[::1]" is the
// IPv6 address "::1"; a port is taken when it is the adapter's own (":5303"). Anything else that
// is no address (another scheme or port, a path, a zone, a bad name) is refused with a sentence
// that says why.
struct TypedAddress
{
    QString address;     // what is added; empty when refused
    QStringList dropped; // what was typed but is no part of the address ("http://")
    QString refusal;     // why nothing can be added; empty when `address` is set
};
TypedAddress readTypedAddress(const QString &input);

// The key under which every per-adapter map is kept: `normalizeHost` in lower case.
QString hostKey(const QString &host);

// `name` unchanged when no entry of `existing` equals it case-insensitively, else the first of
// "base (2).ext", "base (3).ext", ... that is free. The list is only read.
QString uniqueFileName(const QString &name, const QStringList &existing);

// True when a scalar of `character` (one grapheme) is a control or format character (Cc, Cf).
bool containsControlCharacter(QStringView character);

// Allowed extensions in comparable form: trimmed, lower-cased, without dots at both ends.
QStringList normalizeExtensions(const QSet<QString> &extensions);

// The longest display name that is kept: an adapter takes names of up to 18 characters, but
// reports its default name as it likes, so a few hundred characters hold every honest name.
inline constexpr qsizetype maxStoredNameLength = 256;
// A name an adapter reports, as it is kept (in memory and in the display-names file): cut to
// `maxStoredNameLength` characters, its start and end kept with "…" between them.
QString storableDeviceName(const QString &name);

// A display name as it may be sent to an adapter: trimmed, without control characters and
// without "<" and ">"; empty for no name.
QString sanitizeDeviceName(const std::optional<QString> &name);

// Whether a failed request ran into its time-out (not refused, lost, cancelled or an HTTP error).
bool isTimeoutError(const Error &error);

} // namespace loomcast
