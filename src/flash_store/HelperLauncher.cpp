/*
 * Runs programs without blocking the event loop while they work, and starts the privileged helper
 * on a socketpair. runProgram() suspends its caller until the program ends or the limit passes.
 * startSession() returns a descriptor at once and reports the exit status later through
 * sessionProcessEnded(). The launcher's paths and session command come from its
 * HelperLauncherConfig.
 */
#include "HelperLauncher.h"

#include "HelperProtocol.h"
#include "common/Async.h"
#include "common/Logging.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

#ifndef LOOMCAST_HELPER_BUILD_PATH
#define LOOMCAST_HELPER_BUILD_PATH ""
#endif
#ifndef LOOMCAST_HELPER_BUILD_POLICY
#define LOOMCAST_HELPER_BUILD_POLICY ""
#endif

namespace loomcast {

QCoro::Task<ProcessOutcome> runProgram(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                       QProcessEnvironment environment)
{
    auto process = std::make_unique<QProcess>();
    OneShot ended;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(process.get(), &QProcess::finished, &ended, &OneShot::fire);
    // A program that fails to start never emits finished(), so this ends the wait early. Other
    // errors are ignored here: a crash still emits finished().
    QObject::connect(process.get(), &QProcess::errorOccurred, &ended, [&ended](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            ended.fire();
    });
    QObject::connect(&timer, &QTimer::timeout, &ended, [&ended, &timedOut] {
        timedOut = true;
        ended.fire();
    });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    timer.start(limit);
    process->start();
    // start() can fail before it returns. The signal has then already fired, and waiting for it
    // now would never end.
    if (!ended.fired)
        co_await qCoro(&ended, &OneShot::done);

    ProcessOutcome outcome;
    outcome.started = process->error() != QProcess::FailedToStart;
    outcome.timedOut = timedOut;
    // A timed-out run counts as started, keeps exit code -1 and drops its output. The short wait
    // reaps the killed child before its QProcess is destroyed.
    if (timedOut) {
        process->kill();
        process->waitForFinished(1000);
        co_return outcome;
    }
    if (outcome.started && process->exitStatus() == QProcess::NormalExit)
        outcome.exitCode = process->exitCode();
    outcome.output = process->readAllStandardOutput();
    co_return outcome;
}

HelperLauncherConfig HelperLauncherConfig::defaults()
{
    HelperLauncherConfig c;
    c.installedHelper = QString::fromLatin1(HelperProtocol::kInstalledPath);
    c.installedPolicy = QStringLiteral("/usr/share/polkit-1/actions/%1.policy")
                            .arg(QString::fromLatin1(HelperProtocol::kPolkitActionId));
    c.bundledHelper = QStringLiteral(LOOMCAST_HELPER_BUILD_PATH);
    c.bundledPolicy = QStringLiteral(LOOMCAST_HELPER_BUILD_POLICY);
    // A copy: changing pkexec in the config afterwards does not change what a session starts.
    c.sessionProgram = c.pkexec;
    // With this option pkexec does not fall back to its own text prompt when no authentication
    // agent is running.
    c.sessionArguments = {QStringLiteral("--disable-internal-agent"), c.installedHelper};
    return c;
}

HelperLauncher::HelperLauncher(HelperLauncherConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
}

bool HelperLauncher::isInstalled() const
{
    return QFileInfo(m_config.installedHelper).isFile() && QFileInfo(m_config.installedPolicy).isFile();
}

QList<QStringList> HelperLauncher::installCommands() const
{
    // Both files in one administrator step: a fixed script, the paths as its arguments.
    const QString script = QStringLiteral("set -e; "
                                          "/usr/bin/install -D -o root -g root -m 0755 \"$1\" \"$2\"; "
                                          "/usr/bin/install -D -o root -g root -m 0644 \"$3\" \"$4\"");
    // sh takes the first word after the script as $0, so the bundled helper is $1, its target $2,
    // the bundled policy $3 and its target $4. As arguments, paths with spaces or quotes are not
    // parsed as shell code.
    return {QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), script,
                        QStringLiteral("loomcast-helper-install"), m_config.bundledHelper, m_config.installedHelper,
                        m_config.bundledPolicy, m_config.installedPolicy}};
}

Result<int> HelperLauncher::startSession()
{
    int fds[2];
    // Close-on-exec keeps both original descriptors out of the started program. The dup2() copies
    // lose that flag, so only stdin and stdout stay connected there.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return fail(Error::Kind::Io, QStringLiteral("socketpair failed: %1").arg(errno));
    const int childEnd = fds[1];
    auto *process = new QProcess(this);
    process->setProgram(m_config.sessionProgram);
    process->setArguments(m_config.sessionArguments);
    process->setProcessEnvironment(m_config.sessionEnvironment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child after QProcess set up its channels: the socket becomes stdin/stdout.
    process->setChildProcessModifier([childEnd] {
        ::dup2(childEnd, STDIN_FILENO);
        ::dup2(childEnd, STDOUT_FILENO);
    });
    // Emitted only for a program that did start; a crash is reported as -1.
    QObject::connect(process, &QProcess::finished, this, [this, process](int code, QProcess::ExitStatus status) {
        qCInfo(lcFlashing) << "Helper session process ended with" << code;
        process->deleteLater();
        emit sessionProcessEnded(status == QProcess::NormalExit ? code : -1);
    });
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError e) {
        // No sessionProcessEnded() follows in this case. The caller already holds its descriptor
        // and notices the failure when the connection closes.
        if (e == QProcess::FailedToStart) {
            qCCritical(lcFlashing).noquote() << "Helper could not be started:" << process->errorString();
            process->deleteLater();
        }
    });
    // The child is forked inside this call and inherits childEnd, so the descriptor must stay open
    // until here.
    process->start();
    // Our copy of the child's end goes; the helper (or its absence) then decides when the
    // connection closes.
    ::close(childEnd);
    return fds[0];
}

} // namespace loomcast
