/*
 * Hands one text line to a listening program over a Unix socket and judges success by the reply.
 * deliverShare tries sendLine first, and only when that fails does it start the program and repeat
 * sendLine every 50 ms until one try succeeds, the process ends or the start limit passes. Each
 * try opens its own connection and closes it again, so no state carries over between tries.
 */
#include "HandOff.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace loomcast::HandOff {

namespace {

using namespace std::chrono_literals;

qint64 remainingMs(const QElapsedTimer &timer, std::chrono::milliseconds limit)
{
    // Never negative, because poll() would take a negative timeout as "wait forever".
    return std::max<qint64>(0, limit.count() - timer.elapsed());
}

// The process `pid` still runs (a zombie that nobody reaped yet counts as ended).
bool running(qint64 pid)
{
    // Signal 0 only probes; zero and negative pids would address process groups.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    // The state letter stands two places after the last ")", as the process name may hold brackets
    // itself: in "42 (a) b) Z" that ")" is at 8 and the Z at 10.
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

} // namespace

bool sendLine(const QString &socketPath, const QByteArray &line, std::chrono::milliseconds limit)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path is refused too, which keeps a zero byte behind the copied path.
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    auto done = [fd](bool ok) {
        ::close(fd);
        return ok;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
        return done(false);
    const QByteArray message = line + '\n';
    for (qsizetype sent = 0; sent < message.size();) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a fatal SIGPIPE.
        const ssize_t n = ::send(fd, message.constData() + sent, size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(false);
        sent += n;
    }
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 64) {
        pollfd p = {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(remainingMs(timer, limit)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return done(false);
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A closed connection ends the reading, yet an "ok" without its newline still counts.
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    return done(answer.startsWith("ok"));
}

QString findProgram(const QString &besideFolder)
{
    const QFileInfo beside(QDir(besideFolder).filePath(QStringLiteral("loomcast")));
    if (beside.isFile() && beside.isExecutable())
        return beside.absoluteFilePath();
    return QStandardPaths::findExecutable(QStringLiteral("loomcast"));
}

Outcome deliverShare(const QString &socketPath, const QString &program, std::chrono::milliseconds startLimit)
{
    const QByteArray line("open loomcast://share");
    if (sendLine(socketPath, line, 5s))
        return Outcome::Delivered;
    qint64 pid = 0;
    if (program.isEmpty() || !QProcess::startDetached(program, {}, QString(), &pid))
        return Outcome::Failed;
    QElapsedTimer timer;
    timer.start();
    // The new program listens once it has set itself up; until then nobody answers.
    while (timer.elapsed() < startLimit.count()) {
        if (sendLine(socketPath, line, 5s))
            return Outcome::Started;
        // Another process may be listening by now even though the started one ended, so one last
        // try decides.
        if (!running(pid))
            return sendLine(socketPath, line, 1s) ? Outcome::Started : Outcome::Failed;
        QThread::msleep(50);
    }
    return Outcome::Failed;
}

} // namespace loomcast::HandOff
