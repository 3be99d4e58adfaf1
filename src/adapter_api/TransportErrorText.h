#pragma once

#include <QString>

// What a user reads when talking to an adapter failed: one plain sentence per kind of failure.
// The technical words (libcurl's text, the HTTP status) go to the log only.
namespace loomcast::TransportErrorText {

enum class Kind { hostNotFound, cannotConnect, timedOut, connectionLost, other };

// The kind of failure a libcurl result code stands for.
Kind kindOfCurlCode(int code);
QString sentence(Kind kind);
// The sentence for a failed transfer with this libcurl result code.
QString forCurlCode(int code);
// The sentence for an HTTP status the adapter sent without a text of its own.
QString forStatus(int status);

} // namespace loomcast::TransportErrorText
