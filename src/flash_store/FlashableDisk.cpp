/*
 * Filters the block devices that the disk tool reports down to the cards that may be written, and
 * words a card's label. scanDisks runs the tool and hands its list to flashableDisks, where a
 * device must pass each test in turn.
 */
#include "FlashableDisk.h"

#include "common/Logging.h"
#include "common/VisibleName.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace loomcast {

QString FlashableDisk::description() const
{
    // Decimal gigabytes in the C locale: 31914983424 bytes read "31.9" whatever the user's
    // language.
    const QString size = QLocale::c().toString(double(sizeInBytes) / 1e9, 'f', 1);
    return QStringLiteral("%1 (%2 GB, %3)").arg(name, size, id);
}

namespace CardDiscovery {

QList<FlashableDisk> flashableDisks(const QList<BlockDevice> &devices)
{
    QList<FlashableDisk> cards;
    for (const BlockDevice &d : devices) {
        if (d.type != QLatin1String("disk"))
            continue;
        if (!d.removable && !d.hotplug)
            continue;
        if (d.transport != QLatin1String("usb") && d.transport != QLatin1String("mmc"))
            continue;
        if (d.size < 1 || d.size > maxCardBytes)
            continue;
        FlashableDisk card;
        card.id = d.path;
        card.name = d.model.isEmpty() ? QCoreApplication::translate("FlashStore", "Device") : d.model;
        card.sizeInBytes = d.size;
        card.isRemovable = true;
        card.serial = d.serial;
        cards.append(card);
    }
    std::sort(cards.begin(), cards.end(), [](const FlashableDisk &a, const FlashableDisk &b) { return a.id < b.id; });
    return cards;
}

QList<FlashableDisk> scanDisks(DiskTool &tool)
{
    Result<QList<BlockDevice>> devices = tool.listBlockDevices();
    if (!devices) {
        qCWarning(lcFlashing).noquote() << "Card scan failed:" << loggedText(devices.error().message);
        // To the caller a failed scan looks the same as no card present; only the log tells them
        // apart.
        return {};
    }
    return flashableDisks(*devices);
}

} // namespace CardDiscovery

} // namespace loomcast
