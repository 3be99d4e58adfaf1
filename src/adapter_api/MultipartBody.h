#pragma once

#include <QByteArray>
#include <QString>

namespace loomcast {

// The multipart form of a file upload: a "path" field with the target folder, then a "file"
// field with the file's bytes. The upload sends head, the file and tail in turn, so that files
// of any size go out in bounded memory.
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

} // namespace MultipartBody
} // namespace loomcast
