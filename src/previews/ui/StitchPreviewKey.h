#pragma once

// What the design preview window shows: one design on one adapter. The window router opens one
// window per key (`id()`); the key travels as a QVariant.

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace loomcast {

struct StitchPreviewKey
{
    QString endpoint;
    QString remotePath;
    QString fileName;
    std::optional<qint64> fileSize;
    std::optional<QString> modifiedUtc;
    std::optional<QString> companionInfPath;

    friend bool operator==(const StitchPreviewKey &, const StitchPreviewKey &) = default;

    // Keyed object with the field names; optionals only when present.
    QJsonObject toJson() const;
    // Nothing when one of the three texts is missing or not a text.
    static std::optional<StitchPreviewKey> fromJson(const QJsonObject &object);
    // Identity over all six fields, for the window router.
    QString id() const;
};

size_t qHash(const StitchPreviewKey &key, size_t seed = 0);

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::StitchPreviewKey)
