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

// The key under which every per-adapter map is kept: `normalizeHost` in lower case.
QString hostKey(const QString &host);

// `name` unchanged when no entry of `existing` equals it case-insensitively, else the first of
// "base (2).ext", "base (3).ext", ... that is free. The list is only read.
QString uniqueFileName(const QString &name, const QStringList &existing);

// True when a scalar of `character` (one grapheme) is a control or format character (Cc, Cf).
bool containsControlCharacter(QStringView character);

// Allowed extensions in comparable form: trimmed, lower-cased, without dots at both ends.
QStringList normalizeExtensions(const QSet<QString> &extensions);

// A display name as it may be sent to an adapter: trimmed, without control characters and
// without "<" and ">"; empty for no name.
QString sanitizeDeviceName(const std::optional<QString> &name);

// Whether a failed request ran into its time-out (not refused, lost, cancelled or an HTTP error).
bool isTimeoutError(const Error &error);

} // namespace loomcast
