#include "DeviceText.h"

#include "adapter_api/LoomAPIClientError.h"
#include "common/HostText.h"

#include <QHostAddress>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace loomcast {

namespace {

// Splits a file name into the part before its extension and the extension: "a.tar.gz" gives
// "a.tar" and "gz"; a name without a dot, or whose only dot leads or ends it, has none.
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

bool containsLowered(const QStringList &lowered, const QString &candidate)
{
    return lowered.contains(candidate.toLower());
}

} // namespace

QString normalizeHost(const QString &host)
{
    QString h = trimDots(host.trimmed());
    if (!h.contains(QLatin1Char('.')))
        h += QStringLiteral(".local");
    return h;
}

QString requestHost(const QString &host)
{
    // An IPv6 literal is an address, not a name: it is called as it is (bracketed in the URL).
    const QString h = host.trimmed();
    if (h.contains(QLatin1Char(':')) && QHostAddress(h).protocol() == QAbstractSocket::IPv6Protocol)
        return h;
    return normalizeHost(host);
}

QString hostKey(const QString &host)
{
    return normalizeHost(host).toLower();
}

QString uniqueFileName(const QString &name, const QStringList &existing)
{
    QStringList lowered;
    lowered.reserve(existing.size());
    for (const QString &e : existing)
        lowered.append(e.toLower());
    if (!containsLowered(lowered, name))
        return name;
    const auto [base, extension] = splitExtension(name);
    for (qint64 n = 2;; ++n) {
        QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
        if (!extension.isEmpty())
            candidate += QLatin1Char('.') + extension;
        if (!containsLowered(lowered, candidate))
            return candidate;
    }
}

bool containsControlCharacter(QStringView character)
{
    for (char32_t scalar : character.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

QStringList normalizeExtensions(const QSet<QString> &extensions)
{
    QStringList out;
    out.reserve(extensions.size());
    for (const QString &e : extensions)
        out.append(trimDots(e.trimmed().toLower()));
    return out;
}

QString sanitizeDeviceName(const std::optional<QString> &name)
{
    if (!name)
        return QString();
    const QString trimmed = name->trimmed();
    if (trimmed.isEmpty())
        return QString();
    QString kept;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView g = QStringView(trimmed).mid(start, end - start);
        if (!containsControlCharacter(g))
            kept += g;
        start = end;
    }
    kept.remove(QLatin1Char('<'));
    kept.remove(QLatin1Char('>'));
    return kept.trimmed();
}

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

bool isDottedDecimal(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](QStringView part) {
               return isDigits(part) && part.size() <= 3 && part.toInt() <= 255;
           });
}

bool isHostLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
        return false;
    return std::all_of(label.begin(), label.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
               isAsciiDigit(c) || c == QLatin1Char('-');
    });
}

} // namespace

bool isValidDeviceAddress(const QString &text)
{
    if (text.contains(QLatin1Char(':'))) {
        const QHostAddress literal(text);
        return !text.contains(QLatin1Char('%')) && literal.protocol() == QAbstractSocket::IPv6Protocol &&
               literal.scopeId().isEmpty();
    }
    QStringView name(text);
    // Digits and dots only: an IPv4 address or nothing ("1.2.3.4.5" is no name either).
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.') || isAsciiDigit(c); }))
        return isDottedDecimal(name);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QList<QStringView> labels = name.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(), isHostLabel) && !isDigits(labels.last());
}

bool isTimeoutError(const Error &error)
{
    return error.isTimedOut();
}

} // namespace loomcast
