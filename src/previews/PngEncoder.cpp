#include "PngEncoder.h"

#include "ThinRender.h"

namespace loomcast {

std::optional<QByteArray> encodePNG(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    // Premultiplied pictures (the renderer's) are unpremultiplied row by row while encoding.
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const QImage argb = premultiplied ? image : image.convertToFormat(QImage::Format_ARGB32);
    // The file is copied once, into an array of its size: the encoder's own memory is kept for the
    // thread's next picture.
    std::optional<QByteArray> png;
    Png::encode(reinterpret_cast<const std::uint32_t *>(argb.constBits()), argb.width(), argb.height(),
                argb.bytesPerLine() / 4, premultiplied, argb.dotsPerMeterX(), argb.dotsPerMeterY(),
                [&](std::span<const std::uint8_t> file) {
                    png.emplace(reinterpret_cast<const char *>(file.data()), qsizetype(file.size()));
                });
    return png;
}

bool isWholePNG(const QByteArray &png, QSize size)
{
    return Png::isWhole(std::span(reinterpret_cast<const std::uint8_t *>(png.constData()), std::size_t(png.size())),
                        size.width(), size.height());
}

} // namespace loomcast
