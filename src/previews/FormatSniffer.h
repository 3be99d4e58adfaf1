#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace loomcast {

// Which reader a downloaded design goes to: the file name's extension when it names one of the
// eight formats, else what the first bytes look like.
namespace FormatSniffer {

// The format names, lower case, in a fixed order: dst, pes, jef, exp, hus, sew, vp3, vp4.
const QStringList &formatNames();

// The format the content looks like; nothing for fewer than 6 bytes or an unknown content.
std::optional<QString> sniffFormat(const QByteArray &data);

// `hint` (a lower-case extension without the dot) when it is a format name, whatever the content
// says; else the sniffed format, else `hint` unchanged (which no reader accepts).
QString resolveFormat(const QByteArray &data, const QString &hint);

} // namespace FormatSniffer

} // namespace loomcast
