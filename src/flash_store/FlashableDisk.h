#pragma once

#include "platform/DiskTool.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace loomcast {

// One removable card that may be written.
struct FlashableDisk
{
    QString id;   // whole-disk device path, "/dev/sdb" or "/dev/mmcblk0"; what the helper writes
    QString name; // the device model, or "Device"
    qint64 sizeInBytes = 0;
    bool isRemovable = true;
    // The device's serial number (empty when it reports none). Device names are reused when
    // cards come and go, so a selection is matched on every field, this one included.
    QString serial;

    bool operator==(const FlashableDisk &) const = default;

    // "Model (31.9 GB, /dev/sdb)": names the card for the erase confirmation.
    QString description() const;
};

namespace CardDiscovery {

inline constexpr qint64 maxCardBytes = 256'000'000'000;

// The whole disks of `devices` that may be cards: removable or hot-plugged, on a USB or MMC
// transport, 1 to 256e9 bytes. Partitions are never listed. Sorted by `id`.
QList<FlashableDisk> flashableDisks(const QList<BlockDevice> &devices);

// Runs the disk tool and filters its list; an empty list when the tool fails.
QList<FlashableDisk> scanDisks(DiskTool &tool);

} // namespace CardDiscovery

} // namespace loomcast

Q_DECLARE_METATYPE(loomcast::FlashableDisk)
