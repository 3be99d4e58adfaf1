/*
 * Moves two indexes inward past the dots; text of dots only makes them meet, giving an empty
 * string.
 */
#include "HostText.h"

namespace loomcast {

QString trimDots(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start) == QLatin1Char('.'))
        ++start;
    while (end > start && text.at(end - 1) == QLatin1Char('.'))
        --end;
    return text.mid(start, end - start);
}

} // namespace loomcast
