/*
 * Turns an index entry into a JSON object and back, and tests whether a file name has the cache's
 * own form. Writing leaves absent values out, and reading leaves them unset, so an entry with gaps
 * survives the round trip. Metadata passes through its own JSON text in both directions.
 */
#include "PreviewCacheEntry.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace loomcast {

QJsonObject PreviewCacheEntry::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("file"), fileName);
    if (fileSize)
        o.insert(QStringLiteral("size"), *fileSize);
    if (modifiedUtc)
        o.insert(QStringLiteral("mod"), *modifiedUtc);
    if (createdUtc)
        o.insert(QStringLiteral("created"), *createdUtc);
    if (lastAccessedUtc)
        o.insert(QStringLiteral("accessed"), *lastAccessedUtc);
    if (metadata) {
        // The text needs a named variable: fromRawData points into it without copying, so it must
        // live until parsing is done.
        const std::string json = metadata->toJson();
        o.insert(QStringLiteral("meta"),
                 QJsonDocument::fromJson(QByteArray::fromRawData(json.data(), qsizetype(json.size()))).object());
    }
    return o;
}

std::optional<PreviewCacheEntry> PreviewCacheEntry::fromJson(const QJsonObject &o)
{
    const QJsonValue file = o.value(QStringLiteral("file"));
    if (!file.isString())
        return std::nullopt;
    PreviewCacheEntry e;
    e.fileName = file.toString();
    if (const QJsonValue v = o.value(QStringLiteral("size")); v.isDouble()) {
        // The index is a file on disk: a value out of range (or not a number) must not overflow.
        const double size = v.toDouble();
        // Both limits lie inside the qint64 range (about 9.22e18), so the cast is defined: 1e30 is
        // stored as 9.0e18.
        if (std::isfinite(size))
            e.fileSize = qint64(std::clamp(size, -9.0e18, 9.0e18));
    }
    auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    e.modifiedUtc = text("mod");
    e.createdUtc = text("created");
    e.lastAccessedUtc = text("accessed");
    if (const QJsonValue v = o.value(QStringLiteral("meta")); v.isObject()) {
        const QByteArray json = QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
        e.metadata = EmbroideryMetadata::fromJson(std::string_view(json.constData(), std::size_t(json.size())));
    }
    return e;
}

bool PreviewCacheEntry::isCacheFileName(const QString &name)
{
    // Sixteen digits plus four for the extension; checking the length first keeps the indexing
    // below in range.
    if (name.size() != 20 || !name.endsWith(QLatin1String(".png")))
        return false;
    for (qsizetype i = 0; i < 16; ++i) {
        const QChar c = name[i];
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

} // namespace loomcast
