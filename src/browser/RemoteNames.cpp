/*
 * Splits, joins and judges remote paths as plain text, without asking the adapter or the disk. The
 * functions keep no state. Names for remote items are refused with a sentence when unusable,
 * whereas names for local files are repaired character by character and refused only when nothing
 * usable is left.
 */
#include "RemoteNames.h"

#include "common/VisibleName.h"

#include <QCoreApplication>

#include <algorithm>

namespace loomcast::RemoteNames {

namespace {

bool hasControlCharacter(const QString &name)
{
    // Testing single UTF-16 units is enough, since no control character needs a surrogate pair.
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

bool isEmptyOrDots(const QString &name)
{
    return name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
}

} // namespace

QString join(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

SplitName split(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both no dot (-1) and a leading dot (0). "a.tar.gz" gives "a.tar" and "gz"; "a." gives
    // an empty extension.
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

std::optional<QString> refusalFor(const QString &name)
{
    if (isEmptyOrDots(name) || name.contains(QLatin1Char('/')) || hasControlCharacter(name))
        return QCoreApplication::translate("FileBrowserStore",
                                           "A name cannot be empty, \".\" or \"..\", or contain \"/\" or "
                                           "control characters.");
    return std::nullopt;
}

bool hasNonAscii(const QString &name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() > 0x7F; });
}

std::optional<QString> localFileName(const QString &remoteName)
{
    const QString name = lastComponent(remoteName);
    // Checked after the cut, so "a/.." and "a/" are refused too.
    if (isEmptyOrDots(name))
        return std::nullopt;
    // What the screens show as a mark is what a local name must not hold ("⟨" itself is harmless
    // there); a lone surrogate has no file-name encoding either.
    QString local;
    local.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // A surrogate pair is judged as one code point: it becomes a single "_" or is copied as
        // both units, and the extra step past its low half keeps that from being handled again.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            const char32_t codePoint = QChar::surrogateToUcs4(c, name.at(i + 1));
            local += isMarkedInNames(codePoint) ? QStringView(u"_") : QStringView(name).mid(i, 2);
            ++i;
            continue;
        }
        local += c != QChar(0x27E8) && isMarkedInNames(c.unicode()) ? QChar(u'_') : c;
    }
    return local;
}

} // namespace loomcast::RemoteNames
