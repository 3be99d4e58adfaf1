#pragma once

#include "common/CancelToken.h"
#include "common/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace loomcast {

// What came back from one HTTP exchange, before the status is judged.
struct HttpReply
{
    int status = 0;
    QByteArray body;
    qint64 bodyBytes = 0; // bytes of the body received, in memory or in the response file
    // A reply outside 2xx whose body passed `HttpRequest::maxErrorBodyBytes`: `body` holds its
    // first bytes and the rest was never read.
    bool bodyCut = false;
};

// One request as it goes out.
struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    // "Name: value" lines. No other header goes out but Host and the body's length: the
    // library's own defaults (Accept, Expect, a form Content-Type) are switched off.
    QList<QByteArray> headers;
    // The body, when there is one: these bytes; or, when `bodyFile` is set, `bodyHead`, the
    // file's content and `bodyTail`, read in turn as they go out (the file's size is taken
    // when the request starts; a file that then ends early fails the request with `Io`).
    std::optional<QByteArray> body;
    QString bodyFile;
    QByteArray bodyHead;
    QByteArray bodyTail;
    // When set, the body of a 2xx reply goes into this file (made or truncated before the request
    // goes out) as it arrives, instead of memory; `HttpReply::body` then stays empty and
    // `HttpReply::bodyBytes` counts what was written. Other replies write nothing to it. A file
    // that cannot be written fails the request with `Io` (domain System, code errno).
    QString responseFile;
    // A 2xx reply body larger than this ends the exchange with an `Io` error ("The file is too
    // large.", domain Transport, code `LoomAPIClientError::bodyTooLarge`).
    std::optional<qint64> maxBodyBytes;
    // Of a reply outside 2xx only this much of the body is read; the exchange then ends with the
    // reply as it stands (`HttpReply::bodyCut`).
    qint64 maxErrorBodyBytes = 16 * 1024;
    // The exchange fails with `TimedOut` after this long without a byte moving either way.
    // While the tests' manual clock (`ManualTime`) is installed, this limit and `totalTimeout`
    // run on it: they fall due when the test moves the clock past them.
    std::chrono::milliseconds idleTimeout{10'000};
    // When set, the whole exchange fails with `TimedOut` once it has run this long.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // When set, the exchange fails with `TimedOut` once fewer than `bytesPerSecond` have moved
    // per second for `minimumRateWindow` on end (the library's low-speed limit, on real time
    // always; the window is counted in whole seconds, at least one).
    std::optional<qint64> minimumBytesPerSecond;
    std::chrono::milliseconds minimumRateWindow{60'000};
};

// Plain HTTP/1.1 to the adapters, on a worker thread of its own (libcurl). Each `perform`
// sends its request exactly once on a new connection: nothing is retried, no redirect is
// followed, no proxy is used. A reply counts only when it arrived complete; a body that ends
// early (length not reached, last chunk missing) is a `network` error like a dropped connection.
// `perform` resumes on the thread that called it.
class HttpTransport
{
public:
    HttpTransport();
    // Ends the transfers still running as cancelled; their callers resume later.
    ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    // The status and complete body of any HTTP answer, or a `Network`, `TimedOut`, `Cancelled`
    // error (or `Io` when the body file cannot be opened; nothing is sent then).
    QCoro::Task<Result<HttpReply>> perform(HttpRequest request, CancelToken token = {});

    struct Worker;

private:
    std::shared_ptr<Worker> m_worker;
};

} // namespace loomcast
