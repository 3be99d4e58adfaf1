#pragma once

#include "common/CancelToken.h"
#include "common/Result.h"

#include <QByteArray>
#include <QString>

namespace loomcast {

// The multipart form of a file upload: a "path" field with the target folder, then a "file"
// field with the file's bytes. The body is assembled in a body file so that files of any size
// go out in bounded memory.
namespace MultipartBody {

// "Loomcast-" followed by a new upper-case UUID.
QString newBoundary();

// The name as it goes into the "filename" parameter: double quotes, backslashes and control
// characters (U+0000 to U+001F, U+007F) become "_", as they would end the parameter (a
// backslash escapes the closing quote) or the header line.
// Everything else, non-ASCII letters included, stays as it is.
QString safeName(const QString &fileName);

// Everything before the file's bytes, and everything after them.
QByteArray head(const QString &boundary, const QString &remoteFolder, const QString &fileName);
QByteArray tail(const QString &boundary);

// This process's private folder for body files (0700, removed when the process ends), or an
// empty text when it cannot be made.
QString bodyFolder();

// A new body file location in `bodyFolder()`: "loomcast_upload_" + a new upper-case UUID.
// Empty when there is no body folder.
QString newBodyFilePath();

// Writes `head`, the local file (copied in chunks) and `tail` into `bodyPath`. Stops with
// `Cancelled` when `token` is cancelled. Failures to read or write are `Io` errors naming the
// file. May run on any thread.
VoidResult writeBodyFile(const QString &bodyPath, const QString &localPath, const QByteArray &head,
                         const QByteArray &tail, const CancelToken &token = {});

// Deletes `path`, ignoring any failure (also when it never existed).
void removeTemporaryFile(const QString &path);

} // namespace MultipartBody
} // namespace loomcast
