#pragma once

#include "embroidery/EmbPattern.h"
#include "embroidery/EmbroideryMetadata.h"
#include "embroidery/InfReader.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace loomcast {

// A decoded design ready for the design preview window.
struct LoadedPattern
{
    std::shared_ptr<const EmbPattern> pattern;
    EmbroideryMetadata metadata;
    QString fileName;
    QString format;
    std::optional<qint64> fileSize;
};

struct RenderResult
{
    QByteArray png;
    EmbroideryMetadata meta;
};

// The CPU work of the preview roads: pure functions over copies, run on the thread pool.
namespace PreviewDecoding {

using ThreadList = std::optional<std::vector<InfReader::InfThread>>;

// Decodes `data` (format from `resolveFormat`), applies an EXP's thread list and renders it.
std::optional<RenderResult> renderData(QByteArray data, QString hint, int pixelSize, ThreadList threads);
// The same without rendering.
std::optional<LoadedPattern> decodePattern(QByteArray data, QString hint, ThreadList threads, QString fileName,
                                           std::optional<qint64> fileSize);

} // namespace PreviewDecoding

} // namespace loomcast
