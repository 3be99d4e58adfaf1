/*
 * Turns byte counts, times, dates and numbers into display text, and reads ISO date-times back.
 * Nothing is kept between calls except regular expressions built once. byteCount works from the
 * unit table: it picks a unit, rounds with roundTo, then has trimmedNumber write the result in the
 * locale. isoUtc and parseIsoStrict are counterparts for whole seconds in UTC.
 */
#include "Formatters.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <cmath>

namespace loomcast::Formatters {

namespace {

struct Unit
{
    ByteUnit flag;
    double size;
    int decimals;
    const char *name;
};

// Sizes must rise from entry to entry: byteCount scans upwards and keeps the last unit that fits.
constexpr Unit kUnits[] = {
    {Bytes, 1.0, 0, "bytes"}, {KB, 1e3, 0, "KB"}, {MB, 1e6, 1, "MB"}, {GB, 1e9, 2, "GB"}, {TB, 1e12, 2, "TB"},
};
constexpr int kUnitCount = int(sizeof(kUnits) / sizeof(kUnits[0]));

QString tr(const char *text, int n = -1)
{
    return QCoreApplication::translate("Formatters", text, nullptr, n);
}

// The locale's number with at most `decimals` decimals, trailing zeros dropped.
QString trimmedNumber(double value, int decimals, const QLocale &locale)
{
    QString s = locale.toString(value, 'f', decimals);
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        const qsizetype at = s.lastIndexOf(point);
        if (at >= 0) {
            qsizetype end = s.size();
            // Zeros are stripped only behind the decimal point, so 1.50 becomes 1.5 while 100
            // keeps its zeros.
            while (end > at + point.size() && s.at(end - 1) == locale.zeroDigit().at(0))
                --end;
            // 2.00 has lost both zeros by now; the bare point goes too, leaving 2.
            if (end == at + point.size())
                end = at;
            s.truncate(end);
        }
    }
    return s;
}

double roundTo(double value, int decimals)
{
    // Rounding here, before formatting, lets byteCount see a carry: 999.999 with no decimals gives
    // 1000.
    const double f = std::pow(10.0, decimals);
    return std::round(value * f) / f;
}

} // namespace

QString byteCount(qint64 bytes, unsigned allowedUnits, const QLocale &locale)
{
    // A mask without a known unit counts as all units; the search below would otherwise run past
    // the table.
    if ((allowedUnits & AllUnits) == 0)
        allowedUnits = AllUnits;
    int smallest = 0;
    while (!(allowedUnits & kUnits[smallest].flag))
        ++smallest;
    if (bytes == 0) {
        // With bytes and KB both allowed, zero reads "Zero KB"; with bytes alone it reads "Zero
        // bytes".
        const int zeroUnit = smallest == 0 && (allowedUnits & KB) ? 1 : smallest;
        return tr("Zero %1").arg(QString::fromLatin1(kUnits[zeroUnit].name));
    }
    const QString sign = bytes < 0 ? locale.negativeSign() : QString();
    // Converted before abs, since the lowest qint64 has no positive counterpart in its own type.
    const double magnitude = std::abs(double(bytes));

    int unit = smallest;
    for (int i = smallest; i < kUnitCount; ++i) {
        // The last match wins: 1,500,000 passes bytes, KB and MB and ends as 1.5 MB. A count below
        // every allowed size stays at the smallest unit.
        if ((allowedUnits & kUnits[i].flag) && magnitude >= kUnits[i].size)
            unit = i;
    }
    double value = roundTo(magnitude / kUnits[unit].size, kUnits[unit].decimals);
    // 999,999 bytes rounds to 1,000 KB: show it as 1 MB when MB may be used.
    for (int next = unit + 1; value >= 1000 && next < kUnitCount; ++next) {
        if (allowedUnits & kUnits[next].flag) {
            unit = next;
            value = roundTo(magnitude / kUnits[unit].size, kUnits[unit].decimals);
            break;
        }
    }
    if (value == 0) // below the smallest allowed unit: never "0 KB" for a file that has bytes
        value = 1;
    if (kUnits[unit].flag == Bytes)
        return sign + (value == 1 ? tr("1 byte") : tr("%1 bytes").arg(locale.toString(qint64(value))));
    return sign + trimmedNumber(value, kUnits[unit].decimals, locale) + QLatin1Char(' ') +
           QString::fromLatin1(kUnits[unit].name);
}

QString relativeTime(const QDateTime &date, const QDateTime &now)
{
    // Positive when `date` lies before `now`; equal times count as past and read "0 sec. ago".
    const qint64 delta = date.secsTo(now);
    const bool past = delta >= 0;
    const qint64 s = std::abs(delta);
    qint64 n = 0;
    QString unit;
    // Each branch divides whole seconds and drops the remainder, so 119 s is 1 min. A month counts
    // as 30 days and a year as 365, so 364 days read 12 mo.
    if (s < 60) {
        n = s;
        unit = tr("sec.");
    } else if (s < 3600) {
        n = s / 60;
        unit = tr("min.");
    } else if (s < 86400) {
        n = s / 3600;
        unit = tr("hr.");
    } else if (s < 7 * 86400) {
        n = s / 86400;
        unit = n == 1 ? tr("day") : tr("days");
    } else if (s < 30 * 86400) {
        n = s / (7 * 86400);
        unit = tr("wk.");
    } else if (s < 365 * 86400) {
        n = s / (30 * 86400);
        unit = tr("mo.");
    } else {
        n = s / (365 * 86400);
        unit = tr("yr.");
    }
    const QString amount = QString::number(n) + QLatin1Char(' ') + unit;
    return past ? tr("%1 ago").arg(amount) : tr("in %1").arg(amount);
}

QString isoUtc(const QDateTime &date)
{
    if (!date.isValid())
        return {};
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

std::optional<QDateTime> parseIsoStrict(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(Z|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern checks only digits and layout; QDate and QTime refuse values such as month 13 or
    // February 30.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (m.captured(7) != QLatin1String("Z")) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Seconds east of UTC: "-05:30" gives (5 * 60 + 30) * 60 = 19800, negated below.
        offset = (hours * 60 + minutes) * 60;
        if (m.captured(8) == QLatin1String("-"))
            offset = -offset;
    }
    QDateTime result(date, time, Qt::OffsetFromUTC, offset);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

QString abbreviatedDate(const QDate &date, const QLocale &locale)
{
    // The locale's long date without the weekday, with the month abbreviated.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // From "dddd, MMMM d, yyyy" this takes "dddd, " and leaves the day's single "d", since it
    // needs four.
    static const QRegularExpression weekday(QStringLiteral(R"(d{4}[,.]?\s*)"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

QString utcDay(const QDateTime &date)
{
    // The day can differ from the local one: 01:00 on May 25 at +02:00 gives 2024-05-24.
    return date.toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString grouped(qint64 value, const QLocale &locale)
{
    QLocale l = locale;
    // Clearing the option on a copy groups the digits even when the caller's locale omits
    // separators.
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l.toString(value);
}

QString fixed(double value, int decimals)
{
    return QString::asprintf("%.*f", std::clamp(decimals, 0, 17), value);
}

qint64 roundHalfAway(double value, qint64 min, qint64 max)
{
    // NaN fails both comparisons below and would reach the integer cast, which is undefined for
    // it. It counts as 0, moved into the range.
    if (std::isnan(value))
        return std::clamp<qint64>(0, min, max);
    const double r = std::round(value); // halves away from zero
    if (r <= double(min))
        return min;
    // Must stay >= and come before the cast: the largest qint64 becomes 2^63 as a double, which no
    // longer fits the type. Infinities end at the limits as well.
    if (r >= double(max))
        return max;
    return qint64(r);
}

} // namespace loomcast::Formatters
