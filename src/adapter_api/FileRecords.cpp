#include "FileRecords.h"

#include "ClientIdentity.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <cmath>

namespace loomcast {

std::optional<QDateTime> RemoteFileItem::parseTime(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    auto n = [&m](int i) { return m.captured(i).toInt(); };
    const QDate date(n(1), n(2), n(3));
    if (!date.isValid() || n(4) > 23 || n(5) > 59 || n(6) > 59)
        return std::nullopt;
    int offset = 0;
    if (!m.hasCaptured(7)) {
        if (n(9) > 23 || n(10) > 59)
            return std::nullopt;
        offset = (n(9) * 3600 + n(10) * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    QDateTime utc(date, QTime(n(4), n(5), n(6)), Qt::UTC);
    return utc.addSecs(-offset);
}

std::optional<RemoteFileItem> RemoteFileItem::fromJson(const QJsonObject &object)
{
    RemoteFileItem item;
    auto name = json::lenient<QString>(object, "name");
    if (!name)
        return std::nullopt;
    item.name = *name;
    item.path = json::lenient<QString>(object, "path").value_or(item.name);
    item.size = json::lenient<qint64>(object, "size");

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
