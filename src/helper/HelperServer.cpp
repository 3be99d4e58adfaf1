/*
 * Serves one client over a socket: it cuts the incoming bytes into lines, passes them to the
 * service and sends the service's messages back, one JSON object per line. Sending is serialised
 * by a lock that all replies share. When reading ends, the function waits for running jobs before
 * it returns. The environment given to the service is put together here from the caller's user id
 * and the test configuration.
 */
#include "HelperServer.h"

#include "FlashChecks.h"
#include "HelperConfig.h"
#include "HelperLog.h"
#include "HelperProtocol.h"
#include "LoomcastHelperService.h"

#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace loomcast::HelperServer {

namespace {

// Loops because send may take only part of the line. MSG_NOSIGNAL turns a closed connection into
// an error instead of a SIGPIPE that would end the process.
void sendLine(int fd, QByteArray line)
{
    line.append('\n');
    qsizetype offset = 0;
    while (offset < line.size()) {
        const ssize_t n = ::send(fd, line.constData() + offset, size_t(line.size() - offset), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client is gone; its messages are lost
        offset += n;
    }
}

} // namespace

void serveConnection(int fd, const FlashEnvironment &environment)
{
    // Declared before the service, whose callback refers to it, so it is destroyed after the
    // service.
    std::mutex sendLock;
    LoomcastHelperService service(environment, [fd, &sendLock](const QJsonObject &message) {
        const QByteArray line = HelperProtocol::encode(message);
        // Held for the whole line, so that messages from different threads cannot mix.
        std::lock_guard guard(sendLock);
        sendLine(fd, line);
    });

    QByteArray pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, n);
        qsizetype newline;
        // One read can bring several lines or part of one; an unfinished rest stays for the next
        // read.
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline);
            pending.remove(0, newline + 1);
            if (!line.trimmed().isEmpty())
                service.handleLine(line);
        }
        // Only an unfinished line is left here, so this bounds the memory a client can claim.
        if (pending.size() > HelperProtocol::kMaxLineBytes) {
            qCCritical(lcHelperCaller) << "Closing the connection: request line too long";
            break;
        }
    }
    ::shutdown(fd, SHUT_RD);
    // Only the reading side was shut down, so jobs can still send progress and their result. The
    // callback uses the lock and descriptor above, so returning must wait.
    service.waitForJobs();
}

FlashEnvironment productionEnvironment(uid_t callerUid)
{
    FlashEnvironment environment;
    environment.callerUid = callerUid;
    const HelperConfig config = HelperConfig::load(QString::fromLatin1(HelperProtocol::kTestConfigPath));
    environment.allowLoopDevices = config.allowLoopDevices;
    // A configured folder serves as both the resolved and the named form; otherwise each is
    // derived from the caller's user id.
    environment.stagingDirectory =
        config.stagingDirectory.isEmpty() ? FlashChecks::stagingDirectoryForUid(callerUid) : config.stagingDirectory;
    environment.stagingFolderAsNamed =
        config.stagingDirectory.isEmpty() ? HelperProtocol::stagingFolderForUid(callerUid) : config.stagingDirectory;
    return environment;
}

} // namespace loomcast::HelperServer
