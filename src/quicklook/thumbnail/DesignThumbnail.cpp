/*
 * Offers the thumbnail command to Qt code: format lookup, error texts and file writing are passed
 * on to ThumbnailCommand, while decoding and drawing go through the pattern renderer here. The
 * full command checks the extension and size before reading, then renders, verifies and writes,
 * and stops at the first failure with a code and text.
 */
#include "DesignThumbnail.h"

#include "common/RegularFile.h"
#include "common/SafeSave.h"
#include "embroidery/Formats.h"
#include "previews/PatternRenderer.h"
#include "previews/PngEncoder.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <cerrno>

namespace loomcast::DesignThumbnail {

QString unsupportedFormatText()
{
    // Looked up on each call, so the text follows the translators installed at that moment.
    return QCoreApplication::translate("LoomcastThumbnail", ThumbnailCommand::unsupportedFormatText);
}

QString renderFailedText()
{
    return QCoreApplication::translate("LoomcastThumbnail", ThumbnailCommand::renderFailedText);
}

std::optional<QString> formatWord(const QString &fileName)
{
    const std::optional<std::string> word = ThumbnailCommand::formatWord(QFile::encodeName(fileName).toStdString());
    if (!word)
        return std::nullopt;
    return QString::fromStdString(*word);
}

std::optional<QByteArray> renderThumbnailPNG(const QByteArray &data, const QString &format, int pixelSize)
{
    const DesignFormat *reader = findDesignFormat(format.toStdString());
    if (!reader)
        return std::nullopt;
    // The view borrows the caller's bytes, which must stay alive until the reader returns.
    const EmbPattern pattern =
        reader->read(ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size())));
    if (pattern.stitches.size() < 2)
        return std::nullopt;
    return renderPatternPNG(pattern, pixelSize);
}

Outcome writeThumbnail(const QByteArray &input, const QByteArray &output, int pixelSize)
{
    // Takes the word from the raw path bytes; going through the QString variant would mean
    // decoding the name first.
    const std::optional<std::string> word = ThumbnailCommand::formatWord(input.toStdString());
    if (!word)
        return {unsupportedFormat, unsupportedFormatText()};
    const std::optional<QString> format = QString::fromStdString(*word);
    if (pixelSize <= 0 || pixelSize > maxPixelSize)
        return {renderFailed, renderFailedText()};
    // A pipe or device under a design's name is refused, never waited on.
    const Result<QByteArray> data = RegularFile::read(input, maxFileSize);
    // Too large a file counts as a failed rendering, as in ThumbnailCommand::readDesign; other
    // read errors give code 1 with their own message.
    if (!data && data.error().is(Error::Domain::System, EFBIG))
        return {renderFailed, renderFailedText()};
    if (!data)
        return {1, data.error().message};
    const std::optional<QByteArray> png = renderThumbnailPNG(*data, *format, pixelSize);
    // The picture must be a whole PNG of the size asked for (checked without decoding it again).
    if (!png || !isWholePNG(*png, QSize(pixelSize, pixelSize)))
        return {renderFailed, renderFailedText()};
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(png->constData()),
                                              std::size_t(png->size()));
    // The result is 0 or an errno value. The bytes go to a temporary file that is renamed over the
    // output at the end, so a failed write leaves an earlier thumbnail as it was.
    if (const int failure = ThumbnailCommand::writeWhole(output.toStdString(), bytes); failure != 0)
        return {1, SafeSave::reason(failure)};
    return {};
}

} // namespace loomcast::DesignThumbnail
