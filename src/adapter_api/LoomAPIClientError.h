#pragma once

#include "common/Result.h"

namespace loomcast {

// The adapter client's failures, as `Error` values:
//  httpError        kind Http, code = HTTP status, message = the adapter's text or "HTTP n"
//  network          kind Network (message = the network layer's text), TimedOut or Cancelled
//  invalidBaseURL   kind InvalidAddress, "Invalid device URL."
//  invalidResponse  kind InvalidResponse, "Invalid response from device."
//  decodingFailed   kind Decoding, "Could not read device response."
namespace LoomAPIClientError {

Error httpError(int status, QString message);
Error network(QString message);
Error timedOut();
Error cancelled();
Error invalidBaseURL();
Error invalidResponse();
Error decodingFailed();

// True for every failure of the connection itself (time-outs and cancellation included).
bool isNetwork(const Error &e);
bool isTimeout(const Error &e);
bool isCancelled(const Error &e);

} // namespace LoomAPIClientError
} // namespace loomcast
