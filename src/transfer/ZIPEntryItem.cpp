#include "ZIPEntryItem.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>

namespace loomcast {

bool ZIPEntryItem::isSafeEntryPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : path) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    const auto components = QStringView(path).split(QLatin1Char('/'));
    return std::none_of(components.begin(), components.end(),
                        [](QStringView part) { return part == QLatin1String(".."); });
}

std::optional<ZIPEntryItem> ZIPEntryItem::fromPath(const QString &path, const QSet<QString> &allowedExtensions)
{
    if (path.endsWith(QLatin1Char('/')) || path.startsWith(QLatin1String("__MACOSX/")))
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString filename = path.mid(slash + 1);
    if (filename.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : filename.mid(dot + 1).toLower();
    if (extension.isEmpty() || !allowedExtensions.contains(extension))
        return std::nullopt;

    QString directory = slash < 0 ? QString() : path.left(slash);
    while (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    if (directory == QLatin1String("."))
        directory.clear();
    return ZIPEntryItem{QUuid::createUuid(), filename, directory, path};
}

std::optional<QString> ZIPEntryItem::decodeName(std::string_view raw, bool utf8)
{
    if (raw.empty())
        return std::nullopt;
    if (!utf8)
        return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString name = decoder.decode(QByteArrayView(raw.data(), qsizetype(raw.size())));
    if (decoder.hasError() || name.isEmpty())
        return std::nullopt;
    return name;
}

void ZIPEntryItem::sortForDisplay(QList<ZIPEntryItem> &items)
{
    // The C locale's collator ignores numeric mode; fall back to the root order there.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](const ZIPEntryItem &a, const ZIPEntryItem &b) {
        const int order = collator.compare(a.relativePath, b.relativePath);
        return order != 0 ? order < 0 : a.relativePath < b.relativePath;
    });
}

size_t qHash(const ZIPEntryItem &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.id, item.filename, item.directory, item.relativePath);
}

} // namespace loomcast
