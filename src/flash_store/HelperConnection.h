#pragma once

#include "HelperLauncher.h"
#include "common/Async.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QLocalSocket;

namespace loomcast {

// The application's side of the privileged helper: installation, readiness and version checks
// (by running `loomcast-helper --version`, no administrator prompt), and one write session at a
// time over the socketpair of a helper started through pkexec. State changes on the main thread.
class HelperConnection : public QObject
{
    Q_OBJECT
public:
    static constexpr auto pingTimeout = std::chrono::milliseconds(1000);
    static constexpr auto firstPause = std::chrono::milliseconds(150);
    static constexpr auto pauseStep = std::chrono::milliseconds(150);
    static constexpr auto pauseCeiling = std::chrono::milliseconds(550);
    static constexpr auto installTimeout = std::chrono::minutes(5);
    // How long a closed session connection waits for the started program's exit status.
    static constexpr auto exitStatusGrace = std::chrono::milliseconds(2000);

    explicit HelperConnection(HelperLauncher *launcher = nullptr, QObject *parent = nullptr);
    ~HelperConnection() override;

    static HelperConnection &shared();
    static QString expectedHelperVersion();

    HelperLauncher &launcher() const { return *m_launcher; }

    bool isHelperInstalled() const { return m_isHelperInstalled; }
    bool isBusy() const { return m_isBusy; }
    const QString &lastStatus() const { return m_lastStatus; }
    double progressValue() const { return m_progressValue; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<double> &lastProgressAtFinish() const { return m_lastProgressAtFinish; }
    // Whether the latest write session may have changed the card: the helper said it began
    // writing (it says "Flashing…" before it opens the card), finished the write, or ended in a
    // way that leaves this unknown. False for a session that ended before the helper got there.
    bool lastSessionMayHaveChangedCard() const { return m_sessionChangedCard; }
    // The fraction of the helper's "Flashing…" step, the first that can change the card.
    static constexpr double writeStartFraction = 0.02;

    void checkHelperInstalled();
    // True when installed, false when it did nothing because a session or installation runs.
    QCoro::Task<Result<bool>> installHelper();
    QCoro::Task<VoidResult> ensureHelperReady(std::chrono::milliseconds timeout);
    // Pings until the helper answers or `timeout` passed; the version it gave.
    QCoro::Task<Result<QString>> waitUntilResponding(std::chrono::milliseconds timeout);
    QCoro::Task<Result<QString>> pingAsync(std::chrono::milliseconds timeout);

    // Starts the helper, asks it to write `sourceGz` onto `targetDisk` and returns when it
    // reports the end of the job.
    QCoro::Task<VoidResult> flashGzSession(QString sourceGz, QString targetDisk, qint64 expectedImageBytes);
    void cancelFlashSession();

    // The user's text for a failure of the helper steps.
    static QString classifyConnectionError(const Error &error);

    // Readiness errors.
    static Error installFailed(const QString &detail);
    static Error notInstalled();
    static Error approvalNotGiven();
    static Error interrupted();
    static Error notResponding();
    static Error timeout();

signals:
    void isHelperInstalledChanged();
    void isBusyChanged();
    void lastStatusChanged();
    void progressValueChanged(double value);

private:
    struct Session;

    // The steps of an installation and of a readiness check, from copies: they run to their end
    // whatever happens to the connection, which only shows them.
    static QCoro::Task<std::optional<Error>> runInstallCommands(QString pkexec, QList<QStringList> commands);
    static QCoro::Task<Result<QString>> pingProgram(QString program, std::chrono::milliseconds limit);
    static QCoro::Task<Result<QString>> pingUntilAnswered(QString program, std::chrono::milliseconds limit);
    static QCoro::Task<Result<bool>> installThrough(QPointer<HelperConnection> connection,
                                                    QPointer<HelperLauncher> launcher);
    void endInstall(const std::optional<Error> &error);
    void setBusy(bool busy);
    void setStatus(const QString &status);
    void setProgress(double value);
    void readLines();
    void handleMessage(const QByteArray &line);
    void finishSession(std::optional<Error> error);
    void sessionProcessEnded(int exitCode);

    QPointer<HelperLauncher> m_launcher;
    bool m_isHelperInstalled = false;
    bool m_isBusy = false;
    QString m_lastStatus = QStringLiteral("—");
    double m_progressValue = 0;
    std::optional<QString> m_lastError;
    std::optional<double> m_lastProgressAtFinish;
    bool m_sessionChangedCard = false;
    std::shared_ptr<Session> m_session; // the running write session
};

} // namespace loomcast
