#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace loomcast {

// One line of /proc/self/mountinfo.
struct MountEntry
{
    QString devNumber;  // "major:minor" of the mounted device
    QString mountPoint; // escapes such as \040 decoded
    QString source;     // e.g. "/dev/sdb1"
};

// A block device as sysfs shows it.
struct BlockDeviceView
{
    QString name;               // e.g. "sdb"
    QString devNumber;          // "major:minor"
    QStringList partitionNames; // e.g. "sdb1", "sdb2"
    QStringList devNumbers;     // the disk's and every partition's "major:minor"
    // The kernel's number of the medium behind the name ("diskseq", Linux 5.15 and later): a
    // medium swapped under the same name gets a new one.
    std::optional<quint64> diskSeq;
};

namespace KernelView {

// Trimmed contents of <sysfsRoot>/class/block/<name>/<attribute>, or nothing when unreadable.
std::optional<QByteArray> blockAttribute(const QString &sysfsRoot, const QString &name, const QString &attribute);
bool blockDeviceExists(const QString &sysfsRoot, const QString &name);
bool isPartition(const QString &sysfsRoot, const QString &name);
// The device's canonical sysfs path (symbolic links resolved), e.g. /sys/devices/.../block/sdb.
QString canonicalDevicePath(const QString &sysfsRoot, const QString &name);
BlockDeviceView blockDevice(const QString &sysfsRoot, const QString &name);

QList<MountEntry> parseMountInfo(const QByteArray &text);
QStringList parseSwaps(const QByteArray &text);
// Nothing when the mount table cannot be read.
std::optional<QList<MountEntry>> readMountInfo(const QString &procRoot);
QStringList readSwaps(const QString &procRoot);

} // namespace KernelView
} // namespace loomcast
