/*
 * Picks a design's format, trusting a known extension first and the content second; the content
 * check tries fixed signatures before guessing from length and leading numbers.
 */
#include "FormatSniffer.h"

#include <QStringList>

namespace loomcast::FormatSniffer {

namespace {

quint32 byteAt(const QByteArray &data, qsizetype i)
{
    // Without the cast, bytes from 0x80 up could be sign-extended and spoil the sums below.
    return quint8(data[i]);
}

} // namespace

const QStringList &formatNames()
{
    static const QStringList names{QStringLiteral("dst"), QStringLiteral("pes"), QStringLiteral("jef"),
                                   QStringLiteral("exp"), QStringLiteral("hus"), QStringLiteral("sew"),
                                   QStringLiteral("vp3"), QStringLiteral("vp4")};
    return names;
}

std::optional<QString> sniffFormat(const QByteArray &data)
{
    const qsizetype n = data.size();
    // Also makes the reads of bytes 0 to 5 below valid.
    if (n < 6)
        return std::nullopt;
    if (n >= 8 && data.startsWith("#PES"))
        return QStringLiteral("pes");
    if (data.startsWith("%vsm%") && data[5] == '\0')
        return QStringLiteral("vp3");
    if (data.startsWith("%Vp4%"))
        return QStringLiteral("vp4");
    if (data.startsWith("LA:"))
        return QStringLiteral("dst");
    if (data.startsWith(QByteArray::fromHex("5BAFC800")))
        return QStringLiteral("hus");
    const quint32 first16 = byteAt(data, 0) | byteAt(data, 1) << 8;
    // Must come before the jef test, as both can match: leading bytes 75 00 00 00 (117) mean sew
    // in 8000 bytes, jef in 200.
    if (n >= 7545 && first16 >= 1 && first16 <= 256)
        return QStringLiteral("sew");
    const quint32 first32 = first16 | byteAt(data, 2) << 16 | byteAt(data, 3) << 24;
    if (n >= 116 && first32 >= 117 && qint64(first32) < n)
        return QStringLiteral("jef");
    return std::nullopt;
}

QString resolveFormat(const QByteArray &data, const QString &hint)
{
    if (formatNames().contains(hint))
        return hint;
    return sniffFormat(data).value_or(hint);
}

} // namespace loomcast::FormatSniffer
