#include "ZIPEntryItem.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <vector>

namespace loomcast {

namespace {

// An id no other item of this process has: a count, not a random number, so that listing an
// archive of tens of thousands of entries does not wait on the system's random source. The count's
// low bits go first: a QUuid's hash mixes its fields by XOR only, and a set of ids picks buckets by
// the hash's low bits, so with them in the high bits the ids of a large archive crowded into a handful of buckets.
QUuid nextId()
{
    static std::atomic<quint64> issued{0};
    const quint64 n = issued.fetch_add(1, std::memory_order_relaxed) + 1;
    return QUuid(uint(n), ushort(n >> 32), ushort(n >> 48), 0, 0, 0, 0, 0, 0, 0, 0);
}

} // namespace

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
    const QStringView filename = QStringView(path).mid(slash + 1);
    // Hidden files are left out silently; a path that is not safe is listed whatever its last
    // part looks like ("..\\evil.pes" is no hidden file), so that the caller counts it as left out.
    if (filename.startsWith(QLatin1Char('.')) && isSafeEntryPath(path))
        return std::nullopt;
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot + 1 == filename.size())
        return std::nullopt;
    // An ASCII extension is lower-cased into one buffer per thread: no allocation per entry.
    thread_local QString extension;
    const QStringView stated = filename.mid(dot + 1);
    const bool ascii = std::all_of(stated.begin(), stated.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        extension.resize(stated.size());
        std::transform(stated.begin(), stated.end(), extension.begin(), [](QChar c) { return c.toLower(); });
    } else {
        extension = stated.toString().toLower();
    }
    if (!allowedExtensions.contains(extension))
        return std::nullopt;

    QString directory = slash < 0 ? QString() : path.left(slash);
    while (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    if (directory == QLatin1String("."))
        directory.clear();
    return ZIPEntryItem{nextId(), filename.toString(), std::move(directory), path};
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
    // One sort key per entry, compared cheaply, instead of a collation per comparison: an
    // archive of tens of thousands of entries sorts in a fraction of the time.
    struct Keyed
    {
        QCollatorSortKey key;
        qsizetype index;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(std::size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i)
        keyed.push_back({collator.sortKey(items[i].relativePath), i});
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
        const int order = a.key.compare(b.key);
        return order != 0 ? order < 0 : items[a.index].relativePath < items[b.index].relativePath;
    });
    QList<ZIPEntryItem> sorted;
    sorted.reserve(items.size());
    for (const Keyed &k : keyed)
        sorted.append(std::move(items[k.index]));
    items = std::move(sorted);
}

size_t qHash(const ZIPEntryItem &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.id, item.filename, item.directory, item.relativePath);
}

} // namespace loomcast
