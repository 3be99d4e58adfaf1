// bench_browser_download [MiB] [rounds]   (defaults 256 and 5)
// Serves a generated file of that size from a small server thread on a loopback address and
// downloads it into a file, in turns, with the adapter client's download to disk and with the
// curl program (`curl -s -o FILE URL`), `rounds` times each. Prints both throughputs (best and
// median), their ratio, the machine's load and this process's peak RSS (client and server).
// Exits non-zero when a download fails or has the wrong size, when our median is below 0.95 of
// curl's, or when the peak RSS reaches 100 MB.
#include "adapter_api/LoomAPIClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace loomcast;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr double goalRatio = 0.95;
constexpr double memoryLimitMB = 100.0;

double peakRssMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) * 1024.0 / 1e6; // ru_maxrss is in KiB
}

// Answers every request on its own thread with `size` bytes, one connection at a time, as fast
// as the socket takes them: the peer's speed is what is measured.
class FastServer
{
public:
    explicit FastServer(qint64 size) : m_size(size), m_chunk(std::size_t(MiB), 'x') {}
    ~FastServer()
    {
        m_stop = true;
        if (m_listener >= 0)
            ::shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }

    // Listens on port `port` of a free loopback address; its text, or empty.
    QString listen(quint16 port)
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const quint32 address = (127u << 24) | (QRandomGenerator::global()->bounded(1u, 250u) << 16) |
                                    (QRandomGenerator::global()->bounded(1u, 250u) << 8) |
                                    QRandomGenerator::global()->bounded(2u, 250u);
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(address);
            if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(fd, 8) == 0) {
                m_listener = fd;
                m_thread = std::thread([this] { run(); });
                return QHostAddress(address).toString();
            }
            ::close(fd);
        }
        return {};
    }

private:
    void run()
    {
        while (!m_stop) {
            const int c = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            serve(c);
            ::close(c);
        }
    }

    void serve(int c)
    {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, std::size_t(n));
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(m_size) +
            "\r\nConnection: close\r\n\r\n";
        if (::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) != ssize_t(reply.size()))
            return;
        qint64 sent = 0;
        while (sent < m_size) {
            const std::size_t want = std::size_t(std::min<qint64>(qint64(m_chunk.size()), m_size - sent));
            const ssize_t n = ::send(c, m_chunk.data(), want, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
        ::shutdown(c, SHUT_WR);
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
        }
    }

    qint64 m_size;
    std::vector<char> m_chunk;
    int m_listener = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

// Seconds for one download with our client, or a negative number when it failed.
double ours(LoomAPIClient &client, const QString &host, const QString &target, qint64 size)
{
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
    if (!*outcome) {
        std::fprintf(stderr, "our download failed: %s\n", qPrintable(outcome->error().message));
        return -1;
    }
    if (**outcome != size || QFileInfo(target).size() != size) {
        std::fprintf(stderr, "our download has the wrong size\n");
        return -1;
    }
    return seconds;
}

// Seconds for one download with the curl program, or a negative number when it failed.
double theirs(const QString &curl, const QString &host, const QString &target, qint64 size)
{
    const QString url = QStringLiteral("http://%1:%2/api/download?path=big.bin").arg(host).arg(LoomAPIClient::port);
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(curl, {QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                              QStringLiteral("-o"), target, url});
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (code != 0 || QFileInfo(target).size() != size) {
        std::fprintf(stderr, "curl failed (exit %d)\n", code);
        return -1;
    }
    return seconds;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2) : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    const qint64 size = mib * MiB;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        std::fprintf(stderr, "the curl program is missing\n");
        return 2;
    }

    FastServer server(size);
    const QString host = server.listen(LoomAPIClient::port);
    if (host.isEmpty()) {
        std::fprintf(stderr, "no free loopback address\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("download.bin"));
    LoomAPIClient client(QStringLiteral("linux-bench-download"));
    const double before = peakRssMB();

    std::printf("download to a file, %lld MiB, %d rounds each, in turns; load %s\n", static_cast<long long>(mib),
                rounds, qPrintable(loadAverage()));
    std::vector<double> usRates, curlRates;
    for (int i = 0; i < rounds; ++i) {
        // Alternate who goes first, so neither always meets a warmer page cache.
        for (const bool oursFirst : {i % 2 == 0, i % 2 != 0}) {
            QFile::remove(target);
            const double s = oursFirst ? ours(client, host, target, size) : theirs(curl, host, target, size);
            if (s <= 0)
                return 1;
            (oursFirst ? usRates : curlRates).push_back(double(mib) / s);
        }
        std::printf("  round %d: ours %.0f MiB/s, curl %.0f MiB/s\n", i + 1, usRates.back(), curlRates.back());
    }
    QFile::remove(target);
    const double peak = peakRssMB();
    const double ourMedian = median(usRates), curlMedian = median(curlRates);
    const double ourBest = *std::max_element(usRates.begin(), usRates.end());
    const double curlBest = *std::max_element(curlRates.begin(), curlRates.end());
    const double ratio = ourMedian / curlMedian;
    std::printf("ours: median %.0f MiB/s, best %.0f MiB/s\n", ourMedian, ourBest);
    std::printf("curl: median %.0f MiB/s, best %.0f MiB/s\n", curlMedian, curlBest);
    std::printf("ratio ours/curl: median %.2f (goal >= %.2f), best %.2f  %s\n", ratio, goalRatio, ourBest / curlBest,
                ratio >= goalRatio ? "PASS" : "FAIL");
    std::printf("peak RSS: %.1f MB before, %.1f MB after (client and server; goal < %.0f)  %s\n", before, peak,
                memoryLimitMB, peak < memoryLimitMB ? "PASS" : "FAIL");
    std::printf("load after: %s\n", qPrintable(loadAverage()));
    return ratio >= goalRatio && peak < memoryLimitMB ? 0 : 1;
}
