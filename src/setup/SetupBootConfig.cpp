// Where the written card's boot partition is mounted (SetupWriteJob looks for it and writes the
// Wi-Fi settings file onto it).

#include "SetupViewModel.h"

#include "flashing/LoomcastConfigWriter.h"

namespace loomcast {

namespace {

const BlockDevice *findDisk(const QList<BlockDevice> &devices, const QString &diskId)
{
    for (const BlockDevice &d : devices) {
        if (d.path == diskId)
            return &d;
    }
    return nullptr;
}

} // namespace

QStringList SetupViewModel::partitionsOf(const QList<BlockDevice> &devices, const QString &diskId)
{
    QStringList paths;
    if (const BlockDevice *disk = findDisk(devices, diskId)) {
        for (const BlockDevice &p : disk->children)
            paths << p.path;
    }
    return paths;
}

std::optional<QString> SetupViewModel::findBootVolume(const QList<BlockDevice> &devices, const QString &diskId)
{
    const BlockDevice *disk = findDisk(devices, diskId);
    if (!disk)
        return std::nullopt;
    QStringList mountPoints;
    for (const BlockDevice &partition : disk->children)
        mountPoints << partition.mountPoints;
    return LoomcastConfigWriter::chooseBootVolume(mountPoints);
}

} // namespace loomcast
