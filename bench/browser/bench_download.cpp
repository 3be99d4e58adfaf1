// bench_browser_download [MiB]   (default 1024)
// Streams a generated file of that size from a small server on a loopback address into a file
// with the adapter client's download to disk, and prints the throughput and this process's peak
// RSS (client and server together). Exits non-zero when the download fails, its size is wrong or
// the peak RSS reaches 100 MB.
#include "adapter_api/LoomAPIClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

using namespace loomcast;

namespace {

constexpr qint64 MiB = 1024 * 1024;

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0 / 1e6; // ru_maxrss is in KiB
}

// Answers every request with `size` bytes, written a chunk at a time as the socket drains.
class StreamingServer : public QTcpServer
{
public:
    explicit StreamingServer(qint64 size) : m_size(size), m_chunk(MiB, 'x')
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto *sent = new qint64(-1);
        connect(socket, &QObject::destroyed, [sent] { delete sent; });
        auto pump = [this, socket, sent] {
            while (*sent < m_size && socket->bytesToWrite() < 4 * MiB) {
                const qint64 n = std::min<qint64>(m_chunk.size(), m_size - *sent);
                socket->write(m_chunk.constData(), n);
                *sent += n;
            }
            if (*sent >= m_size && socket->bytesToWrite() == 0)
                socket->disconnectFromHost();
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, sent, pump, this] {
            if (*sent >= 0)
                return;
            if (!socket->peek(64 * 1024).contains("\r\n\r\n"))
                return;
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n");
            *sent = 0;
            pump();
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, [sent, pump] {
            if (*sent >= 0)
                pump();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    qint64 m_size;
    QByteArray m_chunk;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * MiB;
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    StreamingServer server(size);
    QString host;
    for (int attempt = 0; attempt < 50 && host.isEmpty(); ++attempt) {
        const quint32 address = (127u << 24) | (QRandomGenerator::global()->bounded(1u, 250u) << 16) |
                                (QRandomGenerator::global()->bounded(1u, 250u) << 8) |
                                QRandomGenerator::global()->bounded(2u, 250u);
        if (server.listen(QHostAddress(address), LoomAPIClient::port))
            host = QHostAddress(address).toString();
    }
    if (host.isEmpty()) {
        std::fprintf(stderr, "no free loopback address\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("download.bin"));
    LoomAPIClient client(QStringLiteral("linux-bench-download"));
    const double before = peakRssMB();

    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    std::optional<Result<qint64>> outcome;
    auto run = [](LoomAPIClient *c, QString h, QString t, std::optional<Result<qint64>> *out,
                  QEventLoop *l) -> QCoro::Task<> {
        auto downloading = c->downloadToFile(h, QStringLiteral("big.bin"), t);
        Result<qint64> r = co_await std::move(downloading);
        *out = std::move(r);
        l->quit();
    };
    auto task = run(&client, host, target, &outcome, &loop);
    if (!outcome)
        loop.exec();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double peak = peakRssMB();

    if (!*outcome) {
        std::fprintf(stderr, "download failed: %s\n", qPrintable(outcome->error().message));
        return 1;
    }
    const qint64 onDisk = QFileInfo(target).size();
    std::printf("download to disk: %lld MiB in %.2f s (%.0f MiB/s)\n", mib, seconds, double(mib) / seconds);
    std::printf("peak RSS: %.1f MB before, %.1f MB after (client and server)\n", before, peak);
    if (**outcome != size || onDisk != size) {
        std::fprintf(stderr, "size mismatch: %lld reported, %lld on disk, %lld expected\n",
                     static_cast<long long>(**outcome), static_cast<long long>(onDisk), static_cast<long long>(size));
        return 1;
    }
    return peak < 100.0 ? 0 : 1;
}
