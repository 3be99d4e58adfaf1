#include "FileRecords.h"

#include "AdapterText.h"
#include "ClientIdentity.h"

#include <QJsonArray>

#include <cmath>

namespace loomcast {

namespace {

// The number the `count` ASCII digits at `at` spell, or -1.
int asciiDigits(QStringView text, qsizetype at, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

std::optional<QDateTime> RemoteFileItem::parseTime(const QString &text)
{
    // "yyyy-MM-ddTHH:mm:ss" and then "Z" or "+HH:mm"/"-HH:mm", read by hand: a listing holds one per
    // entry, and a pattern match with a formatted date costs several microseconds each.
    QStringView s(text);
    if (s.endsWith(u'\n'))
        s.chop(1); // as a pattern's "$" allows
    const bool zulu = s.size() == 20 && s[19] == u'Z';
    const bool zoned = s.size() == 25 && (s[19] == u'+' || s[19] == u'-') && s[22] == u':';
    if ((!zulu && !zoned) || s[4] != u'-' || s[7] != u'-' || s[10] != u'T' || s[13] != u':' || s[16] != u':')
        return std::nullopt;
    const int year = asciiDigits(s, 0, 4), month = asciiDigits(s, 5, 2), day = asciiDigits(s, 8, 2);
    const int hour = asciiDigits(s, 11, 2), minute = asciiDigits(s, 14, 2), second = asciiDigits(s, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int offset = 0;
    if (zoned) {
        const int offsetHours = asciiDigits(s, 20, 2), offsetMinutes = asciiDigits(s, 23, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offset = (offsetHours * 3600 + offsetMinutes * 60) * (s[19] == u'-' ? -1 : 1);
    }
    QDateTime utc(date, QTime(hour, minute, second), Qt::UTC);
    return utc.addSecs(-offset);
}

std::optional<RemoteFileItem> RemoteFileItem::fromJson(const QJsonObject &object)
{
    RemoteFileItem item;
    auto name = json::lenient<QString>(object, "name");
    if (!name)
        return std::nullopt;
    // The name is what screens show, cut to a length a file system allows; the path (for
    // requests) is kept whole.
    item.name = displayableName(*name);
    item.path = json::lenient<QString>(object, "path").value_or(*name);
    item.size = json::lenient<qint64>(object, "size");
    if (item.size && (*item.size < 0 || *item.size > maxListedSize))
        item.size.reset();

    if (auto isDir = json::lenient<bool>(object, "is_dir"))
        item.isDirectory = *isDir;
    else if (auto isDirCamel = json::lenient<bool>(object, "isDir"))
        item.isDirectory = *isDirCamel;
    else {
        const QString type = json::lenient<QString>(object, "type").value_or(QString());
        item.isDirectory =
            type == QLatin1String("directory") || type == QLatin1String("dir") || type == QLatin1String("folder");
    }

    std::optional<QString> text = json::lenient<QString>(object, "modified_at");
    if (!text)
        text = json::lenient<QString>(object, "modifiedAt");
    if (text) {
        item.modifiedAt = parseTime(*text);
        if (!item.modifiedAt)
            item.modifiedAt = parseTime(*text + QLatin1Char('Z'));
    } else if (auto seconds = json::lenient<double>(object, "modified_at")) {
        // Seconds since 1970, fractions allowed; a value beyond the millisecond range is no time.
        const double ms = std::round(*seconds * 1000.0);
        if (std::isfinite(ms) && std::fabs(ms) < 9.0e18)
            item.modifiedAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), Qt::UTC);
    }
    return item;
}

bool RemoteFileItem::operator==(const RemoteFileItem &other) const
{
    return name == other.name && path == other.path && size == other.size && isDirectory == other.isDirectory &&
           modifiedAt == other.modifiedAt;
}

size_t qHash(const RemoteFileItem &item, size_t seed) noexcept
{
    const qint64 time = item.modifiedAt ? item.modifiedAt->toMSecsSinceEpoch() : 0;
    return qHashMulti(seed, item.name, item.path, item.size.has_value(), item.size.value_or(0), item.isDirectory,
                      item.modifiedAt.has_value(), time);
}

std::optional<FileListResponse> FileListResponse::fromJson(const QJsonObject &object)
{
    FileListResponse r;
    r.success = json::lenient<bool>(object, "success").value_or(true);
    r.path = json::lenient<QString>(object, "path").value_or(QString());
    // A list that holds an unreadable entry is passed over; when no key then gives a list, the
    // listing is unreadable rather than an empty folder that would hide the fault.
    bool passedOver = false;
    for (const char *key : {"items", "files", "entries", "data", "list"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isArray())
            continue;
        QList<RemoteFileItem> items;
        bool complete = true;
        for (const QJsonValue &element : value.toArray()) {
            std::optional<RemoteFileItem> item;
            if (element.isObject())
                item = RemoteFileItem::fromJson(element.toObject());
            if (!item) {
                complete = false;
                break;
            }
            items.append(std::move(*item));
        }
        if (complete) {
            r.items = std::move(items);
            return r;
        }
        passedOver = true;
    }
    if (passedOver)
        return std::nullopt;
    return r;
}

bool UploadSessionResponse::isOwnedByCurrentClient() const
{
    if (isOwner)
        return *isOwner;
    if (!clientID)
        return false;
    return *clientID == loadOrCreateClientID();
}

} // namespace loomcast
