#include "ZIPEntryItem.h"

#include <QCollator>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

namespace {

// The collator the listing is sorted with: the user's locale (the C locale's collator ignores
// numeric mode, so English stands in for it), digits by numeric value, case ignored.
QCollator displayCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// A number this long is left to the collator, which cuts very long numbers into parts.
constexpr qsizetype kLongestPlainNumber = 64;

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// The collator's order of "plain" names (printable ASCII, no number over kLongestPlainNumber
// digits), computed without it: each character has the rank the collator gives it alone (upper
// and lower case share one), and a number compares by its value, leading zeros left out. A
// plain name becomes a short key of bytes whose order is that order: a rank per character, and
// for a number the digits' rank, its count of digits and the digits. Where the collator's
// language joins letters into one (Danish "aa", Czech "ch") this differs from the collator;
// sortForDisplay checks the outcome against it and sorts with its keys then.
class PlainOrder
{
public:
    explicit PlainOrder(const QCollator &collator)
    {
        std::array<QString, kCount> alone;
        std::array<int, kCount> byOrder{};
        for (int i = 0; i < kCount; ++i) {
            alone[std::size_t(i)] = QString(QChar(char16_t(kFirst + i)));
            byOrder[std::size_t(i)] = i;
        }
        std::stable_sort(byOrder.begin(), byOrder.end(), [&](int a, int b) {
            return collator.compare(alone[std::size_t(a)], alone[std::size_t(b)]) < 0;
        });
        std::uint8_t rank = 0;
        for (std::size_t i = 0; i < byOrder.size(); ++i) {
            if (i > 0 && collator.compare(alone[std::size_t(byOrder[i - 1])], alone[std::size_t(byOrder[i])]) != 0)
                ++rank;
            m_rank[std::size_t(byOrder[i])] = rank;
        }
        // A number's key begins with the rank of "0"; that says where numbers go only when the
        // ten digits come one after another, with nothing else among them.
        m_usable = true;
        for (int i = 0; i < kCount; ++i) {
            const auto c = char16_t(kFirst + i);
            const int offset = rankOf(c) - rankOf(u'0');
            if (isDigit(c) ? offset != c - u'0' : offset >= 0 && offset <= 9)
                m_usable = false;
            // A character the collator passes over would count in a key.
            if (collator.compare(QStringLiteral("a") + QChar(c), QStringLiteral("a")) <= 0)
                m_usable = false;
        }
        // Ranks compared one character after another are right only when two characters of
        // different rank differ in their first-level weight: one that differs only by an accent
        // weighs less than any later letter. So "x" + the last character must still sort before
        // "y" + the first for every two characters of neighbouring ranks.
        const QChar low = alone[std::size_t(byOrder.front())].front();
        const QChar high = alone[std::size_t(byOrder.back())].front();
        if (isDigit(low.unicode()) || isDigit(high.unicode()))
            m_usable = false;
        for (std::size_t i = 1; i < byOrder.size() && m_usable; ++i) {
            const QString &x = alone[std::size_t(byOrder[i - 1])];
            const QString &y = alone[std::size_t(byOrder[i])];
            if ((isDigit(x.front().unicode()) && isDigit(y.front().unicode())) ||
                rankOf(x.front().unicode()) == rankOf(y.front().unicode()))
                continue;
            if (collator.compare(x + high, y + low) >= 0)
                m_usable = false;
        }
    }

    // The most bytes the key of a name of `length` characters takes: a number of one digit takes
    // three, and is followed by a character of one unless it ends the name.
    static std::size_t keyRoom(qsizetype length) { return 2 * std::size_t(length) + 1; }

    // Writes the key of `name` to `out` (keyRoom bytes) and gives its length; 0 when the name is
    // not plain.
    std::size_t writeKey(QStringView name, std::uint8_t *out) const
    {
        if (!m_usable)
            return 0;
        std::uint8_t *o = out;
        const char16_t *p = name.utf16();
        const char16_t *const end = p + name.size();
        while (p < end) {
            const char16_t c = *p;
            if (c < kFirst || c >= kFirst + kCount)
                return 0;
            if (!isDigit(c)) {
                *o++ = std::uint8_t(rankOf(c));
                ++p;
                continue;
            }
            const char16_t *numberEnd = p;
            while (numberEnd < end && isDigit(*numberEnd))
                ++numberEnd;
            if (numberEnd - p > kLongestPlainNumber)
                return 0;
            while (p + 1 < numberEnd && *p == u'0')
                ++p;
            *o++ = std::uint8_t(rankOf(u'0'));
            *o++ = std::uint8_t(numberEnd - p);
            while (p < numberEnd)
                *o++ = std::uint8_t(*p++);
        }
        return std::size_t(o - out);
    }

private:
    static constexpr int kFirst = 0x20;
    static constexpr int kCount = 0x7F - kFirst;

    int rankOf(char16_t c) const { return m_rank[std::size_t(c - kFirst)]; }

    std::array<std::uint8_t, kCount> m_rank{};
    bool m_usable = false;
};

} // namespace

ZIPEntryItem::DisplaySort ZIPEntryItem::sortForDisplay(QList<ZIPEntryItem> &items)
{
    DisplaySort outcome;
    const QCollator collator = displayCollator();
    const PlainOrder plainOrder(collator);

    // One small entry per item, in one block, and the plain names' keys in another: the sort
    // touches little memory.
    struct Sorted
    {
        std::uint32_t keyStart; // in `plainKeys`
        std::uint32_t keyLength;
        std::uint32_t index; // in `items`
        bool plain;
    };
    const std::size_t n = std::size_t(items.size());
    std::vector<QStringView> names(n);
    std::size_t room = 0;
    for (std::size_t i = 0; i < n; ++i) {
        names[i] = items[qsizetype(i)].relativePath;
        room += PlainOrder::keyRoom(names[i].size());
    }
    const bool keysFit =
        room <= std::numeric_limits<std::uint32_t>::max() && n <= std::numeric_limits<std::uint32_t>::max();
    const std::unique_ptr<std::uint8_t[]> plainKeys(new std::uint8_t[keysFit ? room : 0]);
    std::vector<Sorted> order(n);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = keysFit ? plainOrder.writeKey(names[i], plainKeys.get() + used) : 0;
        order[i] = {std::uint32_t(used), std::uint32_t(length), std::uint32_t(i), length > 0};
        used += length;
    }
    const auto plainKey = [&](const Sorted &s) {
        return std::string_view(reinterpret_cast<const char *>(plainKeys.get()) + s.keyStart, s.keyLength);
    };

    // The collator's sort keys, made only for the names that need them.
    std::vector<std::optional<QCollatorSortKey>> keys;
    const auto keyOf = [&](std::uint32_t i) -> const QCollatorSortKey & {
        if (keys.empty())
            keys.resize(n);
        std::optional<QCollatorSortKey> &key = keys[i];
        if (!key) {
            key = collator.sortKey(items[i].relativePath);
            ++outcome.keysMade;
        }
        return *key;
    };
    const auto hasKey = [&](std::uint32_t i) { return !keys.empty() && keys[i]; };
    // Ties, such as names that differ only in case, go by the exact path, so the order never
    // depends on the archive's hash order.
    const auto before = [&](int collated, const Sorted &a, const Sorted &b) {
        return collated != 0 ? collated < 0 : names[a.index] < names[b.index];
    };
    const auto byKeys = [&](const Sorted &a, const Sorted &b) {
        return before(keyOf(a.index).compare(keyOf(b.index)), a, b);
    };
    // A merge sort: whatever the comparison, it stays within the list.
    std::stable_sort(order.begin(), order.end(), [&](const Sorted &a, const Sorted &b) {
        if (a.plain && b.plain)
            return before(plainKey(a).compare(plainKey(b)), a, b);
        return byKeys(a, b);
    });

    // The collator has the last word: when no name sorts after the next by its order, the whole
    // list is in its order. Otherwise (a language that joins letters) the list is sorted by its keys.
    for (std::size_t i = 1; i < n && !outcome.redone; ++i) {
        const Sorted &a = order[i - 1];
        const Sorted &b = order[i];
        const int collated = hasKey(a.index) && hasKey(b.index) ? keys[a.index]->compare(*keys[b.index])
                                                                : collator.compare(names[a.index], names[b.index]);
        outcome.redone = collated > 0 || (collated == 0 && names[b.index] < names[a.index]);
    }
    if (outcome.redone)
        std::stable_sort(order.begin(), order.end(), byKeys);

    // Into that order in place, one cycle of the permutation at a time; a placed entry's index
    // becomes its own place.
    ZIPEntryItem *const item = items.data();
    for (std::size_t start = 0; start < n; ++start) {
        if (order[start].index == start)
            continue;
        ZIPEntryItem carried = std::move(item[start]);
        std::size_t to = start;
        for (std::size_t from = order[to].index; from != start; from = order[to].index) {
            item[to] = std::move(item[from]);
            order[to].index = std::uint32_t(to);
            to = from;
        }
        item[to] = std::move(carried);
        order[to].index = std::uint32_t(to);
    }
    return outcome;
}

size_t qHash(const ZIPEntryItem &item, size_t seed) noexcept
{
    return qHashMulti(seed, item.id, item.filename, item.directory, item.relativePath);
}

} // namespace loomcast
