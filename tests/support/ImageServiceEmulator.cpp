/*
 * Plays a small HTTP server on the loopback interface for tests of a download client. Each
 * connection collects bytes until a whole request is there, records it, then answers with either
 * the scripted JSON reply or the container bytes. Delays, trickling, stalls and dropped
 * connections run on timers in the event loop, so the emulator never blocks the thread it shares
 * with a client. Call `listen` before asking for a URL, because the port is known only then.
 */
#include "ImageServiceEmulator.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace loomcast::test {

namespace {

QByteArray statusLine(int status)
{
    const char *reason = status == 200   ? "OK"
                         : status == 404 ? "Not Found"
                         : status == 429 ? "Too Many Requests"
                                         : "Status";
    // Ends only the status line; callers add the headers and the blank line. A code outside the
    // three gets a placeholder reason: 500 gives "HTTP/1.1 500 Status".
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
}

} // namespace

ImageServiceEmulator::ImageServiceEmulator(QObject *parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &ImageServiceEmulator::onConnection);
}

ImageServiceEmulator::~ImageServiceEmulator() = default;

bool ImageServiceEmulator::listen()
{
    // Port 0 lets the system pick a free one, so tests running side by side do not collide.
    return m_server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
}

QUrl ImageServiceEmulator::baseURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server->serverPort()));
}

QUrl ImageServiceEmulator::fileURL() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/files/loomcast.loom.image").arg(m_server->serverPort()));
}

QString ImageServiceEmulator::containerHash() const
{
    // Computed on each call, so it follows the container set last.
    return QString::fromLatin1(QCryptographicHash::hash(m_container, QCryptographicHash::Sha256).toHex());
}

QByteArray ImageServiceEmulator::okBody(const QString &hash, qint64 size) const
{
    // Only a null `hash` or a negative `size` falls back to the container's real value. A size of
    // 0 is sent as 0, which lets a test announce figures that do not match the served bytes.
    const QJsonObject body{
        {QStringLiteral("success"), true},
        {QStringLiteral("product"), QJsonObject{{QStringLiteral("product_key"), QStringLiteral("loomcast")},
                                                {QStringLiteral("name"), QStringLiteral("Loomcast")},
                                                {QStringLiteral("version"), QStringLiteral("1.2.3")}}},
        {QStringLiteral("file"),
         QJsonObject{{QStringLiteral("filename"), QStringLiteral("loomcast.loom.image")},
                     {QStringLiteral("file_size_bytes"), size >= 0 ? size : qint64(m_container.size())},
                     {QStringLiteral("file_hash_sha256"), hash.isNull() ? containerHash() : hash}}},
        {QStringLiteral("download"), QJsonObject{{QStringLiteral("url"), fileURL().toString()},
                                                 {QStringLiteral("expires_at_unix"), 1'900'000'000}}},
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

int ImageServiceEmulator::countRequests(const QString &pathPrefix) const
{
    int n = 0;
    for (const Request &r : m_requests)
        n += r.path.startsWith(pathPrefix) ? 1 : 0;
    return n;
}

void ImageServiceEmulator::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // Shared with the read handler below and kept between its calls, since a request may
        // arrive in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        ++m_accepted;
        ++m_open;
        connect(socket, &QTcpSocket::disconnected, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // Until the blank line that ends the headers has come, the handler returns and waits
            // for more data.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            // Splitting at the line feed leaves a carriage return on each line; the `trimmed`
            // calls remove it.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = QString::fromLatin1(first.value(1));
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // A missing header converts to 0, so a request without a body is complete at once.
            // With `end` at 100 and a length of 20, the request needs 124 bytes: headers, the
            // four-byte separator and the body.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length)
                return;
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            // Recorded before it is answered, so requests that end in a 404 are counted too.
            m_requests.append(request);
            handle(socket, request);
        });
    }
}

void ImageServiceEmulator::handle(QTcpSocket *socket, const Request &request)
{
    if (request.path.startsWith(QLatin1String("/files/"))) {
        serveFile(socket);
        return;
    }
    // Only the path decides; the method is recorded for the test to check but not compared here.
    const LinkReply reply = request.path == QLatin1String("/v1/image.php") ? m_link : LinkReply{404, "{}", 0};
    if (reply.trickleMs > 0) {
        constexpr qint64 announced = 512 * 1024;
        socket->write(statusLine(reply.status) + "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(announced) + "\r\nConnection: close\r\n\r\n");
        auto sent = std::make_shared<qint64>(0);
        // A child of the socket: the trickle lasts until the socket is deleted after the client
        // disconnects.
        auto *timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, sent, body = reply.body] {
            // For the body "{}" the ticks send "{", "}", then a blank each time.
            socket->write(*sent < body.size() ? body.mid(*sent, 1) : QByteArray(" "));
            ++*sent;
        });
        timer->start(reply.trickleMs);
        return;
    }
    // The client may hang up during the delay and the socket be deleted. The timer belongs to the
    // emulator, so it still fires and must check.
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(reply.delayMs, this, [guard, reply] {
        if (!guard)
            return;
        guard->write(statusLine(reply.status) + "Content-Type: application/json\r\nContent-Length: " +
                     QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
        // Closes only after the pending bytes are written, so the reply is not cut short.
        guard->disconnectFromHost();
    });
}

void ImageServiceEmulator::serveFile(QTcpSocket *socket)
{
    // A copy, so settings changed by the test during a transfer apply only to later requests.
    const FileServing serving = m_serving;
    if (serving.status != 200) {
        socket->write(statusLine(serving.status) + "Content-Length: 9\r\nConnection: close\r\n\r\nnot found");
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = statusLine(200) + "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    // Announces the whole container even when fewer bytes will follow, so a client can tell that a
    // dropped body is short. Without the header, the closing connection marks the end.
    if (serving.contentLength)
        head += "Content-Length: " + QByteArray::number(m_container.size()) + "\r\n";
    socket->write(head + "\r\n");
    // If both limits are set, `dropAfter` picks the number of bytes, but the connection then stays
    // open as for a stall. A limit beyond the container's size sends all of it.
    const QByteArray body = serving.dropAfter >= 0    ? m_container.left(serving.dropAfter)
                            : serving.stallAfter >= 0 ? m_container.left(serving.stallAfter)
                                                      : m_container;
    if (serving.stallAfter >= 0 && serving.chunkBytes <= 0) {
        socket->write(body); // and then nothing: the connection stays open
        return;
    }
    if (serving.chunkBytes <= 0) {
        socket->write(body);
        // `abort` discards what is still buffered, so `flush` first hands the system as much as it
        // will take.
        if (serving.dropAfter >= 0)
            socket->flush(), socket->abort();
        else
            socket->disconnectFromHost();
        return;
    }
    auto offset = std::make_shared<qint64>(0);
    auto *timer = new QTimer(socket);
    // A body of 10 bytes in chunks of 4 goes out as 4, 4 and 2: `mid` stops at the end, and the
    // offset of 12 ends the timer. An empty body finishes on the first tick.
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, serving] {
        socket->write(body.mid(*offset, serving.chunkBytes));
        *offset += serving.chunkBytes;
        if (*offset >= body.size()) {
            timer->stop();
            if (serving.stallAfter >= 0)
                return;
            if (serving.dropAfter >= 0)
                socket->flush(), socket->abort();
            else
                socket->disconnectFromHost();
        }
    });
    timer->start(serving.intervalMs);
}

} // namespace loomcast::test
