/*
 * Starts a program with posix_spawn, collects what it prints through a pipe and waits for it to
 * end. The order is fixed: the parent drains the pipe to its end before it waits for the exit
 * status, because a child blocked on a full pipe would never exit. A failure to start is returned
 * as text, while a program that ran and failed is a normal outcome with its exit status.
 */
#include "ProgramRunner.h"

#include "HelperError.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace loomcast {

std::expected<ProgramOutcome, QString> runProgram(const QString &program, const QStringList &arguments)
{
    const QString startFailed = QStringLiteral("Could not start %1: ").arg(program);
    // Owns the bytes that argv points into. It must be complete before pointers are taken and must
    // outlive the spawn call.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    static char pathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    static char localeVariable[] = "LC_ALL=C";
    char *envp[] = {pathVariable, localeVariable, nullptr};

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the new program; the copies made by dup2 as 1 and
    // 2 do not inherit the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::unexpected(startFailed + errnoDescription(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno.
    const int spawnError = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    // The parent's write end is closed next: while it stays open, the read loop would never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        return std::unexpected(startFailed + errnoDescription(spawnError));
    }

    QByteArray output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            // Beyond 64 KiB the output is read but dropped, so a talkative program can still run
            // to its end. The last chunk kept may go past that mark.
            if (output.size() < 64 * 1024)
                output.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    ::close(pipeFds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ProgramOutcome outcome;
    // An exit with code 3 gives 3; a death by SIGKILL gives -1.
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(output);
    outcome.output = decoder.hasError() ? QString() : text.trimmed();
    return outcome;
}

} // namespace loomcast
