#include "PngEncoder.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

namespace loomcast {

namespace {

void appendBE32(QByteArray &out, quint32 v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// One chunk: length, type, data, and the CRC over type and data.
void appendChunk(QByteArray &out, const char type[4], const QByteArray &data)
{
    appendBE32(out, quint32(data.size()));
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    const auto *crcFrom = reinterpret_cast<const Bytef *>(out.constData() + typeAt);
    appendBE32(out, quint32(crc32(crc32(0, nullptr, 0), crcFrom, uInt(4 + data.size()))));
}

// The scanlines as PNG wants them before compression: a filter byte, then each byte of the
// RGBA row (of a picture in ARGB32, not premultiplied) less the byte above it ("up").
std::vector<uchar> filteredRows(const QImage &argb)
{
    const int width = argb.width();
    const qsizetype rowBytes = qsizetype(width) * 4;
    std::vector<uchar> rows(std::size_t(argb.height()) * std::size_t(rowBytes + 1));
    std::vector<uchar> above(static_cast<std::size_t>(rowBytes), 0);
    std::vector<uchar> current(static_cast<std::size_t>(rowBytes));
    uchar *out = rows.data();
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = line[x];
            uchar *c = current.data() + std::size_t(x) * 4;
            c[0] = uchar(qRed(p));
            c[1] = uchar(qGreen(p));
            c[2] = uchar(qBlue(p));
            c[3] = uchar(qAlpha(p));
        }
        *out++ = 2; // the "up" filter
        for (qsizetype i = 0; i < rowBytes; ++i)
            *out++ = uchar(current[std::size_t(i)] - above[std::size_t(i)]);
        std::swap(above, current);
    }
    return rows;
}

std::optional<QByteArray> deflated(std::vector<uchar> &raw)
{
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK)
        return std::nullopt;
    QByteArray out(qsizetype(deflateBound(&z, uLong(raw.size()))), Qt::Uninitialized);
    z.next_in = raw.data();
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    const qsizetype written = qsizetype(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        return std::nullopt;
    out.truncate(written);
    return out;
}

} // namespace

std::optional<QByteArray> encodePNG(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<uchar> rows = filteredRows(argb);
    const std::optional<QByteArray> data = deflated(rows);
    if (!data)
        return std::nullopt;

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBE32(header, quint32(argb.width()));
    appendBE32(header, quint32(argb.height()));
    // 8 bits per channel, RGBA, deflate, adaptive filtering, not interlaced.
    header.append("\x08\x06\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);
    if (argb.dotsPerMeterX() > 0 && argb.dotsPerMeterY() > 0) {
        QByteArray physical;
        appendBE32(physical, quint32(argb.dotsPerMeterX()));
        appendBE32(physical, quint32(argb.dotsPerMeterY()));
        physical.append('\x01'); // the unit is the metre
        appendChunk(png, "pHYs", physical);
    }
    appendChunk(png, "IDAT", *data);
    appendChunk(png, "IEND", {});
    return png;
}

bool isWholePNG(const QByteArray &png, QSize size)
{
    const auto *bytes = reinterpret_cast<const uchar *>(png.constData());
    const qsizetype total = png.size();
    if (total < 8 || std::memcmp(bytes, "\x89PNG\r\n\x1a\n", 8) != 0)
        return false;
    auto be32 = [&](qsizetype at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 |
               quint32(bytes[at + 3]);
    };
    bool header = false, data = false;
    for (qsizetype at = 8; at + 12 <= total;) {
        const quint32 length = be32(at);
        if (length > quint32(total - at - 12))
            return false;
        const uchar *type = bytes + at + 4;
        if (be32(at + 8 + length) != quint32(crc32(crc32(0, nullptr, 0), type, uInt(4 + length))))
            return false;
        if (std::memcmp(type, "IHDR", 4) == 0) {
            header = at == 8 && length == 13 && be32(at + 8) == quint32(size.width()) &&
                     be32(at + 12) == quint32(size.height());
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            data = data || length > 0;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            return header && data && at + 12 + qsizetype(length) == total;
        }
        at += 12 + qsizetype(length);
    }
    return false;
}

} // namespace loomcast
