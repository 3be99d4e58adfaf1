/*
 * Installs a helper program through pkexec, checks which version answers, and runs one write
 * session at a time with it over a local socket. ensureHelperReady installs or replaces the helper
 * until the expected version responds. flashGzSession then sends one request line and waits, while
 * readLines and handleMessage turn the helper's lines into status, progress and an end. Sessions
 * end in finishSession, which stores the result and wakes the waiting coroutine. An installation
 * through the connection and a write session share the busy flag, so neither starts while the
 * other runs.
 */
#include "HelperConnection.h"

#include "HelperProtocol.h"
#include "common/Logging.h"
#include "common/Timings.h"
#include "common/VisibleName.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

namespace loomcast {

namespace {

// pkexec's exit codes when the administrator approval was refused or dismissed.
bool isDeclined(int exitCode)
{
    return exitCode == 126 || exitCode == 127;
}

} // namespace

// State of one write session, shared by the connection and the coroutine waiting in
// flashGzSession, so the result can still be read after finishSession has reset m_session. Once
// finished is set, an empty error means success. disconnected marks a closed socket whose cause is
// still awaited.
struct HelperConnection::Session
{
    QLocalSocket *socket = nullptr;
    OneShot done;
    std::optional<Error> error;
    bool finished = false;
    bool disconnected = false;
};

// A null launcher is replaced by one with the default configuration, which this object owns as its
// child.
HelperConnection::HelperConnection(HelperLauncher *launcher, QObject *parent)
    : QObject(parent), m_launcher(launcher ? launcher : new HelperLauncher(HelperLauncherConfig::defaults(), this))
{
    checkHelperInstalled();
    connect(m_launcher, &HelperLauncher::sessionProcessEnded, this, &HelperConnection::sessionProcessEnded);
}

// The program's exit and the socket's close can arrive in either order. After a close, any exit
// ends the session at once. When the exit comes first, only a declined approval ends it here;
// otherwise the close that follows does, so lines still in the socket are read first.
void HelperConnection::sessionProcessEnded(int exitCode)
{
    if (!m_session || m_session->finished)
        return;
    // pkexec ends with 126/127 when the password prompt was dismissed or approval refused.
    if (isDeclined(exitCode)) {
        finishSession(approvalNotGiven());
        return;
    }
    if (m_session->disconnected)
        finishSession(interrupted());
}

Error HelperConnection::interrupted()
{
    return Error(Error::Domain::Helper, Error::Kind::Network,
                 tr("Connection to helper interrupted. Please try again."));
}

// Ends a running session as cancelled so that the coroutine waiting on it is woken. After its wait
// that coroutine touches only its own session pointer, not this object.
HelperConnection::~HelperConnection()
{
    if (m_session && !m_session->finished)
        finishSession(Error(Error::Domain::Helper, Error::Kind::Cancelled, tr("Cancelled.")));
}

// Created on the first call as a child of the application object, so call it only while that
// object exists.
HelperConnection &HelperConnection::shared()
{
    static HelperConnection *connection = new HelperConnection(nullptr, QCoreApplication::instance());
    return *connection;
}

QString HelperConnection::expectedHelperVersion()
{
    return QString::fromLatin1(HelperProtocol::kHelperVersion);
}

Error HelperConnection::installFailed(const QString &detail)
{
    return Error(Error::Domain::Helper, Error::Kind::Generic,
                 tr("Helper installation failed. Please try again.") + QLatin1Char('\n') + QLatin1Char('(') + detail +
                     QLatin1Char(')'));
}

Error HelperConnection::notInstalled()
{
    return Error(Error::Domain::Helper, Error::Kind::Generic, tr("Helper is not installed."));
}

Error HelperConnection::approvalNotGiven()
{
    return Error(Error::Domain::Helper, Error::Kind::Generic, tr("Administrator approval was not given."));
}

Error HelperConnection::notResponding()
{
    return Error(Error::Domain::Helper, Error::Kind::Generic, tr("Helper not responding. Please try again."));
}

Error HelperConnection::timeout()
{
    return Error(Error::Domain::Helper, Error::Kind::TimedOut, tr("Helper did not respond in time. Please try again."));
}

void HelperConnection::setBusy(bool busy)
{
    if (m_isBusy == busy)
        return;
    m_isBusy = busy;
    emit isBusyChanged();
}

void HelperConnection::setStatus(const QString &status)
{
    m_lastStatus = status;
    emit lastStatusChanged();
}

void HelperConnection::setProgress(double value)
{
    m_progressValue = value;
    emit progressValueChanged(value);
}

// Asks the launcher afresh and signals only a change, so it can be called as often as needed.
void HelperConnection::checkHelperInstalled()
{
    const bool installed = m_launcher && m_launcher->isInstalled();
    if (installed == m_isHelperInstalled)
        return;
    m_isHelperInstalled = installed;
    emit isHelperInstalledChanged();
}

// Returns false, not an error, when an installation or a write session already holds the
// connection. A caller must therefore check the value as well as the error.
QCoro::Task<Result<bool>> HelperConnection::installHelper()
{
    if (m_isBusy)
        co_return false;
    QPointer<HelperConnection> self(this);
    setBusy(true);
    m_lastError.reset();
    setStatus(tr("Installing helper…"));
    QCoro::Task<std::optional<Error>> install =
        runInstallCommands(m_launcher->config().pkexec, m_launcher->installCommands());
    // The commands run on their own copies of the arguments, so the installation goes on when the
    // connection is deleted meanwhile. After this wait, members may be reached only through self.
    const std::optional<Error> error = co_await std::move(install);
    if (self) // what the connection shows: its installed flag, status and busy state
        self->endInstall(error);
    if (error)
        co_return fail(*error);
    co_return true;
}

// Runs the commands in order and stops at the first that fails: if the second of three exits with
// 1, the third is not run and the error says "exit status 1". An empty list counts as success.
QCoro::Task<std::optional<Error>> HelperConnection::runInstallCommands(QString pkexec, QList<QStringList> commands)
{
    for (const QStringList &command : commands) {
        // Without a desktop agent to ask for approval, pkexec would otherwise prompt on the
        // terminal; with this option it fails instead.
        QStringList arguments{QStringLiteral("--disable-internal-agent")};
        arguments += command;
        QCoro::Task<ProcessOutcome> run = runProgram(pkexec, arguments, Timings::scaled(installTimeout));
        ProcessOutcome outcome = co_await std::move(run);
        if (!outcome.started || outcome.timedOut)
            co_return installFailed(outcome.timedOut ? QStringLiteral("pkexec did not finish")
                                                     : QStringLiteral("pkexec could not be started"));
        if (isDeclined(outcome.exitCode))
            co_return approvalNotGiven();
        if (outcome.exitCode != 0)
            co_return installFailed(QStringLiteral("exit status %1").arg(outcome.exitCode));
    }
    co_return std::nullopt;
}

void HelperConnection::endInstall(const std::optional<Error> &error)
{
    // Asked again even after a failure, since earlier commands of the list may already have
    // changed what is installed.
    checkHelperInstalled();
    if (error) {
        qCCritical(lcFlashing).noquote() << "Helper installation failed:" << loggedText(error->message);
        m_lastError = error->message;
        setStatus(tr("Install failed."));
    } else {
        qCInfo(lcFlashing) << "Helper installed";
        setStatus(tr("Helper installed."));
    }
    // Released last, so whoever reacts to the busy signal already finds the final status and
    // installed flag.
    setBusy(false);
}

QCoro::Task<Result<QString>> HelperConnection::pingAsync(std::chrono::milliseconds limit)
{
    return pingProgram(m_launcher->config().installedHelper, limit);
}

// A ping is a run of the program with --version. It counts as answered only with exit code 0 and
// text that is not blank; the text is returned trimmed, and comparing it with the expected version
// is left to the caller.
QCoro::Task<Result<QString>> HelperConnection::pingProgram(QString program, std::chrono::milliseconds limit)
{
    const QStringList arguments{QStringLiteral("--version")};
    QCoro::Task<ProcessOutcome> ping = runProgram(program, arguments, limit);
    ProcessOutcome outcome = co_await std::move(ping);
    if (outcome.timedOut)
        co_return fail(timeout());
    if (!outcome.started || outcome.exitCode != 0)
        co_return fail(notResponding());
    const QString version = QString::fromUtf8(outcome.output).trimmed();
    if (version.isEmpty())
        co_return fail(notResponding());
    co_return version;
}

QCoro::Task<Result<QString>> HelperConnection::waitUntilResponding(std::chrono::milliseconds limit)
{
    return pingUntilAnswered(m_launcher->config().installedHelper, limit);
}

// Pings at least once, even with a limit of zero, because the limit is looked at only after a
// failed ping. A ping or pause under way is not cut short, so the whole wait can run past the
// limit. The error returned is that of the last ping.
QCoro::Task<Result<QString>> HelperConnection::pingUntilAnswered(QString program, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    std::chrono::milliseconds pause = firstPause;
    for (;;) {
        QCoro::Task<Result<QString>> ping = pingProgram(program, Timings::scaled(pingTimeout));
        Result<QString> version = co_await std::move(ping);
        if (version)
            co_return version;
        if (elapsed.elapsed() >= limit.count())
            co_return version;
        co_await sleepFor(Timings::scaled(pause));
        // The pause grows by one step a round and levels off one step above the ceiling. With a
        // first pause and step of 100 ms and a ceiling of 300 ms, for example, the pauses would be
        // 100, 200, 300, 400, 400.
        pause = std::min(pause, pauseCeiling) + pauseStep;
    }
}

// Installs through the connection, which holds the installation against a write session and
// shows it, or through the launcher alone once the connection is gone.
QCoro::Task<Result<bool>> HelperConnection::installThrough(QPointer<HelperConnection> connection,
                                                           QPointer<HelperLauncher> launcher)
{
    if (connection) {
        QCoro::Task<Result<bool>> install = connection->installHelper();
        Result<bool> installed = co_await std::move(install);
        co_return installed;
    }
    if (!launcher)
        co_return fail(notInstalled());
    QCoro::Task<std::optional<Error>> install =
        runInstallCommands(launcher->config().pkexec, launcher->installCommands());
    const std::optional<Error> error = co_await std::move(install);
    if (error)
        co_return fail(*error);
    co_return true;
}

// Installs when needed, then pings; a helper of another version is replaced once. Works from the
// launcher it started with; the connection only shows what happens.
QCoro::Task<VoidResult> HelperConnection::ensureHelperReady(std::chrono::milliseconds limit)
{
    QPointer<HelperConnection> self(this);
    const QPointer<HelperLauncher> launcher = m_launcher;
    const QString program = launcher->config().installedHelper;
    // Asks the launcher directly because the connection may be gone after any wait; the
    // connection's flag is refreshed only while it exists. The references are to locals of this
    // coroutine, which live as long as the lambda.
    const auto installedNow = [&self, &launcher] {
        if (self)
            self->checkHelperInstalled();
        return launcher && launcher->isInstalled();
    };
    if (!installedNow()) {
        // Nothing has been awaited yet, so this object still exists here. Past the first wait,
        // only self, launcher and the local copies may be used.
        QCoro::Task<Result<bool>> install = installHelper();
        Result<bool> installed = co_await std::move(install);
        if (!installed)
            co_return fail(installed.error());
        if (!installedNow())
            co_return fail(notInstalled());
    }
    QCoro::Task<Result<QString>> wait = pingUntilAnswered(program, limit);
    Result<QString> version = co_await std::move(wait);
    if (!version)
        co_return fail(version.error());
    if (*version == expectedHelperVersion())
        co_return {};

    // An outdated (or newer) helper is replaced; it is never used.
    qCInfo(lcFlashing).noquote() << QStringLiteral("Helper version mismatch: installed=%1, expected=%2. Re-installing…")
                                        .arg(*version, expectedHelperVersion());
    QCoro::Task<Result<bool>> reinstall = installThrough(self, launcher);
    Result<bool> reinstalled = co_await std::move(reinstall);
    const bool installed = installedNow();
    if (!reinstalled)
        co_return fail(reinstalled.error());
    // A false value means the connection was busy and nothing was installed, so the mismatched
    // helper is still there and must not pass as ready.
    if (!*reinstalled || !installed)
        co_return fail(notInstalled());
    QCoro::Task<Result<QString>> again = pingUntilAnswered(program, limit);
    Result<QString> answered = co_await std::move(again);
    if (!answered)
        co_return fail(answered.error());
    // There is no third try: if the replacement still answers with another version, this ends in
    // an error instead of installing over and over.
    if (*answered != expectedHelperVersion())
        co_return fail(notInstalled());
    co_return {};
}

// Runs one session from the request to its end. Failures while starting also go through
// finishSession, so the status, last error and busy flag are settled the same way as for a session
// that ran.
QCoro::Task<VoidResult> HelperConnection::flashGzSession(QString sourceGz, QString targetDisk,
                                                         qint64 expectedImageBytes)
{
    if (m_isBusy)
        co_return fail(
            Error(Error::Domain::Helper, Error::Kind::Generic, tr("A write operation is already in progress.")));
    setBusy(true);
    m_lastError.reset();
    m_lastProgressAtFinish.reset();
    // Cleared for each session, so that a failure before the helper reaches the card is not
    // reported as a changed card.
    m_sessionChangedCard = false;
    setStatus(tr("Starting flash…"));
    setProgress(0);

    // This copy keeps the session alive after finishSession resets m_session, and also when the
    // connection is deleted during the wait.
    auto session = std::make_shared<Session>();
    m_session = session;
    Result<int> fd = m_launcher->startSession();
    if (!fd) {
        finishSession(
            Error(Error::Domain::Helper, Error::Kind::Network, tr("Helper not responding. Please try again.")));
    } else {
        session->socket = new QLocalSocket(this);
        // The descriptor belongs to this method until the socket takes it over, so it has to be
        // closed here when the socket refuses it.
        if (!session->socket->setSocketDescriptor(*fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(*fd);
            finishSession(
                Error(Error::Domain::Helper, Error::Kind::Network, tr("Helper not responding. Please try again.")));
        } else {
            QLocalSocket *socket = session->socket;
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (m_session && m_session->socket == socket)
                    readLines();
            });
            connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
                if (m_session && m_session->socket == socket && !m_session->finished) {
                    // Lines that came before the close may still be buffered. A finish line among
                    // them must decide the result; otherwise a completed write would be reported
                    // as interrupted.
                    readLines();
                    if (!m_session || m_session->finished)
                        return;
                    // The program's exit status may say why (approval not given); it follows the
                    // closed connection closely, or not at all when no program was started here.
                    m_session->disconnected = true;
                    // A weak pointer lets an ended session go while the timer runs, and the
                    // comparison with m_session keeps the timer from ending a newer session.
                    const std::weak_ptr<Session> weak = m_session;
                    QTimer::singleShot(Timings::scaled(exitStatusGrace), this, [this, weak] {
                        const std::shared_ptr<Session> session = weak.lock();
                        if (session && session == m_session && !session->finished)
                            finishSession(interrupted());
                    });
                }
            });
            HelperProtocol::FlashRequest request{sourceGz, targetDisk, expectedImageBytes};
            // The newline ends the request; both directions exchange one message a line.
            socket->write(HelperProtocol::encode(HelperProtocol::flashRequest(request)) + '\n');
            socket->flush();
        }
    }
    // A session that failed to start has already fired its signal. Waiting for it now would never
    // return.
    if (!session->finished)
        co_await qCoro(&session->done, &OneShot::done);
    if (session->error)
        co_return fail(*session->error);
    co_return {};
}

// Handles each complete line and leaves an unfinished one in the socket for the next call. The
// loop tests m_session again on each pass because handleMessage can end the session. The length
// limit is applied to what remains after the complete lines, so many short lines arriving together
// do not trip it.
void HelperConnection::readLines()
{
    // A finished session drops the socket, so lines after the end are never read.
    while (m_session && m_session->socket && m_session->socket->canReadLine()) {
        const QByteArray line = m_session->socket->readLine().trimmed();
        if (!line.isEmpty())
            handleMessage(line);
    }
    // A peer that never ends its line is not the helper.
    if (m_session && m_session->socket && m_session->socket->bytesAvailable() > HelperProtocol::kMaxLineBytes) {
        qCCritical(lcFlashing) << "Helper sent a line longer than the protocol allows";
        m_sessionChangedCard = true; // what the helper did is unknown
        finishSession(Error(Error::Domain::Helper, Error::Kind::Network,
                            tr("Connection to helper lost. The write process was interrupted.")));
    }
}

// Acts on progress and finish messages and ignores the rest. A line that is not a JSON object
// yields an empty method name and is dropped the same way.
void HelperConnection::handleMessage(const QByteArray &line)
{
    const QJsonObject message = QJsonDocument::fromJson(line).object();
    const QString method = message.value(QStringLiteral("method")).toString();
    if (method == QLatin1String(HelperProtocol::kMethodProgress)) {
        m_lastStatus = message.value(QStringLiteral("message")).toString();
        emit lastStatusChanged();
        // A missing or non-numeric fraction reads as 0.
        const double fraction = message.value(QStringLiteral("fraction")).toDouble();
        // Later fractions count the write alone and start again near 0: the mark stays.
        if (fraction >= writeStartFraction)
            m_sessionChangedCard = true;
        setProgress(fraction);
        return;
    }
    if (method != QLatin1String(HelperProtocol::kMethodFinish))
        return;
    const QJsonValue value = message.value(QStringLiteral("error"));
    // A missing error field and one that is not a string both become an empty optional;
    // readFinishString decides what that means.
    const std::optional<QString> finish = value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
    const HelperProtocol::FinishReading reading = HelperProtocol::readFinishString(finish);
    switch (reading.outcome) {
    case HelperProtocol::FinishReading::Outcome::Success:
        finishSession(std::nullopt);
        break;
    case HelperProtocol::FinishReading::Outcome::Cancelled:
        finishSession(Error(Error::Domain::Helper, Error::Kind::Cancelled, tr("Cancelled.")));
        break;
    case HelperProtocol::FinishReading::Outcome::Failed:
        qCCritical(lcFlashing).noquote() << "Helper error:" << loggedText(*finish);
        finishSession(Error(Error::Domain::Helper, Error::Kind::Generic, reading.userMessage));
        break;
    }
}

// Only asks the helper to stop. The session stays open until the helper sends its finish line or
// the connection closes, so the busy flag remains set for now. During an installation there is no
// session and the call does nothing.
void HelperConnection::cancelFlashSession()
{
    if (!m_isBusy || !m_session || m_session->finished || !m_session->socket)
        return;
    setStatus(tr("Cancelling…"));
    QLocalSocket *socket = m_session->socket;
    const QByteArray line = HelperProtocol::encode(HelperProtocol::cancelRequest()) + '\n';
    // A request written only in part could not be understood by the helper, so it counts as a lost
    // connection.
    if (socket->state() != QLocalSocket::ConnectedState || socket->write(line) != line.size()) {
        qCCritical(lcFlashing) << "cancelFlashSession: helper connection unusable, forcing local finish";
        m_sessionChangedCard = true; // the helper's last lines are not read: what it did is unknown
        finishSession(Error(Error::Domain::Helper, Error::Kind::Network,
                            tr("Connection to helper lost. The write process was interrupted.")));
        return;
    }
    socket->flush();
}

// Ends the session once: the first result stands, and later calls find no session or a finished
// one and return. The finished mark is set before any signal goes out, so a slot that calls back
// in here changes nothing.
void HelperConnection::finishSession(std::optional<Error> error)
{
    const std::shared_ptr<Session> session = m_session;
    if (!session || session->finished)
        return;
    session->finished = true;
    // Taken before success overwrites the value: a session that fails at 0.4 keeps 0.4 as its last
    // progress, while a successful one records 1.0.
    m_lastProgressAtFinish = m_progressValue;
    if (error) {
        m_lastError = error->message;
        setStatus(tr("Failed:") + QLatin1Char(' ') + error->message);
    } else {
        // A success means the card was written, even if no progress line passed the write mark.
        m_sessionChangedCard = true;
        m_progressValue = 1.0;
        m_lastProgressAtFinish = 1.0;
        setStatus(tr("Finished."));
    }
    session->error = std::move(error);
    if (session->socket) {
        // Disconnected first, because abort can emit the disconnected signal at once and lead back
        // into the handlers. Deletion is deferred since this may be running inside one of the
        // socket's own signals.
        session->socket->disconnect(this);
        session->socket->abort();
        session->socket->deleteLater();
        session->socket = nullptr;
    }
    // The session is dropped and the busy flag released before the waiting coroutine is woken, so
    // its caller can start another session straight away.
    m_session.reset();
    setBusy(false);
    session->done.fire();
}

// Picks the text shown to the user. A network error always gets the same general sentence, so the
// detail that the connection was lost during a write stays in the last error and status. Other
// errors keep their own message, or a generic one when it is empty.
QString HelperConnection::classifyConnectionError(const Error &error)
{
    if (error.kind == Error::Kind::Network)
        return tr("Helper not responding. Please try again.");
    if (error.message.isEmpty())
        return HelperProtocol::genericMessage();
    return error.message;
}

} // namespace loomcast
