#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

// Reading a file the user named, which may be anything: only a regular file is read (a link is
// followed), and opening never waits, so a pipe or a device under a design's name cannot block
// or flood the reader.
namespace loomcast::RegularFile {

// A descriptor of the regular file at `path`, opened for reading (close-on-exec, blocking reads).
// Fails with the system's reason, or "Not a regular file" for pipes, devices, sockets and folders.
Result<int> openForReading(const QString &path);

// The whole regular file at `path`; fails as `openForReading`, and with "The file is too large."
// (domain System, code EFBIG) when it holds more than `maxBytes`.
Result<QByteArray> read(const QString &path, qint64 maxBytes);

// The same for a path as the system gives it (argv, a folder listing): a name need not be valid
// text, and decoding it would name another file.
Result<int> openForReading(const QByteArray &nativePath);
Result<QByteArray> read(const QByteArray &nativePath, qint64 maxBytes);

} // namespace loomcast::RegularFile
