#pragma once

#include <QString>

#include <chrono>

// Telling the program that shared files wait in its inbox: through its single-instance socket
// when it runs, else by starting it and telling it once it listens.
namespace loomcast::HandOff {

// Sends `line` to the program listening on `socketPath`; true when it answered "ok".
bool sendLine(const QString &socketPath, const QByteArray &line, std::chrono::milliseconds limit);

enum class Outcome { Delivered, Started, Failed };

// Delivers "open loomcast://share" to the running program, or starts `program` and delivers it
// once the new program listens (waiting at most `startLimit`, less when the program ends).
Outcome deliverShare(const QString &socketPath, const QString &program, std::chrono::milliseconds startLimit);

// The program to start: "loomcast" beside this command when it is there, else from PATH; empty
// when there is none.
QString findProgram(const QString &besideFolder);

} // namespace loomcast::HandOff
