#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace loomcast {

struct ProgramOutcome
{
    int exitStatus = -1; // exit code, or -1 when the program was killed by a signal
    QString output;      // standard output and standard error together (empty when not UTF-8)
};

// Runs `program` (an absolute path, no shell, no search path) with a minimal environment,
// standard input from /dev/null and standard output and error into one pipe, and waits for it.
// The error is the text of a failure to start it.
std::expected<ProgramOutcome, QString> runProgram(const QString &program, const QStringList &arguments);

} // namespace loomcast
