#pragma once

// Text formatting the screens share, as pure functions (test them with plain values):
//
//     Formatters::byteCount(item.size)                 // "9 KB", "1.5 MB", "2.25 GB", "Zero KB"
//     Formatters::relativeTime(fetchedAt, now)         // "2 min. ago"
//     Formatters::isoUtc(date) / parseIsoStrict(text)  // "2024-05-25T10:00:00Z"
//     Formatters::fixed(23.456, 1) + " MB/s"           // "23.5 MB/s" whatever the locale
//     Formatters::roundHalfAway(94.5)                  // 95
//
// Functions that depend on the user's language take a QLocale, defaulting to QLocale().

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <limits>
#include <optional>

namespace loomcast::Formatters {

// Units a byte count may use (the allowed units of the file style).
enum ByteUnit : unsigned {
    Bytes = 1 << 0,
    KB = 1 << 1,
    MB = 1 << 2,
    GB = 1 << 3,
    TB = 1 << 4,
    AllUnits = Bytes | KB | MB | GB | TB,
    KBtoGB = KB | MB | GB,
};

// A byte count in the file style: multiples of 1000, "Zero KB" for 0, bytes and kilobytes
// without decimals, MB with at most one, GB and TB with at most two (trailing zeros dropped),
// numbers grouped and written in `locale`. A count below the smallest allowed unit shows as
// 1 of that unit, never as 0.
QString byteCount(qint64 bytes, unsigned allowedUnits = AllUnits, const QLocale &locale = QLocale());

// Time from `date` to `now`, abbreviated: "2 min. ago", "in 3 hr.", "5 days ago", "1 wk. ago".
QString relativeTime(const QDateTime &date, const QDateTime &now);

// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
QString isoUtc(const QDateTime &date);
// Internet date-time with date, "T", whole seconds and a zone ("Z" or "+hh:mm"). Refuses
// fractional seconds, a missing zone, a space for the "T", and out-of-range fields.
std::optional<QDateTime> parseIsoStrict(const QString &text);

// The date without time in the abbreviated style of `locale` ("May 25, 2024", "25. Mai 2024").
QString abbreviatedDate(const QDate &date, const QLocale &locale = QLocale());
// "yyyy-MM-dd" of the UTC date (file names).
QString utcDay(const QDateTime &date);

// An integer with the locale's grouping ("12,345").
QString grouped(qint64 value, const QLocale &locale = QLocale());
// printf "%.<decimals>f" in the C locale: a full stop, no grouping ("23.5"), whatever the
// user's locale.
QString fixed(double value, int decimals);
// Nearest integer, halves away from zero (94.5 -> 95, -0.5 -> -1), clamped to [min, max].
qint64 roundHalfAway(double value, qint64 min = std::numeric_limits<qint32>::min(),
                     qint64 max = std::numeric_limits<qint32>::max());

} // namespace loomcast::Formatters
