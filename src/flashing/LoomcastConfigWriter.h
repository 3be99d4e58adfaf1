#pragma once

#include "common/Result.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// The Wi-Fi settings file that the adapter's system reads from the card's boot partition at
// start, and the checks around writing it. Stateless functions only.
namespace LoomcastConfigWriter {

enum ErrorCode : int {
    MountPointOutsideMedia = 1,
    ControlCharacter = 2,
};

inline const QString configFileName = QStringLiteral("loomcast.conf");
inline const QString markerFileName = QStringLiteral(".hey-here-is-loomcast");

// Where removable media are mounted on Linux: "/media/" and "/run/media/".
QStringList defaultMountRoots();

// Resolves symbolic links in `path` and returns it when it lies below one of `roots`
// (each root compared with its trailing slash, so a root itself is refused).
Result<QString> validateBootMountPoint(const QString &path, const QStringList &roots = defaultMountRoots());

// A given two-letter code upper-cased, else the region of `locale` when it has a two-character
// code, else "US".
QString wifiCountryCode(const std::optional<QString> &code, const QLocale &locale = QLocale());

// The four lines of "loomcast.conf", each ended by a line feed.
QString makeWiFiConfig(const QString &ssid, const QString &password,
                       const std::optional<QString> &countryCode = std::nullopt, const QLocale &locale = QLocale());

// Refuses a network name or password holding a control character (U+0000 to U+001F, U+007F):
// a line break would add lines to the adapter's configuration.
VoidResult checkWiFiValues(const QString &ssid, const QString &password);

// True when the marker file of a card written with the adapter's image is in `mountPoint`.
bool hasBootMarker(const QString &mountPoint);

// The boot partition among the mount points of one card, in partition order: the first with the
// marker file, else the first whose path contains "boot" in any case, else nothing.
std::optional<QString> chooseBootVolume(const QStringList &mountPoints);

// Checks the mount point and the values, then replaces "loomcast.conf" in the mount point
// atomically and flushes it to the card. Returns the path of the written file. The country
// comes from the system's region.
Result<QString> writeWiFiConfig(const QString &mountPoint, const QString &ssid, const QString &password,
                                const QStringList &roots = defaultMountRoots());

} // namespace LoomcastConfigWriter

} // namespace loomcast
