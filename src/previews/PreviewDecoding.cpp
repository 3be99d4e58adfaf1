/*
 * Turns a design file's bytes into either a PNG with metadata or a pattern with metadata. Both
 * public functions go through decode, which picks the reader, applies an EXP's thread list and
 * builds the metadata; they differ only in what they do with the result. An empty result at any
 * step ends the work.
 */
#include "PreviewDecoding.h"

#include "FormatSniffer.h"
#include "PatternRenderer.h"

#include "embroidery/Formats.h"

namespace loomcast::PreviewDecoding {

namespace {

struct Decoded
{
    EmbPattern pattern;
    EmbroideryMetadata metadata;
    QString format;
};

ByteView viewOf(const QByteArray &data)
{
    return ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
}

// Steps shared by both roads: resolve, decode, colour an EXP from its thread list, refuse
// designs of fewer than 2 stitches, summarise.
std::optional<Decoded> decode(const QByteArray &data, const QString &hint, const ThreadList &threads)
{
    const QString format = FormatSniffer::resolveFormat(data, hint);
    // The resolved name must be in the sniffer's list before a reader is looked up; otherwise the
    // reader is null and decoding stops.
    const DesignFormat *reader =
        FormatSniffer::formatNames().contains(format) ? findDesignFormat(format.toStdString()) : nullptr;
    if (!reader)
        return std::nullopt;
    Decoded d{reader->read(viewOf(data)), {}, format};
    // A missing or empty list leaves the decoded colours as they are.
    const bool expThreads = format == QLatin1String("exp") && threads && !threads->empty();
    if (expThreads) {
        d.pattern.threadColors.clear();
        for (const InfReader::InfThread &t : *threads)
            d.pattern.threadColors.push_back(t.color);
    }
    if (d.pattern.stitches.size() < 2)
        return std::nullopt;
    d.metadata = EmbroideryMetadata::extract(viewOf(data), format.toStdString(), d.pattern);
    // The list also replaces the extracted colours and count, so the count follows the colours
    // that threadListColors returns.
    if (expThreads) {
        d.metadata.threadColors = EmbroideryMetadata::threadListColors(*threads);
        d.metadata.colorCount = std::int64_t(d.metadata.threadColors.size());
    }
    return d;
}

} // namespace

std::optional<RenderResult> renderData(QByteArray data, QString hint, int pixelSize, ThreadList threads)
{
    std::optional<Decoded> d = decode(data, hint, threads);
    if (!d)
        return std::nullopt;
    // This can fail although decoding succeeded: two stitches at the same point pass the stitch
    // check but have no width or height to draw.
    std::optional<QByteArray> png = renderPatternPNG(d->pattern, pixelSize);
    if (!png)
        return std::nullopt;
    return RenderResult{std::move(*png), std::move(d->metadata)};
}

std::optional<LoadedPattern> decodePattern(QByteArray data, QString hint, ThreadList threads, QString fileName,
                                           std::optional<qint64> fileSize)
{
    std::optional<Decoded> d = decode(data, hint, threads);
    if (!d)
        return std::nullopt;
    return LoadedPattern{std::make_shared<const EmbPattern>(std::move(d->pattern)), std::move(d->metadata),
                         std::move(fileName), d->format, fileSize};
}

} // namespace loomcast::PreviewDecoding
