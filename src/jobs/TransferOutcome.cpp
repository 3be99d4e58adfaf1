#include "TransferOutcome.h"

#include "common/VisibleName.h"

#include <QCoreApplication>

#include <algorithm>

namespace loomcast {

int TransferOutcome::failedCount() const
{
    return int(std::count_if(files.cbegin(), files.cend(), [](const FileResult &f) { return !f.ok; }));
}

namespace OutcomeText {

namespace {
// Control and line characters would break the one line the sentence is shown on.
QString withoutControls(const QString &text)
{
    QString clean;
    clean.reserve(std::min<qsizetype>(text.size(), 4 * maxNameLength));
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph || category == QChar::Other_Format)
            continue;
        clean.append(c);
        if (clean.size() > 4 * maxNameLength)
            break; // enough to cut from
    }
    return clean;
}

QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    const qsizetype head = (limit - 1) / 2;
    const qsizetype tail = limit - 1 - head;
    // Keep the end of the original (the extension), not of the shortened copy.
    return text.left(head) + QChar(0x2026) + text.right(tail);
}
} // namespace

QString quotedName(const QString &name)
{
    // Cut before anything walks it (a name may be millions of characters long), then shown with
    // the screens' marks for what it holds.
    return QChar(0x201C) + visibleName(shortenedName(name, maxNameLength)) + QChar(0x201D);
}

QString failedFiles(const QList<FileResult> &files)
{
    QStringList named;
    int more = 0;
    for (const FileResult &file : files) {
        if (file.ok)
            continue;
        if (named.size() >= namedFailures) {
            ++more;
            continue;
        }
        QString reason = cut(withoutControls(file.reason.left(4 * maxNameLength)), 2 * maxNameLength);
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1); // the list ends the sentence

        named.append(reason.isEmpty() ? quotedName(file.name) : quotedName(file.name) + QStringLiteral(": ") + reason);
    }
    QString text = named.join(QStringLiteral("; "));
    if (more > 0)
        text += QCoreApplication::translate("TransferOutcome", " and %1 more").arg(more);
    return text;
}

} // namespace OutcomeText

} // namespace loomcast
