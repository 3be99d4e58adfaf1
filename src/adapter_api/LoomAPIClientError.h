#pragma once

#include "common/Result.h"

namespace loomcast {

// The adapter client's failures, as `Error` values:
//  httpError        domain AdapterHttp, kind Http, code = HTTP status, message = the adapter's text or
//                   a sentence for the status (`httpStatus`)
//  network          domain Transport, kind Network (message = a sentence for the kind of failure, code =
//                   NetworkCode), TimedOut or Cancelled
//  invalidBaseURL   domain AdapterHttp, kind InvalidAddress, "Invalid device URL."
//  invalidResponse  domain AdapterHttp, kind InvalidResponse, "Invalid response from device."
//  decodingFailed   domain AdapterHttp, kind Decoding, "Could not read device response."
//  refused          domain AdapterHttp, kind Http, code 0, the adapter's text or a sentence
//  pathTooLong      domain AdapterHttp, kind InvalidAddress, the path is too long for a request
//  replyTooLarge    domain AdapterHttp, kind InvalidResponse, a reply kept in memory over its limit
// Time-outs and cancellations are told apart with Error::isTimedOut and Error::isCancelled.
namespace LoomAPIClientError {

Error httpError(int status, QString message);
// A status the adapter sent without a text of its own: a plain sentence (the status is logged).
Error httpStatus(int status);
// What a failed connection ran into (the code of kind Network in domain Transport).
// `bodyTooLarge` is the code of the transport's `Io` error for a body over its limit.
enum NetworkCode { otherNetworkFailure = 0, hostNotFound = 1, cannotConnect = 2, bodyTooLarge = 3 };

Error network(QString message, int code = otherNetworkFailure);
Error timedOut();
Error cancelled();
Error invalidBaseURL();
Error invalidResponse();
Error decodingFailed();
// A reply that says the adapter did not do what was asked ("success" false): its own text, or a
// plain sentence when it gives none (domain AdapterHttp, kind Http, code 0).
Error refused(QString adapterText);
// A request whose address is longer than any adapter takes (`LoomAPIClient::maxURLBytes`).
Error pathTooLong();
Error replyTooLarge();
// A download whose body went past the size the folder listing gave for the file (domain
// Transport, kind Io, code `bodyTooLarge`).
Error pastListedSize();
// A download without a listed size whose body went past the free space where it was being
// written, `freeBytes` (domain Transport, kind Io, code `bodyTooLarge`).
Error pastFreeSpace(qint64 freeBytes);
// A download without a listed size whose body went past `limit`, the most a download of its kind
// takes (domain Transport, kind Io, code `bodyTooLarge`).
Error pastSizeLimit(qint64 limit);

// True for every failure of the connection itself (time-outs and cancellation included).
bool isNetwork(const Error &e);

} // namespace LoomAPIClientError
} // namespace loomcast
