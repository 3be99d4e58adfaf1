/*
 * Plays an HTTP/1.1 server inside the test process, driven by socket signals. Bytes gather per
 * connection in m_connections until the announced Content-Length is met; the request is then
 * logged, announced by signal and matched by method and path to an answer, which goes out at once,
 * after a delay, or not at all. Long request bodies go to files in one temporary folder, and an
 * answer can be streamed from such a file. Scripts and handlers must be in place when the request
 * completes, since the answer is picked then, even for a delayed reply. There is no locking, so
 * calls belong on the adapter's own thread.
 */
#include "FakeAdapter.h"

#include "common/Async.h"

#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace loomcast::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    // A status without an entry above still gives a well-formed status line, such as "HTTP/1.1 429
    // Status".
    default:
        return "Status";
    }
}

// Finds the end of the head; -1 while incomplete.
qsizetype headEnd(const QByteArray &buffer)
{
    // The result counts the blank line itself: for "GET / HTTP/1.1\r\n\r\n" the match is at 14 and
    // the result is 18, the index of the first body byte.
    const qsizetype i = buffer.indexOf("\r\n\r\n");
    return i < 0 ? -1 : i + 4;
}

} // namespace

FakeResponse FakeResponse::endless(int status, QByteArray start)
{
    FakeResponse r;
    r.status = status;
    r.body = std::move(start);
    r.flow = Flow::Endless;
    return r;
}

FakeResponse FakeResponse::trickle(int status, QByteArray start, int everyMs)
{
    FakeResponse r;
    r.status = status;
    r.body = std::move(start);
    r.flow = Flow::Trickle;
    r.trickleMs = everyMs;
    return r;
}

// The range isn't checked against the file here; when the file turns out too short, writeSpooled
// aborts the connection partway through the body.
FakeResponse FakeResponse::spooled(std::shared_ptr<FakeSpool> spool, qint64 offset, qint64 size)
{
    FakeResponse r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    r.spool = std::move(spool);
    r.spoolOffset = offset;
    r.spoolSize = size;
    return r;
}

FakeResponse FakeResponse::json(const QJsonObject &object, int status)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

FakeResponse FakeResponse::text(int status, QByteArray body, QByteArray contentType)
{
    FakeResponse r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    r.body = std::move(body);
    return r;
}

FakeResponse FakeResponse::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

FakeResponse FakeResponse::dropped()
{
    FakeResponse r;
    r.drop = true;
    return r;
}

FakeResponse FakeResponse::never()
{
    FakeResponse r;
    r.silent = true;
    return r;
}

FakeResponse FakeResponse::redirect(int status, const QString &location)
{
    FakeResponse r = text(status, "moved");
    r.headers.append(qMakePair(QByteArray("Location"), location.toUtf8()));
    return r;
}

FakeAdapter::FakeAdapter(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    qRegisterMetaType<FakeRequest>();
    connect(m_server, &QTcpServer::newConnection, this, &FakeAdapter::onNewConnection);

    // Installed first, so that a later setHandler for the same method and path replaces the
    // default one.
    installDefaultHandlers();
}

FakeAdapter::~FakeAdapter()
{
    // The sockets are aborted while m_connections still exists, as their disconnected slots remove
    // entries from it.
    close();
}

bool FakeAdapter::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

bool FakeAdapter::listenOnFreeAddress()
{
    auto *rng = QRandomGenerator::global();
    for (int attempt = 0; attempt < 64; ++attempt) {
        // The upper bounds are exclusive: the second number is 1 to 254, the third 0 to 255 and
        // the last 2 to 254, so the lowest address possible is 127.1.0.2.
        const quint32 a =
            127u << 24 | rng->bounded(1u, 255u) << 16 | rng->bounded(0u, 256u) << 8 | rng->bounded(2u, 255u);
        // Listening fails when the address already has this port in use, so another one is drawn,
        // up to 64 times.
        if (m_server->listen(QHostAddress(a), 5303))
            return true;
    }
    return false;
}

QString FakeAdapter::host() const
{
    return m_server->serverAddress().toString();
}

QHostAddress FakeAdapter::address() const
{
    return m_server->serverAddress();
}

void FakeAdapter::close()
{
    m_server->close();
    // Iterates over a copy of the keys, because abort() emits disconnected and that slot removes
    // the socket from m_connections during the loop.
    const auto sockets = m_connections.keys();
    for (QTcpSocket *s : sockets) {
        s->abort();
        s->deleteLater();
    }
    m_connections.clear();
}

QString FakeAdapter::key(const QByteArray &method, const QString &path)
{
    // The method is upper-cased and the path is left as it is, so "get" and "GET" share an entry
    // while "/a" and "/A" don't.
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

void FakeAdapter::setHandler(const QByteArray &method, const QString &path, Handler handler)
{
    m_handlers.insert(key(method, path), std::move(handler));
}

void FakeAdapter::script(const QByteArray &method, const QString &path, FakeResponse response)
{
    m_scripts.insert(key(method, path), std::move(response));
}

void FakeAdapter::scriptOnce(const QByteArray &method, const QString &path, FakeResponse response)
{
    // Answers queue up in call order: two calls serve the next two matching requests, and the
    // third falls through to the persistent script or the handler.
    m_once[key(method, path)].push_back(std::move(response));
}

void FakeAdapter::clearScripts()
{
    m_scripts.clear();
    m_once.clear();
}

QList<FakeRequest> FakeAdapter::requestsTo(const QString &path) const
{
    QList<FakeRequest> out;
    for (const FakeRequest &r : m_requests) {
        if (r.path == path)
            out.append(r);
    }
    return out;
}

void FakeAdapter::onNewConnection()
{
    // One newConnection signal can stand for several waiting connections, hence the loop until
    // none is left.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            // Deferred, because this slot runs inside a signal of the very socket it deletes.
            socket->deleteLater();
        });
    }
}

QString FakeAdapter::spoolFolder()
{
    // Created at the first long body and then kept for the adapter's lifetime. An empty result
    // means the folder couldn't be made.
    if (!m_spoolDir)
        m_spoolDir = std::make_unique<QTemporaryDir>();
    return m_spoolDir->isValid() ? m_spoolDir->path() : QString();
}

void FakeAdapter::onReadyRead(QTcpSocket *socket)
{
    auto it = m_connections.find(socket);
    // One request per connection: bytes that arrive after it was answered are drained and dropped.
    if (it == m_connections.end() || it->handled) {
        socket->readAll();
        return;
    }
    Connection &c = *it;
    QByteArray incoming = socket->readAll();
    if (!c.headParsed) {
        c.buffer += incoming;
        const qsizetype end = headEnd(c.buffer);
        if (end < 0)
            return;
        FakeRequest &req = c.request;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() takes off below.
        const QList<QByteArray> lines = c.buffer.left(end - 4).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        req.method = requestLine.value(0);
        req.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Skips lines without a colon or with nothing before it.
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // A repeated header replaces the earlier one, so the last value counts.
            req.headers.insert(name, value);
            if (name == "content-length")
                c.contentLength = value.toLongLong();
        }
        req.raw = c.buffer.left(end);
        // Whatever came in the same read after the head is the start of the body and is counted
        // below.
        incoming = c.buffer.mid(end);
        c.buffer.clear();
        c.headParsed = true;
        // A client that sent this header may hold its body back until it sees the interim reply.
        if (req.header("Expect").toLower() == "100-continue")
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        // The choice rests on the announced length, before the body arrives. With the default
        // threshold of 4 MiB, a body of exactly 4194304 bytes stays in memory.
        if (c.contentLength > spoolThreshold) {
            const QString folder = spoolFolder();
            c.spool = std::make_shared<FakeSpool>(folder + QStringLiteral("/body-") +
                                                  QUuid::createUuid().toString(QUuid::WithoutBraces));
            if (folder.isEmpty() || !c.spool->file().open(QIODevice::WriteOnly)) {
                // abort() removes this connection's entry from m_connections, so `c` is gone and
                // must not be touched afterwards.
                socket->abort();
                return;
            }
        }
    }
    // Takes no more than is still due: with a length of 10, 6 received and 7 incoming, 4 bytes are
    // kept. A request without Content-Length has a length of 0 and completes with its head.
    const QByteArray part = incoming.left(c.contentLength - c.received);
    if (c.spool)
        c.spool->file().write(part);
    else
        c.buffer += part;
    c.received += part.size();
    if (c.received < c.contentLength)
        return;
    finishRequest(socket, c);
}

void FakeAdapter::finishRequest(QTcpSocket *socket, Connection &c)
{
    c.handled = true;
    // Moved into a local because a dropped answer aborts the socket inside respond(), which
    // removes `c` while the request is still in use.
    FakeRequest req = std::move(c.request);
    req.bodySize = c.received;
    if (c.spool) {
        // Closing flushes the buffered bytes, so a handler that reads the file by its path finds
        // the whole body.
        c.spool->file().close();
        req.bodySpooled = true;
    } else {
        req.body = std::move(c.buffer);
        req.raw += req.body;
    }
    const QUrl url(QString::fromLatin1(req.target));
    req.path = url.path(QUrl::FullyDecoded);
    // Kept encoded until QUrlQuery has split it: a "%26" inside a value, decoded too early, would
    // become an "&" and break the value in two.
    req.query = QUrlQuery(url.query(QUrl::FullyEncoded));
    m_requests.append(req);
    emit requestReceived(req);
    // Set just for the duration of respond(), where the handler runs. A handler that needs the
    // body later must keep its own copy of the shared pointer.
    m_currentSpool = std::move(c.spool);
    respond(socket, req);
    m_currentSpool.reset();
}

FakeResponse FakeAdapter::answerFor(const FakeRequest &request)
{
    const QString k = key(request.method, request.path);
    auto once = m_once.find(k);
    // A used-up queue stays in the hash, so finding the key doesn't mean an answer is left.
    if (once != m_once.end() && !once->empty()) {
        FakeResponse r = std::move(once->front());
        once->pop_front();
        return r;
    }
    // A persistent script hides the handler for the same key until clearScripts().
    if (auto s = m_scripts.constFind(k); s != m_scripts.constEnd())
        return *s;
    if (auto h = m_handlers.constFind(k); h != m_handlers.constEnd())
        return (*h)(request);
    return FakeResponse::error(404, QStringLiteral("Not found"));
}

namespace {

// Tells a test's manual clock that the client's exchange on `socket` waits on purpose (for the
// clock, or for nothing), until it goes or the client closes the connection.
class ClockHold : public QObject
{
public:
    // The key is built here, while the socket is still connected, since a closed socket no longer
    // reports its peer.
    explicit ClockHold(QTcpSocket *socket)
        : QObject(socket),
          m_stake(ManualTimeStake::Kind::Held,
                  [key = ManualTimeStake::connectionKey(socket->peerAddress().toString(), socket->peerPort(),
                                                        socket->localAddress().toString(), socket->localPort())] {
                      return key;
                  })
    {
        // Ends the hold as soon as the connection closes, ahead of the socket's deferred deletion.
        // The QPointer covers a hold that respond() has already deleted.
        connect(socket, &QAbstractSocket::disconnected, socket, [hold = QPointer<ClockHold>(this)] { delete hold; });
    }

private:
    ManualTimeStake m_stake;
};

} // namespace

void FakeAdapter::respond(QTcpSocket *socket, const FakeRequest &request)
{
    // Taken before any delay, so a one-shot script is used up when the request arrives. `silent`
    // is tested first and overrides `drop` and `delayMs`.
    const FakeResponse response = answerFor(request);
    if (response.silent) {
        new ClockHold(socket);
        return;
    }
    // The client may hang up during the delay and the socket be deleted; the answer is then
    // skipped.
    QPointer<QTcpSocket> guard(socket);
    auto send = [guard, response] {
        if (!guard)
            return;
        if (response.drop) {
            guard->abort();
            return;
        }
        if (response.spool) {
            writeSpooled(guard, response);
        } else if (response.flow != FakeResponse::Flow::Whole) {
            new ClockHold(guard); // an answer that never ends: it never comes to rest by itself
            writeFlow(guard, response);
        } else {
            writeResponse(guard, response);
        }
    };
    if (response.delayMs > 0 && ManualTime::current()) {
        // On a test's manual clock the answer waits for the clock, not for real time.
        auto *due = new OneShot;
        // Owned by the adapter, so that it doesn't outlive it if the clock never gets that far.
        due->setParent(this);
        QPointer<ClockHold> hold = new ClockHold(socket);
        connect(due, &OneShot::done, this, [due, send, hold] {
            due->deleteLater();
            // The hold ends before the answer is written, as from here on the exchange no longer
            // waits for the clock. An endless or trickling answer takes a new hold in send().
            delete hold.data();
            send();
        });
        ManualTime::current()->schedule(std::chrono::milliseconds(response.delayMs), due);
    } else if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, this, send);
    } else {
        send();
    }
}

void FakeAdapter::writeResponse(QTcpSocket *socket, const FakeResponse &response)
{
    // A cut body keeps its full Content-Length: 10 bytes with cutAfter 4 announce 10 and send 4,
    // so the client sees the connection end too early.
    const QByteArray body = response.cutAfter < 0 ? response.body : response.body.left(response.cutAfter);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.chunked)
        out += "Transfer-Encoding: chunked\r\n";
    else
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    // Chunk sizes are hexadecimal, so 26 bytes are headed "1a". An empty body writes no chunk
    // here, because a chunk of size zero would mark the end of the body.
    if (!response.chunked)
        out += body;
    else if (!body.isEmpty())
        out += QByteArray::number(body.size(), 16) + "\r\n" + body + "\r\n";
    if (response.chunked && response.cutAfter < 0)
        out += "0\r\n\r\n";
    socket->write(out);
    // Closes only after the queued bytes have been written, whereas abort() would discard them.
    socket->disconnectFromHost();
}

void FakeAdapter::writeFlow(QTcpSocket *socket, const FakeResponse &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // Only a trickle announces a length, and `body` counts towards it. An endless reply has none,
    // so the client must read until the connection closes.
    if (response.flow == FakeResponse::Flow::Trickle)
        out += "Content-Length: " + QByteArray::number(qint64(1) << 30) + "\r\n";
    out += "Connection: close\r\n\r\n" + response.body;
    socket->write(out);
    if (response.flow == FakeResponse::Flow::Endless) {
        // Refilled as the client reads, so the fake's own memory stays small.
        const auto pump = [socket] {
            static const QByteArray filler(256 * 1024, ' ');
            // Tops the queue up in steps of 256 KiB until it holds at least 1 MiB; the state test
            // stops the loop once the connection is closing.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024)
                socket->write(filler);
        };
        // With the socket as context, the connection goes when the socket does, so `pump` can't
        // run on a deleted one.
        connect(socket, &QTcpSocket::bytesWritten, socket, pump);
        pump();
        return;
    }
    auto *timer = new QTimer(socket);
    timer->setInterval(response.trickleMs);
    connect(timer, &QTimer::timeout, socket, [socket] {
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->write(" ", 1);
    });
    timer->start();
}

void FakeAdapter::writeSpooled(QTcpSocket *socket, const FakeResponse &response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.spoolSize) + "\r\nConnection: close\r\n\r\n";
    auto file = std::make_shared<QFile>(response.spool->path());
    // Checked before the head is sent, so a file that can't be read gives a connection closed
    // without any answer.
    if (!file->open(QIODevice::ReadOnly) || !file->seek(response.spoolOffset)) {
        socket->abort();
        return;
    }
    socket->write(out);
    // Refilled as the client reads, a few MiB ahead of it.
    struct Left
    {
        qint64 bytes;
        std::shared_ptr<FakeSpool> spool; // kept while its bytes are sent
    };
    // Shared, because connect() stores a copy of `pump` and both copies must count down the same
    // number.
    auto left = std::make_shared<Left>(Left{response.spoolSize, response.spool});
    const auto pump = [socket, file, left] {
        constexpr qint64 chunk = 1 << 20;
        while (left->bytes > 0 && socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * chunk) {
            const QByteArray bytes = file->read(std::min(chunk, left->bytes));
            // The file ended or failed before `spoolSize` bytes were read; aborting leaves the
            // client short of the announced length.
            if (bytes.isEmpty()) {
                socket->abort();
                return;
            }
            // For 2.5 MiB the reads are 1, 1 and 0.5 MiB, and the last one brings the count to 0
            // and starts the close.
            left->bytes -= bytes.size();
            socket->write(bytes);
            if (left->bytes == 0)
                socket->disconnectFromHost();
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, pump);
    pump();
}

} // namespace loomcast::test
