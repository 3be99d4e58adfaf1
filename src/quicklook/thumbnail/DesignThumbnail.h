#pragma once

#include "ThumbnailCommand.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace loomcast::DesignThumbnail {

// Error codes and texts of the thumbnailer.
inline constexpr int unsupportedFormat = ThumbnailCommand::unsupportedFormat;
inline constexpr int renderFailed = ThumbnailCommand::renderFailed;
QString unsupportedFormatText();
QString renderFailedText();

// Files larger than this are not read.
inline constexpr qint64 maxFileSize = ThumbnailCommand::maxFileSize;
// Largest picture side drawn.
inline constexpr int maxPixelSize = ThumbnailCommand::maxPixelSize;

// The lower-cased extension of the file name when it is one of the eight format words.
std::optional<QString> formatWord(const QString &fileName);

// The design decoded by the reader of `format` alone, drawn `pixelSize` pixels a side; nothing
// for fewer than 2 stitches or no picture.
std::optional<QByteArray> renderThumbnailPNG(const QByteArray &data, const QString &format, int pixelSize);

struct Outcome
{
    int code = 0;
    QString error;
};

// The whole command: reads `input` (only when its extension is a format word), renders it and
// writes the PNG to `output` atomically. Both paths as the system gives them (argv): a name need
// not be valid text, and decoding it would name another file.
Outcome writeThumbnail(const QByteArray &input, const QByteArray &output, int pixelSize);

} // namespace loomcast::DesignThumbnail
