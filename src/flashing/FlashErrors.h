#pragma once

#include "common/Result.h"

#include <QCoreApplication>

namespace loomcast {

// Errors of the image preparation (domain Flashing). Codes are fixed: the settings and the setup screens show the
// text, and the code tells callers (and tests) which check failed.
namespace FlashError {

enum Code : int {
    DownloadStagingMissing = 3,
    StagingPathMissing = 6,
    InvalidPayload = 7,
    CannotCreateTempFile = 8,
    PayloadTruncated = 9,
    InvalidHash = 20,
    MissingUncompressedSize = 21,
    PreparedImageMissing = 30,
    StagingUnavailable = 100,
    FreeSpaceStagingUnavailable = 110,
    NotEnoughSpace = 111,
    FileTooSmall = 500,
    InvalidFormat = 501,
};

inline Error make(Code code, Error::Kind kind, const char *text)
{
    return Error(Error::Domain::Flashing, kind, QCoreApplication::translate("FlashStore", text), code);
}

inline Error stagingPathMissing()
{
    return make(StagingPathMissing, Error::Kind::Io, "Staging path missing.");
}
inline Error invalidPayload()
{
    return make(InvalidPayload, Error::Kind::Decoding, "Invalid image payload.");
}
inline Error cannotCreateTempFile()
{
    return make(CannotCreateTempFile, Error::Kind::Io, "Cannot create temp file.");
}
inline Error payloadTruncated()
{
    return make(PayloadTruncated, Error::Kind::Decoding, "Image payload truncated.");
}
inline Error missingUncompressedSize()
{
    return make(MissingUncompressedSize, Error::Kind::Decoding, "Image header missing uncompressed size.");
}
inline Error stagingUnavailable(Code code = StagingUnavailable)
{
    return make(code, Error::Kind::Io, "Staging directory unavailable.");
}
inline Error fileTooSmall()
{
    return make(FileTooSmall, Error::Kind::Decoding, "File too small.");
}
inline Error invalidFormat()
{
    return make(InvalidFormat, Error::Kind::Decoding, "Invalid image format.");
}

// A failed system call on `path`, worded for the user (domain System, code errno).
Error fileSystem(const QString &what, const QString &path, int errnoValue);

} // namespace FlashError

} // namespace loomcast
