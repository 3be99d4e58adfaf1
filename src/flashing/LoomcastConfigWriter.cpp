/*
 * Builds the Wi-Fi settings file and puts it on a mounted boot partition. writeWiFiConfig() runs
 * the whole path: it resolves and checks the mount point, checks the two values, builds the text,
 * saves it and flushes file and folder, stopping at the first failure. Later steps use the
 * resolved path, not the one passed in. chooseBootVolume() stands apart and helps a caller pick
 * the mount point beforehand.
 */
#include "LoomcastConfigWriter.h"

#include "common/SafeSave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace loomcast::LoomcastConfigWriter {

namespace {

QString trWriter(const char *text)
{
    return QCoreApplication::translate("LoomcastConfigWriter", text);
}

QString withSlash(QString path)
{
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

QString escaped(QString value)
{
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return value;
}

bool hasControlCharacter(const QString &value)
{
    return std::any_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

// Flushes `path` (a file or a folder) to its device.
VoidResult syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return fail(Error(Error::Kind::Io, QString::fromLocal8Bit(std::strerror(errno))));
    const bool ok = ::fsync(fd) == 0;
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (!ok && err != EINVAL) // some file systems cannot sync a folder; the file itself is synced
        return fail(Error(Error::Kind::Io, QString::fromLocal8Bit(std::strerror(err))));
    return {};
}

} // namespace

QStringList defaultMountRoots()
{
    return {QStringLiteral("/media/"), QStringLiteral("/run/media/")};
}

// The roots are resolved too, so a root that is itself a link still matches the resolved path; one
// that does not exist is compared as written. With the slash added, "/media/u/bootfs" passes for
// "/media/", while "/media" and "/mediaold/x" do not.
Result<QString> validateBootMountPoint(const QString &path, const QStringList &roots)
{
    const QFileInfo info(path);
    // canonicalFilePath() resolves every link and removes "." and ".." segments; it is empty
    // when the path does not exist, and a missing path is no mounted volume either.
    QString resolved = info.canonicalFilePath();
    QStringList prefixes;
    for (const QString &root : roots) {
        const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
        prefixes << withSlash(canonicalRoot.isEmpty() ? root : canonicalRoot);
    }
    if (resolved.isEmpty()) {
        // Only for the error text, since a path that does not exist has no resolved form to show.
        resolved = QDir::cleanPath(info.absoluteFilePath());
    } else {
        for (const QString &prefix : std::as_const(prefixes)) {
            if (resolved.startsWith(prefix) && resolved.size() > prefix.size())
                return resolved;
        }
    }
    return fail(
        Error(Error::Domain::BootConfig, Error::Kind::InvalidAddress,
              trWriter("Boot mount point must be under %1, got: %2").arg(prefixes.join(trWriter(" or ")), resolved),
              MountPointOutsideMedia));
}

QString wifiCountryCode(const std::optional<QString> &code, const QLocale &locale)
{
    if (code) {
        // Counting code points rather than UTF-16 units lets a letter outside the basic plane
        // count as one. Thus "de" gives "DE", while "D1" or "DEU" falls through to the locale.
        const QList<uint> chars = code->toUcs4();
        if (chars.size() == 2 && QChar::isLetter(chars[0]) && QChar::isLetter(chars[1]))
            return code->toUpper();
    }
    const QString region = QLocale::territoryToCode(locale.territory());
    // The length test also drops numeric area codes such as "001" for the world.
    if (locale.territory() != QLocale::AnyTerritory && region.size() == 2)
        return region.toUpper();
    return QStringLiteral("US");
}

// Escapes only quotes and backslashes, so a line break in a value would pass into the file.
// Callers run checkWiFiValues() first.
QString makeWiFiConfig(const QString &ssid, const QString &password, const std::optional<QString> &countryCode,
                       const QLocale &locale)
{
    const QString country = wifiCountryCode(countryCode, locale);
    const auto quoted = [](const QString &v) { return QLatin1Char('"') + escaped(v) + QLatin1Char('"'); };
    return QStringLiteral("# LOOMCAST WIFI\n") + QStringLiteral("WIFI_SSID=") + quoted(ssid) + QLatin1Char('\n') +
           QStringLiteral("WIFI_PSK=") + quoted(password) + QLatin1Char('\n') + QStringLiteral("WIFI_COUNTRY=") +
           quoted(country) + QLatin1Char('\n');
}

VoidResult checkWiFiValues(const QString &ssid, const QString &password)
{
    if (hasControlCharacter(ssid) || hasControlCharacter(password))
        return fail(Error(Error::Domain::BootConfig, Error::Kind::Encoding,
                          trWriter("The Wi-Fi name and password must not contain control characters "
                                   "such as line breaks or tabs."),
                          ControlCharacter));
    return {};
}

bool hasBootMarker(const QString &mountPoint)
{
    return QFileInfo::exists(QDir(mountPoint).filePath(markerFileName));
}

std::optional<QString> chooseBootVolume(const QStringList &mountPoints)
{
    // Two separate passes, so that a marker on a later partition beats an earlier path that merely
    // contains "boot".
    for (const QString &p : mountPoints) {
        if (hasBootMarker(p))
            return p;
    }
    for (const QString &p : mountPoints) {
        if (p.toLower().contains(QStringLiteral("boot")))
            return p;
    }
    return std::nullopt;
}

Result<QString> writeWiFiConfig(const QString &mountPoint, const QString &ssid, const QString &password,
                                const QStringList &roots)
{
    const auto resolved = validateBootMountPoint(mountPoint, roots);
    if (!resolved)
        return fail(resolved.error());
    if (auto ok = checkWiFiValues(ssid, password); !ok)
        return fail(ok.error());

    // isSymLink() is also true for a link whose target is gone, and remove() deletes the link, not
    // its target.
    const QString target = QDir(*resolved).filePath(configFileName);
    // Replace a link of that name rather than write where it points.
    if (QFileInfo(target).isSymLink() && !QFile::remove(target))
        return fail(Error(Error::Kind::Io, trWriter("Cannot replace the link %1.").arg(target)));

    if (VoidResult saved = SafeSave::write(target, makeWiFiConfig(ssid, password).toUtf8()); !saved)
        return fail(Error(Error::Kind::Io, saved.error().message));

    // The file is flushed first for its contents, then the folder for its entry, so that card
    // removal or power loss does not undo the save. An error from either flush comes after the new
    // file is already in place.
    if (auto synced = syncPath(target, O_RDONLY); !synced)
        return fail(synced.error());
    if (auto synced = syncPath(*resolved, O_RDONLY | O_DIRECTORY); !synced)
        return fail(synced.error());
    return target;
}

} // namespace loomcast::LoomcastConfigWriter
