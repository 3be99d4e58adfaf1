/*
 * Brings host texts, file names, extensions and device names into the form in which they are
 * compared, kept or sent, and checks addresses typed by the user. `hostKey` builds on
 * `normalizeHost`, while `requestHost` leaves IPv6 literals alone. A typed address goes from
 * `readTypedAddress` to `readParts`, which takes off scheme, slashes, brackets and port, and then
 * to `deviceAddressProblem`, which applies the IPv6, IPv4 or host name rules. An empty problem
 * text means that the address is accepted.
 */
#include "DeviceText.h"

#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/LoomAPIClientError.h"
#include "common/HostText.h"
#include "common/VisibleName.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace loomcast {

namespace {

// Splits a file name into the part before its extension and the extension: "a.tar.gz" gives
// "a.tar" and "gz"; a name without a dot, or whose only dot leads or ends it, has none.
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // `lastIndexOf` gives -1 without a dot, so the first test covers both a missing and a leading
    // dot.
    if (dot <= 0 || dot == name.size() - 1)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

// `lowered` must already be in lower case; only the candidate is converted here.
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

// For comparing, not for calling: an IPv6 literal without a dot also gets ".local" here.
QString hostKey(const QString &host)
{
    return normalizeHost(host).toLower();
}

// "Part.stl" beside "part.stl" and "PART (2).stl" gives "Part (3).stl". The number goes before the
// last extension only, so "a.tar.gz" becomes "a.tar (2).gz".
QString uniqueFileName(const QString &name, const QStringList &existing)
{
    QStringList lowered;
    lowered.reserve(existing.size());
    for (const QString &e : existing)
        lowered.append(e.toLower());
    if (!containsLowered(lowered, name))
        return name;
    const auto [base, extension] = splitExtension(name);
    // Ends because `existing` is finite and each number gives a different candidate.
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
    // Read as whole code points, since the halves of a surrogate pair would be classed as
    // surrogates and hide the real category.
    for (char32_t scalar : character.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return true;
    }
    return false;
}

// The order follows the set and is not fixed. Entries can repeat, as "STL" and "stl" both become
// "stl".
QStringList normalizeExtensions(const QSet<QString> &extensions)
{
    QStringList out;
    out.reserve(extensions.size());
    for (const QString &e : extensions)
        out.append(trimDots(e.trimmed().toLower()));
    return out;
}

QString storableDeviceName(const QString &name)
{
    return shortenedName(name, maxStoredNameLength);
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
    // A grapheme with a control or format character is dropped whole, so no loose parts of a
    // joined character remain. `toNextBoundary` gives -1 after the end of the text.
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QStringView g = QStringView(trimmed).mid(start, end - start);
        if (!containsControlCharacter(g))
            kept += g;
        start = end;
    }
    kept.remove(QLatin1Char('<'));
    kept.remove(QLatin1Char('>'));
    // Trimmed again because the removals can bare blanks: "< Loom >" leaves " Loom ".
    return kept.trimmed();
}

namespace {

// `QChar::isDigit` would also accept the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isDigits(QStringView text)
{
    // The test for empty is needed because `all_of` is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

bool isDottedDecimal(QStringView text)
{
    const QList<QStringView> parts = text.split(QLatin1Char('.'));
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), [](QStringView part) {
               return isDigits(part) && part.size() <= 3 && part.toInt() <= 255;
           });
}

QString tr(const char *text)
{
    return QCoreApplication::translate("loomcast::DeviceText", text);
}

// Typed text inside a sentence: without control and format characters, at most 40 characters.
QString shown(QStringView text)
{
    QString out;
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            out.append(c);
    }
    if (out.size() > 40) {
        // The limit counts UTF-16 units. When the 40th is the first half of a surrogate pair, the
        // cut moves to 39 so that the pair is not split.
        out.truncate(out.at(39).isHighSurrogate() ? 39 : 40);
        out.append(QChar(0x2026));
    }
    return out;
}

QString hostNameProblem(QStringView name)
{
    // Checked before the allowed characters, so a blank or invisible character gets its own
    // sentence instead of being quoted where the user could not see it.
    for (const QChar c : name) {
        if (c.isSpace())
            return tr("An address cannot contain spaces.");
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return tr("The address contains an invisible or control character.");
    }
    for (const QChar c : name) {
        if (!(c.isLetter() && c.unicode() < 0x80) && !isAsciiDigit(c) && c != QLatin1Char('-') && c != QLatin1Char('.'))
            return tr("A host name can only contain the letters A–Z, digits, hyphens and dots, not “%1”.")
                .arg(shown(QStringView(&c, 1)));
    }
    // Only one trailing dot goes: "loom.local." passes, while "loom.." still has an empty last
    // label and is refused below. The length limit is applied without that dot.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.size() > 253)
        return tr("A host name can have at most 253 characters.");
    const QList<QStringView> labels = name.split(QLatin1Char('.'));
    for (QStringView label : labels) {
        if (label.isEmpty())
            return tr("A host name cannot begin with a dot or have two dots in a row.");
        if (label.size() > 63)
            return tr("Each part of a host name can have at most 63 characters.");
        if (label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return tr("A part of a host name cannot begin or end with a hyphen.");
    }
    // Refuses names such as "loom.123"; texts of digits and dots alone were already handled as
    // IPv4 by the caller.
    if (isDigits(labels.last()))
        return tr("The last part of a host name cannot be a number.");
    return {};
}

} // namespace

// Takes the text as it is, without trimming. The order of the tests picks the sentence:
// "fe80::1%eth0" is told about its zone before the colon leads to the IPv6 test.
QString deviceAddressProblem(const QString &text)
{
    if (text.isEmpty())
        return tr("Please enter an IP address or hostname.");
    if (const qsizetype zone = text.indexOf(QLatin1Char('%')); zone >= 0)
        return tr("A network zone (“%1”) cannot be given here; enter the address alone.").arg(shown(text.mid(zone)));
    if (text.contains(QLatin1Char(':'))) {
        const QHostAddress literal(text);
        if (literal.protocol() != QAbstractSocket::IPv6Protocol || !literal.scopeId().isEmpty())
            return tr("“%1” is not a valid IPv6 address.").arg(shown(text));
        return {};
    }
    QStringView name(text);
    // Digits and dots only: an IPv4 address or nothing ("1.2.3.4.5" is no name either).
    if (std::all_of(name.begin(), name.end(), [](QChar c) { return c == QLatin1Char('.') || isAsciiDigit(c); })) {
        if (!isDottedDecimal(name))
            return tr("“%1” is not a valid IPv4 address: it has four numbers from 0 to 255, separated by dots.")
                .arg(shown(name));
        return {};
    }
    return hostNameProblem(name);
}

bool isValidDeviceAddress(const QString &text)
{
    return deviceAddressProblem(text).isEmpty();
}

namespace {
TypedAddress readParts(const QString &input)
{
    TypedAddress out;
    QString s = input.trimmed();
    // A web address's scheme: only the adapter's own (plain http) and https are left out.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    if (const QRegularExpressionMatch m = scheme.match(s); m.hasMatch()) {
        const QString prefix = m.captured();
        if (prefix != QLatin1String("http://") && prefix != QLatin1String("https://")) {
            out.refusal = tr("Enter the address alone, without “%1”.").arg(shown(prefix));
            return out;
        }
        out.dropped.append(prefix);
        s.remove(0, prefix.size());
    }
    while (s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    if (const qsizetype slash = s.indexOf(QLatin1Char('/')); slash >= 0) {
        out.refusal = tr("Enter the address alone, without a path (“%1”).").arg(shown(QStringView(s).mid(slash)));
        return out;
    }

    // The port: after a bracketed IPv6 address, or after the one colon of an IPv4 address or a
    // name (an IPv6 address without brackets has several colons and no port).
    QString host = s;
    // Unset means no port was typed; "loom:" sets it to an empty text, which is refused as no
    // number.
    std::optional<QString> port;
    if (s.startsWith(QLatin1Char('['))) {
        const qsizetype close = s.indexOf(QLatin1Char(']'));
        if (close < 0) {
            out.refusal = tr("The “[” before an IPv6 address needs its “]”.");
            return out;
        }
        // For "[::1]:5303" `close` is 4, so the host is the three characters "::1" and the rest is
        // ":5303".
        host = s.mid(1, close - 1);
        const QString rest = s.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                out.refusal = tr("Only a port (“:5303”) can follow the “]” of an IPv6 address.");
                return out;
            }
            port = rest.mid(1);
        }
        if (!host.contains(QLatin1Char(':'))) {
            out.refusal = tr("Brackets hold an IPv6 address only; enter other addresses without them.");
            return out;
        }
    } else if (s.count(QLatin1Char(':')) == 1) {
        const qsizetype colon = s.indexOf(QLatin1Char(':'));
        host = s.left(colon);
        port = s.mid(colon + 1);
    }
    if (port) {
        // Needed before `toInt`, which would accept a sign as in "+5303".
        if (!isDigits(*port)) {
            out.refusal = tr("“%1” is not a port number.").arg(shown(*port));
            return out;
        }
        // A number too large for `toInt` gives 0 and is refused here as well.
        if (port->toInt() != LoomAPIClient::port) {
            out.refusal = tr("Loomcast adapters answer on port %1 only; leave the port out.").arg(LoomAPIClient::port);
            return out;
        }
    }
    out.refusal = deviceAddressProblem(host);
    if (out.refusal.isEmpty())
        out.address = host;
    return out;
}
} // namespace

// `readParts` may have noted a scheme before a later test refused the text, so the two results are
// reconciled here.
TypedAddress readTypedAddress(const QString &input)
{
    TypedAddress out = readParts(input);
    if (!out.refusal.isEmpty())
        out.dropped.clear(); // nothing is added, so nothing was left out
    return out;
}

bool isTimeoutError(const Error &error)
{
    return error.isTimedOut();
}

} // namespace loomcast
