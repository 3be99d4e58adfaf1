/*
 * Reads the fixed-size head of an image container and returns three of its numbers, refusing a
 * short file before it looks at the magic.
 */
#include "ImageContainer.h"

#include "FlashErrors.h"

#include <QFile>
#include <QtEndian>

namespace loomcast {

Result<LoomImageHeaderLite> readImageHeader(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(Error(Error::Kind::Io, f.errorString()));
    const QByteArray head = f.read(ImageContainer::headerSize);
    f.close();
    if (head.size() < ImageContainer::headerSize)
        return fail(FlashError::fileTooSmall());
    if (!head.startsWith(QByteArrayView(ImageContainer::magic, 8)))
        return fail(FlashError::invalidFormat());

    // The size check above keeps these unaligned reads in bounds: the last covers bytes 80 to 87
    // of 96.
    const auto at = [&head](int offset) { return qFromLittleEndian<quint64>(head.constData() + offset); };
    LoomImageHeaderLite h;
    h.payloadOffset = at(ImageContainer::payloadOffsetAt);
    h.payloadLength = at(ImageContainer::payloadLengthAt);
    h.uncompressedBytesExact = at(ImageContainer::uncompressedBytesAt);
    return h;
}

} // namespace loomcast
