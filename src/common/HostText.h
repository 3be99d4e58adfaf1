#pragma once

#include <QString>

namespace loomcast {

// `text` without the "." characters at both ends ("..a.b." gives "a.b"); blanks are kept.
QString trimDots(const QString &text);

} // namespace loomcast
