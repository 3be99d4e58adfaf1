/*
 * Turns names into text that cannot disturb its surroundings, and turns edited text back into
 * names. For display and logs a name is first shortened, then its invisible characters become
 * marks, and for display it may also be isolated. The editing pair skips shortening and isolation,
 * because what `editableName` writes must convert back without loss. Both directions share
 * `isMarkedInNames` and `markFor`, so a change to either affects reading and writing alike.
 */
#include "VisibleName.h"

#include <QChar>
#include <QStringView>

namespace loomcast {

namespace {

constexpr char16_t openMark = 0x27E8;  // ⟨
constexpr char16_t closeMark = 0x27E9; // ⟩
constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

QString markFor(char32_t codePoint)
{
    // Pads to at least four digits: 0x1B gives "⟨U+001B⟩", while 0xE0001 keeps its five.
    return QChar(openMark) + QStringLiteral("U+") +
           QString::number(uint(codePoint), 16).toUpper().rightJustified(4, QLatin1Char('0')) + QChar(closeMark);
}

// One code point as text; a lone surrogate stays the one code unit it was.
QString fromCodePoint(char32_t codePoint)
{
    if (codePoint <= 0xFFFF)
        return QString(QChar(char16_t(codePoint)));
    return QStringView(QChar::fromUcs4(codePoint)).toString();
}

QString marked(const QString &name)
{
    QString out;
    out.reserve(name.size() + 8);
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        char32_t codePoint = c.unicode();
        qsizetype units = 1;
        // A valid pair is judged as one code point; taken separately, its halves would each be
        // marked as lone surrogates.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(c, name.at(i + 1));
            units = 2;
        }
        if (isMarkedInNames(codePoint))
            out += markFor(codePoint);
        else
            out += QStringView(name).mid(i, units);
        i += units - 1;
    }
    return out;
}

} // namespace

QString displayableName(const QString &name)
{
    return shortenedName(name, maxDisplayedNameLength);
}

QString shortenedName(const QString &name, qsizetype limit)
{
    if (name.size() <= limit)
        return name;
    // One character is kept for the ellipsis: a limit of 200 gives a head of 99 and a tail of 100.
    // The limit must be at least 3, or the head is empty and the check below reads before the
    // start.
    qsizetype head = (limit - 1) / 2;
    qsizetype tail = limit - 1 - head;
    // Never half of a surrogate pair on either side of the cut.
    if (name.at(head - 1).isHighSurrogate())
        --head;
    if (name.at(name.size() - tail).isLowSurrogate())
        --tail;
    return name.left(head) + QChar(0x2026) + name.right(tail);
}

bool isMarkedInNames(char32_t codePoint)
{
    // The opening mark is ordinary punctuation that the categories below would let through.
    // Marking it keeps a name that literally contains "⟨U+202E⟩" distinct from one holding that
    // character.
    if (codePoint == openMark)
        return true;
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString visibleName(const QString &name)
{
    // Cutting comes before marking, so no mark is split, though the result can be longer than the
    // display limit.
    QString shown = marked(displayableName(name));
    // Only right-to-left letters and Arabic digits reorder anything in the program's
    // left-to-right texts: a name without them reads the same isolated or not, and stays as it is.
    bool reorders = false;
    for (qsizetype i = 0; i < shown.size() && !reorders; ++i) {
        char32_t codePoint = shown.at(i).unicode();
        if (shown.at(i).isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(shown.at(i), shown.at(i + 1));
            ++i;
        }
        const QChar::Direction direction = QChar::direction(codePoint);
        reorders = direction == QChar::DirR || direction == QChar::DirAL || direction == QChar::DirAN;
    }
    // Isolates already in the name were turned into marks above, so the name cannot close this one
    // early.
    if (reorders)
        shown = QChar(firstStrongIsolate) + shown + QChar(popDirectionalIsolate);
    return shown;
}

QString loggedText(const QString &text, qsizetype limit)
{
    return marked(shortenedName(text, limit));
}

QString visibleNames(const QStringList &names)
{
    QStringList shown;
    shown.reserve(names.size());
    for (const QString &name : names)
        shown.append(visibleName(name));
    return shown.join(QStringLiteral(", "));
}

QString editableName(const QString &name)
{
    // Not shortened, since a cut name would be saved back without its middle.
    return marked(name);
}

QString nameFromEdited(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QChar(openMark) && text.mid(i + 1, 2) == QLatin1String("U+")) {
            const qsizetype close = text.indexOf(QChar(closeMark), i + 3);
            const qsizetype digits = close - (i + 3);
            // A missing closing mark gives -1 and fails here; the digit bounds cover every code
            // point up to 10FFFF.
            if (close > 0 && digits >= 4 && digits <= 6) {
                bool ok = false;
                const uint codePoint = text.mid(i + 3, digits).toUInt(&ok, 16);
                // Only the marks `marked` writes, spelt exactly as it spells them.
                if (ok && codePoint <= 0x10FFFF && isMarkedInNames(codePoint) &&
                    QStringView(text).mid(i, close - i + 1) == markFor(codePoint)) {
                    // The exact comparison leaves "⟨U+202e⟩" and "⟨U+0202E⟩" as typed, while
                    // "⟨U+202E⟩" becomes one character and the loop resumes after its closing
                    // mark.
                    out += fromCodePoint(codePoint);
                    i = close;
                    continue;
                }
            }
        }
        out += text.at(i);
    }
    return out;
}

} // namespace loomcast
