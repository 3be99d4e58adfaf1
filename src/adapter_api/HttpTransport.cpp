#include "HttpTransport.h"

#include "LoomAPIClientError.h"
#include "TransportErrorText.h"
#include "common/Async.h"
#include "common/Logging.h"
#include "common/SafeSave.h"
#include "common/VisibleName.h"

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loomcast {

namespace {

using Clock = std::chrono::steady_clock;

QString tr(const char *text)
{
    return QCoreApplication::translate("HttpTransport", text);
}

// Larger writes than the library's 64 KiB default: a big upload then costs a few hundred
// system calls instead of thousands.
constexpr long uploadBufferSize = 1 << 20;
// A large receive buffer for replies that go to a file: fewer, larger writes.
constexpr long fileReceiveBufferSize = 512 * 1024;
// The status line and headers of a reply together; no adapter sends more than a few hundred bytes.
constexpr size_t maxHeaderBytes = 256 * 1024;

// The response file could not be written, with the system's reason. The file is the caller's
// private working copy, so its name means nothing to the user and is not shown.
Error writeError(int code)
{
    if (code == 0)
        code = EIO;
    const QString text = tr("The file could not be downloaded: %1").arg(SafeSave::reason(code));
    return Error(Error::Domain::System, Error::Kind::Io, text, code);
}

struct CurlSlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

struct FileCloser
{
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Writes all of `size` bytes to `fd`; false with errno set when the system refused.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// One request in flight. Shared by the awaiting coroutine and the worker; the worker alone
// touches the curl handle, and `done` only once, as its last step.
struct Exchange
{
    HttpRequest request;
    QByteArray url;
    std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
    std::unique_ptr<std::FILE, FileCloser> bodyFile;
    curl_off_t fileSize = 0;
    curl_off_t sent = 0; // bytes of head, file and tail handed to the library so far
    bool fileEndedEarly = false;
    int responseFd = -1; // the response file, open for writing while the exchange runs
    // The status of the reply whose body is arriving, read once at its first byte.
    long bodyStatus = 0;
    size_t headerBytes = 0;
    bool errorBodyCut = false;
    bool headersTooLarge = false;
    // The body length the reply's head states, and whether two statements of it disagree: the
    // library believes one of them, and a body cut to the wrong one would pass as complete.
    std::optional<std::uint64_t> statedLength;
    bool headEnded = false;
    bool conflictingLengths = false;
    // Why the body sink stopped the transfer, when it did.
    std::optional<Error> sinkError;
    CURL *easy = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    std::atomic<bool> cancelRequested{false};
    // Set with `cancelRequested` when the limits ran out on the manual clock: the exchange then
    // ends as timed out.
    std::atomic<bool> timedOut{false};
    // While set, the idle and total limits run on the tests' manual clock (`ManualTime`), kept by
    // the awaiting side; otherwise the worker keeps them on the steady clock.
    std::atomic<bool> manualClock{false};
    Clock::time_point started;
    Clock::time_point lastProgress;
    // The manual clock's time at the last byte that moved (or at the start).
    std::atomic<std::chrono::milliseconds::rep> lastManualProgress{0};
    // The connection's name (ManualTimeStake::connectionKey), once it is made.
    std::mutex connectionMutex;
    QString connection;
    curl_off_t lastUp = -1;
    curl_off_t lastDown = -1;

    // The outcome, written by the worker before it fires `done`.
    Result<HttpReply> result = std::unexpected(Error());
    OneShot *done = nullptr; // lives in the awaiting coroutine, on the caller's thread

    ~Exchange()
    {
        if (easy)
            curl_easy_cleanup(easy);
        closeResponseFile();
    }

    // Closes the response file; false with errno set when the system reported a failure.
    bool closeResponseFile()
    {
        if (responseFd < 0)
            return true;
        const int fd = std::exchange(responseFd, -1);
        return ::close(fd) == 0;
    }
};

namespace {

// How an exchange the awaiting side ended ends: cancelled, or timed out on the manual clock.
Error endedByCaller(const Exchange &e)
{
    return e.timedOut.load() ? LoomAPIClientError::timedOut() : LoomAPIClientError::cancelled();
}

} // namespace

struct HttpTransport::Worker
{
    CURLM *multi = nullptr;
    std::thread thread;
    std::mutex mutex;
    std::deque<std::shared_ptr<Exchange>> incoming; // guarded by mutex
    bool stopping = false;                          // guarded by mutex
    std::vector<std::shared_ptr<Exchange>> active;  // worker thread only

    void wake() { curl_multi_wakeup(multi); }
    void run();
    void finish(std::shared_ptr<Exchange> e, Result<HttpReply> outcome);
    void finishWithCode(std::shared_ptr<Exchange> e, CURLcode code);
};

namespace {

size_t collectBody(char *data, size_t size, size_t count, void *user)
{
    auto *e = static_cast<Exchange *>(user);
    const size_t n = size * count;
    if (!e->result.has_value())
        return n;
    HttpReply &reply = *e->result;
    if (e->bodyStatus == 0)
        curl_easy_getinfo(e->easy, CURLINFO_RESPONSE_CODE, &e->bodyStatus);
    if (e->bodyStatus < 200 || e->bodyStatus > 299) {
        // Only the start of an error reply is of any use; the rest is not read.
        const qint64 room = std::max<qint64>(0, e->request.maxErrorBodyBytes - reply.body.size());
        if (qint64(n) > room) {
            reply.body.append(data, qsizetype(room));
            reply.bodyBytes = reply.body.size();
            e->errorBodyCut = true;
            return 0;
        }
        reply.body.append(data, qsizetype(n));
        reply.bodyBytes = reply.body.size();
        return n;
    }
    if (e->request.maxBodyBytes && reply.bodyBytes + qint64(n) > *e->request.maxBodyBytes) {
        e->sinkError = Error(Error::Domain::Transport, Error::Kind::Io, tr("The file is too large."),
                             LoomAPIClientError::bodyTooLarge);
        return 0;
    }
    reply.bodyBytes += qint64(n);
    if (e->responseFd >= 0) {
        if (!writeAll(e->responseFd, data, n)) {
            e->sinkError = writeError(errno);
            return 0;
        }
        return n;
    }
    reply.body.append(data, qsizetype(n));
    return n;
}

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Notes a Content-Length line of the reply's head (a field may list the value several times,
// comma-separated); false when it states another length than the head stated before.
bool agreesWithStatedLength(Exchange &e, std::string_view line)
{
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size() || !std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return a == char(std::tolower(static_cast<unsigned char>(b)));
        }))
        return true;
    std::string_view values = line.substr(name.size());
    while (!values.empty()) {
        const std::size_t comma = values.find(',');
        const std::string_view value = trimmed(values.substr(0, comma));
        values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
        std::uint64_t length = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (error != std::errc() || end != value.data() + value.size())
            continue; // not a length at all: the library refuses it itself
        if (e.statedLength && *e.statedLength != length)
            return false;
        e.statedLength = length;
    }
    return true;
}

// Counts the bytes of the status lines and headers; stops a reply whose head never ends, and one
// whose head states two different body lengths.
size_t countHeader(char *data, size_t size, size_t count, void *user)
{
    auto *e = static_cast<Exchange *>(user);
    const size_t n = size * count;
    e->headerBytes += n;
    if (e->headerBytes > maxHeaderBytes) {
        e->headersTooLarge = true;
        return 0;
    }
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) { // a new reply's head (after an interim reply such as 100)
        e->statedLength.reset();
        e->headEnded = false;
    } else if (trimmed(line).empty()) {
        e->headEnded = true; // what follows the body (a chunked reply's trailer) is no head
    } else if (!e->headEnded && !agreesWithStatedLength(*e, line)) {
        e->conflictingLengths = true;
        return 0;
    }
    return n;
}

// Copies up to `room` bytes of `piece` from `offset` on; the number copied.
size_t copyPiece(char *buffer, size_t room, const QByteArray &piece, curl_off_t offset)
{
    const size_t n = std::min<size_t>(room, size_t(piece.size() - offset));
    std::memcpy(buffer, piece.constData() + offset, n);
    return n;
}

// Hands out head, file and tail in turn.
size_t readBody(char *buffer, size_t size, size_t count, void *user)
{
    auto *e = static_cast<Exchange *>(user);
    const HttpRequest &r = e->request;
    const size_t room = size * count;
    const curl_off_t head = r.bodyHead.size();
    const curl_off_t fileEnd = head + e->fileSize;
    size_t n = 0;
    if (e->sent < head) {
        n = copyPiece(buffer, room, r.bodyHead, e->sent);
    } else if (e->sent < fileEnd) {
        const size_t want = std::min<size_t>(room, size_t(fileEnd - e->sent));
        n = std::fread(buffer, 1, want, e->bodyFile.get());
        if (n == 0) {
            e->fileEndedEarly = true;
            return CURL_READFUNC_ABORT;
        }
    } else if (e->sent < fileEnd + r.bodyTail.size()) {
        n = copyPiece(buffer, room, r.bodyTail, e->sent - fileEnd);
    }
    e->sent += curl_off_t(n);
    return n;
}

// Any byte moving either way keeps the exchange alive.
int noteProgress(void *user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up)
{
    auto *e = static_cast<Exchange *>(user);
    if (down != e->lastDown || up != e->lastUp) {
        e->lastDown = down;
        e->lastUp = up;
        e->lastProgress = Clock::now();
        if (e->manualClock.load())
            e->lastManualProgress = ManualTime::sharedNow().count();
    }
    return e->cancelRequested.load() ? 1 : 0;
}

#if LIBCURL_VERSION_NUM >= 0x075000
// The connection is made and the request about to go out: its addresses name it (ManualTimeStake).
int noteConnection(void *user, char *serverAddress, char *clientAddress, int serverPort, int clientPort)
{
    auto *e = static_cast<Exchange *>(user);
    const QString key = ManualTimeStake::connectionKey(QString::fromLatin1(clientAddress), clientPort,
                                                       QString::fromLatin1(serverAddress), serverPort);
    std::lock_guard lock(e->connectionMutex);
    e->connection = key;
    return CURL_PREREQFUNC_OK;
}
#endif

bool hasHeader(const QList<QByteArray> &headers, const QByteArray &name)
{
    const QByteArray prefix = name.toLower() + ':';
    return std::any_of(headers.begin(), headers.end(),
                       [&prefix](const QByteArray &h) { return h.toLower().startsWith(prefix); });
}

// Sets up the curl handle of `e`. False when the library refused (out of memory).
bool prepare(Exchange &e)
{
    e.easy = curl_easy_init();
    if (!e.easy)
        return false;
    CURL *c = e.easy;
    const HttpRequest &r = e.request;
    e.url = r.url.toString(QUrl::FullyEncoded).toUtf8();

    QList<QByteArray> lines = r.headers;
    // Switch off what the library would add by itself.
    lines.append("Expect:");
    if (!hasHeader(r.headers, "Accept"))
        lines.append("Accept:");
    if (!hasHeader(r.headers, "Content-Type"))
        lines.append("Content-Type:");
    curl_slist *list = nullptr;
    for (const QByteArray &line : std::as_const(lines)) {
        curl_slist *next = curl_slist_append(list, line.constData());
        if (!next) {
            curl_slist_free_all(list);
            return false;
        }
        list = next;
    }
    e.headers.reset(list);

    bool ok = curl_easy_setopt(c, CURLOPT_URL, e.url.constData()) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PROXY, "") == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // A request that went out on a kept connection which then turns out closed is sent again
    // by the library; a new connection for every request rules that out.
    ok &= curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_HTTPHEADER, list) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e.errorText) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PRIVATE, &e) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_WRITEDATA, &e) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, noteProgress) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_XFERINFODATA, &e) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075000
    // The connection's addresses, which the tests' manual clock matches with the server's end
    // (libcurl 7.80 and later; without them an exchange in flight never lets that clock move).
    ok &= curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, noteConnection) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_PREREQDATA, &e) == CURLE_OK;
#endif
    ok &= curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, countHeader) == CURLE_OK;
    ok &= curl_easy_setopt(c, CURLOPT_HEADERDATA, &e) == CURLE_OK;
    if (e.responseFd >= 0)
        ok &= curl_easy_setopt(c, CURLOPT_BUFFERSIZE, fileReceiveBufferSize) == CURLE_OK;
    if (r.minimumBytesPerSecond) {
        const auto window = std::chrono::ceil<std::chrono::seconds>(r.minimumRateWindow).count();
        ok &= curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, long(*r.minimumBytesPerSecond)) == CURLE_OK;
        ok &= curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(std::max<qint64>(1, window))) == CURLE_OK;
    }

    if (r.method == "GET") {
        ok &= curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    } else {
        if (r.method != "POST")
            ok &= curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.constData()) == CURLE_OK;
        if (e.bodyFile) {
            ok &= curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
            ok &= curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody) == CURLE_OK;
            ok &= curl_easy_setopt(c, CURLOPT_READDATA, &e) == CURLE_OK;
            const curl_off_t size = r.bodyHead.size() + e.fileSize + r.bodyTail.size();
            ok &= curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK;
            ok &= curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, uploadBufferSize) == CURLE_OK;
        } else if (r.body || r.method == "POST") {
            // The bytes stay in `e.request` for as long as the handle lives.
            const char *bytes = r.body ? r.body->constData() : "";
            const curl_off_t size = r.body ? curl_off_t(r.body->size()) : 0;
            ok &= curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, size) == CURLE_OK;
            ok &= curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes) == CURLE_OK;
        }
    }
    return ok;
}

} // namespace

void HttpTransport::Worker::finish(std::shared_ptr<Exchange> e, Result<HttpReply> outcome)
{
    curl_multi_remove_handle(multi, e->easy);
    curl_easy_cleanup(e->easy);
    e->easy = nullptr;
    e->bodyFile.reset();
    e->closeResponseFile();
    e->result = std::move(outcome);
    OneShot *done = e->done;
    // The last touch: once `done` fires, the awaiting side may let go of everything.
    QMetaObject::invokeMethod(done, &OneShot::fire, Qt::QueuedConnection);
    std::erase(active, e);
}

void HttpTransport::Worker::finishWithCode(std::shared_ptr<Exchange> e, CURLcode code)
{
    if (e->cancelRequested.load()) {
        finish(e, std::unexpected(endedByCaller(*e)));
        return;
    }
    if (e->sinkError) {
        finish(e, std::unexpected(*e->sinkError));
        return;
    }
    if (e->headersTooLarge) {
        finish(e, std::unexpected(LoomAPIClientError::invalidResponse()));
        return;
    }
    if (e->conflictingLengths) {
        qCInfo(lcApi) << "transfer failed: the reply states two different body lengths";
        finish(e, std::unexpected(
                      LoomAPIClientError::network(TransportErrorText::sentence(TransportErrorText::Kind::other))));
        return;
    }
    if (!e->closeResponseFile()) {
        finish(e, fail(writeError(errno)));
        return;
    }
    if (e->fileEndedEarly) {
        const QString text = tr("Could not read %1: %2").arg(e->request.bodyFile, tr("the file became shorter"));
        finish(e, fail(Error::Kind::Io, text));
        return;
    }
    if (e->errorBodyCut) {
        // An error reply read as far as it is of use: the status is what counts.
        HttpReply reply = std::move(*e->result);
        reply.status = int(e->bodyStatus);
        reply.bodyCut = true;
        finish(e, std::move(reply));
        return;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) {
        finish(e, std::unexpected(LoomAPIClientError::timedOut()));
        return;
    }
    if (code != CURLE_OK) {
        const QString detail =
            e->errorText[0] ? QString::fromUtf8(e->errorText) : QString::fromUtf8(curl_easy_strerror(code));
        int kind = LoomAPIClientError::otherNetworkFailure;
        if (code == CURLE_COULDNT_RESOLVE_HOST)
            kind = LoomAPIClientError::hostNotFound;
        else if (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR)
            kind = LoomAPIClientError::cannotConnect;
        qCInfo(lcApi).noquote() << "transfer failed:" << loggedText(detail); // may name the adapter's host
        finish(e, std::unexpected(LoomAPIClientError::network(TransportErrorText::forCurlCode(code), kind)));
        return;
    }
    long status = 0;
    curl_easy_getinfo(e->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) {
        finish(e, std::unexpected(LoomAPIClientError::invalidResponse()));
        return;
    }
    HttpReply reply = std::move(*e->result);
    reply.status = int(status);
    finish(e, std::move(reply));
}

void HttpTransport::Worker::run()
{
    for (;;) {
        std::deque<std::shared_ptr<Exchange>> added;
        bool stop = false;
        {
            std::lock_guard lock(mutex);
            added.swap(incoming);
            stop = stopping;
        }
        const auto now = Clock::now();
        for (auto &e : added) {
            e->started = now;
            e->lastProgress = now;
            e->result = HttpReply{};
            active.push_back(e);
            if (curl_multi_add_handle(multi, e->easy) != CURLM_OK)
                finish(e, std::unexpected(LoomAPIClientError::network(tr("Could not start the request."))));
        }
        if (stop) {
            while (!active.empty())
                finish(active.front(), std::unexpected(LoomAPIClientError::cancelled()));
            return;
        }

        // Cancellations, idle and total time-outs, checked on every turn.
        auto wait = std::chrono::milliseconds(60'000);
        for (const auto &e : std::vector(active)) {
            const auto turn = Clock::now();
            auto left = e->request.idleTimeout - (turn - e->lastProgress);
            if (e->request.totalTimeout)
                left = std::min(left, *e->request.totalTimeout - (turn - e->started));
            if (e->cancelRequested.load())
                finish(e, std::unexpected(endedByCaller(*e)));
            else if (e->manualClock.load())
                continue; // its limits fall due on the manual clock
            else if (left <= Clock::duration::zero())
                finish(e, std::unexpected(LoomAPIClientError::timedOut()));
            else
                wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
        }

        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Exchange *raw = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
            const CURLcode code = msg->data.result;
            auto it = std::find_if(active.begin(), active.end(), [raw](const auto &e) { return e.get() == raw; });
            if (it != active.end())
                finishWithCode(*it, code);
        }
        curl_multi_poll(multi, nullptr, 0, int(std::max<qint64>(1, wait.count())), nullptr);
    }
}

namespace {

// Under the tests' manual clock the idle and total limits of `e` fall due when the test moves that
// clock past them, however long the exchange takes in real time; the worker then ends it as
// timed out. Returns once the exchange is ending. When the manual clock goes meanwhile, the worker
// keeps the limits on the steady clock from then on.
QCoro::Task<> keepLimitsOnManualClock(std::shared_ptr<Exchange> e, std::chrono::milliseconds started, OneShot *done,
                                      std::weak_ptr<HttpTransport::Worker> worker)
{
    const auto wakeWorker = [&worker] {
        if (auto w = worker.lock())
            w->wake();
    };
    while (!done->fired) {
        ManualTime *clock = ManualTime::current();
        if (!clock) {
            e->manualClock = false;
            wakeWorker();
            co_return;
        }
        auto end = std::chrono::milliseconds(e->lastManualProgress.load()) + e->request.idleTimeout;
        if (e->request.totalTimeout)
            end = std::min(end, started + *e->request.totalTimeout);
        if (clock->now() >= end) {
            e->timedOut = true;
            e->cancelRequested = true;
            wakeWorker();
            co_return;
        }
        OneShot next;
        QObject::connect(done, &OneShot::done, &next, &OneShot::fire);
        clock->schedule(end - clock->now(), &next);
        co_await qCoro(&next, &OneShot::done);
    }
}

} // namespace

HttpTransport::HttpTransport() : m_worker(std::make_shared<Worker>())
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_worker->multi = curl_multi_init();
    if (!m_worker->multi)
        qFatal("libcurl could not make a transfer set");
    m_worker->thread = std::thread([w = m_worker.get()] { w->run(); });
}

HttpTransport::~HttpTransport()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->stopping = true;
    }
    m_worker->wake();
    m_worker->thread.join();
    curl_multi_cleanup(m_worker->multi);
    m_worker->multi = nullptr;
}

QCoro::Task<Result<HttpReply>> HttpTransport::perform(HttpRequest request, CancelToken token)
{
    if (token.isCancelled())
        co_return std::unexpected(LoomAPIClientError::cancelled());

    auto e = std::make_shared<Exchange>();
    e->request = std::move(request);
    if (!e->request.bodyFile.isEmpty()) {
        const QString path = e->request.bodyFile;
        e->bodyFile.reset(std::fopen(QFile::encodeName(path).constData(), "rb"));
        struct stat st
        {
        };
        if (!e->bodyFile || ::fstat(::fileno(e->bodyFile.get()), &st) != 0) {
            const int code = errno;
            const QString text = tr("Could not read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code)));
            co_return fail(Error(Error::Domain::System, Error::Kind::Io, text, code));
        }
        e->fileSize = st.st_size;
    }
    if (!e->request.responseFile.isEmpty()) {
        const QString path = e->request.responseFile;
        e->responseFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (e->responseFd < 0)
            co_return fail(writeError(errno));
    }
    if (!prepare(*e))
        co_return std::unexpected(LoomAPIClientError::network(tr("Could not prepare the request.")));

    OneShot done;
    e->done = &done;
    std::weak_ptr<Worker> worker = m_worker;
    if (CancelState *n = token.notifier()) {
        QObject::connect(n, &CancelState::cancelled, &done, [e, worker] {
            e->cancelRequested = true;
            if (auto w = worker.lock())
                w->wake();
        });
    }
    const ManualTime *manual = ManualTime::current();
    // Under the tests' manual clock the exchange takes no time on it: the clock waits for it.
    std::optional<ManualTimeStake> inFlight;
    if (manual) {
        // Once the caller ended it (a limit, a cancel), it is held no more: the clock waits for its end.
        inFlight.emplace(ManualTimeStake::Kind::Busy, [e] {
            std::lock_guard lock(e->connectionMutex);
            return e->cancelRequested.load() ? QString() : e->connection;
        });
        e->manualClock = true;
        e->lastManualProgress = manual->now().count();
    }
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->incoming.push_back(e);
    }
    m_worker->wake();
    if (manual)
        co_await keepLimitsOnManualClock(e, manual->now(), &done, worker);
    if (!done.fired)
        co_await qCoro(&done, &OneShot::done);
    co_return std::move(e->result);
}

} // namespace loomcast
