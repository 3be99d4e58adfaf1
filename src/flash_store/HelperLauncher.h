#pragma once

#include "common/Result.h"

#include <QCoroTask>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

namespace loomcast {

// The result of running one program to its end.
struct ProcessOutcome
{
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // -1 when it crashed or never ran
    QByteArray output; // standard output
};

// Runs `program` with an argument vector (never a shell), at most `limit`, without blocking the
// event loop. A program still running at the limit is killed.
QCoro::Task<ProcessOutcome> runProgram(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                       QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

// Where the helper and its polkit policy live, how they are installed and how a write session
// starts it. The program's defaults come from the build; tests replace any of them.
struct HelperLauncherConfig
{
    QString installedHelper; // root-owned binary that pkexec starts
    QString installedPolicy; // the polkit action naming it
    QString bundledHelper;   // copied into place by the installation
    QString bundledPolicy;
    QString pkexec = QStringLiteral("pkexec");
    // A write session runs `sessionProgram sessionArguments` with `sessionEnvironment`.
    QString sessionProgram;
    QStringList sessionArguments;
    QProcessEnvironment sessionEnvironment = QProcessEnvironment::systemEnvironment();

    static HelperLauncherConfig defaults();
};

// Finds, installs and starts the privileged helper.
class HelperLauncher : public QObject
{
    Q_OBJECT
public:
    explicit HelperLauncher(HelperLauncherConfig config = HelperLauncherConfig::defaults(), QObject *parent = nullptr);

    const HelperLauncherConfig &config() const { return m_config; }

    // Both installed files exist.
    virtual bool isInstalled() const;
    // The argument vectors that pkexec runs, one administrator approval each, to put the
    // bundled files in place (one vector: both files in one step).
    virtual QList<QStringList> installCommands() const;
    // Starts the helper for one write session with one end of a new socketpair as its standard
    // input and output, and returns the other end (owned by the caller). sessionProcessEnded()
    // gives the exit status of the program started (pkexec's 126/127: approval not given).
    virtual Result<int> startSession();

signals:
    void sessionProcessEnded(int exitCode);

private:
    HelperLauncherConfig m_config;
};

} // namespace loomcast
