#include "RemoteNames.h"

#include <QCoreApplication>

#include <algorithm>

namespace loomcast::RemoteNames {

namespace {

bool hasControlCharacter(const QString &name)
{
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
    if (isEmptyOrDots(name) || hasControlCharacter(name))
        return std::nullopt;
    return name;
}

} // namespace loomcast::RemoteNames
