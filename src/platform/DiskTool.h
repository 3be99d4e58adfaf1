#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace loomcast {

// One block device as `lsblk --json -b` describes it; partitions are `children` of their disk.
struct BlockDevice
{
    QString name;      // kernel name, "sdb"
    QString path;      // "/dev/sdb"
    QString type;      // "disk", "part", "loop", ...
    QString transport; // "usb", "mmc", "sata", ... or empty
    QString model;     // trimmed; empty when the device names none
    QString serial;    // trimmed; empty when the device names none
    qint64 size = 0;
    bool removable = false;
    bool hotplug = false;
    QStringList mountPoints; // non-empty mount points only
    QList<BlockDevice> children;
};

// The system's disk tools behind one interface, so tests can script them. Implementations are
// called from worker threads and must be safe to call from any thread.
class DiskTool
{
public:
    virtual ~DiskTool();

    // The output of `lsblk --json -b -o <columns>` for every block device.
    virtual Result<QByteArray> listBlockDevicesJson() = 0;
    // Asks the desktop to mount one partition (`udisksctl mount -b DEVICE`); the result only
    // says whether the tool reported success.
    virtual VoidResult mountPartition(const QString &device) = 0;

    // Lists and parses in one step.
    Result<QList<BlockDevice>> listBlockDevices();

    // The columns asked of lsblk.
    static QString lsblkColumns();
    // Reads lsblk's JSON ("blockdevices"); booleans may be true/false or "0"/"1", sizes numbers
    // or texts. Entries without a path are skipped.
    static Result<QList<BlockDevice>> parseLsblkJson(const QByteArray &json);
};

// Runs the real programs (`lsblk`, `udisksctl`) with fixed argument vectors, never a shell.
class SystemDiskTool : public DiskTool
{
public:
    Result<QByteArray> listBlockDevicesJson() override;
    VoidResult mountPartition(const QString &device) override;
};

} // namespace loomcast
