/*
 * Turns a preview key into JSON and back, and into one text that serves as its identity. Writing
 * leaves absent optionals out; reading rejects the whole object when a field that is there has the
 * wrong type, rather than dropping that field. The hash is taken from the identity text, so a
 * field added to the key has to go into id() as well as into both JSON directions.
 */
#include "StitchPreviewKey.h"

#include <QDataStream>
#include <QIODevice>

namespace loomcast {

QJsonObject StitchPreviewKey::toJson() const
{
    QJsonObject o{{"endpoint", endpoint}, {"remotePath", remotePath}, {"fileName", fileName}};
    if (fileSize)
        o.insert("fileSize", double(*fileSize));
    if (modifiedUtc)
        o.insert("modifiedUtc", *modifiedUtc);
    if (companionInfPath)
        o.insert("companionInfPath", *companionInfPath);
    return o;
}

std::optional<StitchPreviewKey> StitchPreviewKey::fromJson(const QJsonObject &o)
{
    for (const char *name : {"endpoint", "remotePath", "fileName"})
        if (!o.value(name).isString())
            return std::nullopt;
    StitchPreviewKey key{
        o.value("endpoint").toString(), o.value("remotePath").toString(), o.value("fileName").toString(), {}, {}, {}};
    if (o.contains("fileSize")) {
        const QJsonValue v = o.value("fileSize");
        if (!v.isDouble())
            return std::nullopt;
        // A number with a fraction is not a whole qint64, so 12.5 is read as 0 rather than
        // rejected.
        key.fileSize = v.toInteger();
    }
    if (o.contains("modifiedUtc")) {
        if (!o.value("modifiedUtc").isString())
            return std::nullopt;
        key.modifiedUtc = o.value("modifiedUtc").toString();
    }
    if (o.contains("companionInfPath")) {
        if (!o.value("companionInfPath").isString())
            return std::nullopt;
        key.companionInfPath = o.value("companionInfPath").toString();
    }
    return key;
}

QString StitchPreviewKey::id() const
{
    // Length-prefixed fields with presence markers, so no two keys share an identity.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << endpoint << remotePath << fileName;
    // An absent size writes 0 and 0, a size of zero writes 1 and 0.
    out << quint8(fileSize.has_value()) << qint64(fileSize.value_or(0));
    out << quint8(modifiedUtc.has_value()) << modifiedUtc.value_or(QString());
    out << quint8(companionInfPath.has_value()) << companionInfPath.value_or(QString());
    return QString::fromLatin1(bytes.toBase64());
}

size_t qHash(const StitchPreviewKey &key, size_t seed)
{
    return qHash(key.id(), seed);
}

} // namespace loomcast
