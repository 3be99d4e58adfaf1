#pragma once

#include "embroidery/EmbroideryMetadata.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace loomcast {

// One design's line in the preview index: its PNG and what the PNG was made from.
struct PreviewCacheEntry
{
    QString fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> modifiedUtc;
    std::optional<QString> createdUtc;
    std::optional<QString> lastAccessedUtc;
    std::optional<EmbroideryMetadata> metadata;

    // {"file", "size", "mod", "created", "accessed", "meta"}; absent values are left out.
    QJsonObject toJson() const;
    // Needs "file"; every other member may be missing (a member of the wrong type reads as missing).
    static std::optional<PreviewCacheEntry> fromJson(const QJsonObject &object);

    // True for a name the cache itself makes: 16 lower-case hexadecimal digits and ".png".
    static bool isCacheFileName(const QString &name);
};

} // namespace loomcast
