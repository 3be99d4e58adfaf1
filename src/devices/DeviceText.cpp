#include "DeviceText.h"

#include "adapter_api/LoomAPIClientError.h"
#include "common/HostText.h"

#include <QHostAddress>
#include <QTextBoundaryFinder>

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

bool isTimeoutError(const Error &error)
{
    return error.isTimedOut();
}

} // namespace loomcast
