#pragma once

// What a device tile shows, as pure functions of the device store and the device: texts,
// colour roles, symbol names, visibility and the context menu. DeviceTile paints a TileView;
// tests check these tables without pixels.

#include "adapter_api/DeviceRecords.h"
#include "devices/AdapterState.h"
#include "devices/DiscoveredDevice.h"
#include "ui_kit/Theme.h"

#include <QList>
#include <QString>

#include <optional>

namespace loomcast {

class DeviceStore;

enum class DeviceConnectionState { loading, online, unreachable };

enum class SDCardStatus { ok, initializing, warning, critical, unknown };

// Exact, case-sensitive match of the raw value; any other text gives nothing (shown as unknown).
std::optional<SDCardStatus> parseSDCardStatus(const QString &raw);
// The report's message holds "below the recommended minimum" (case-insensitive).
bool hasSlowWritePhrase(const std::optional<QString> &message);
QString sdCardStatusLineText(const QString &status, const std::optional<QString> &message);
QString sdCardShortLabel(const QString &status, const std::optional<QString> &message);
QString sdCardHelpText(const QString &status, const std::optional<QString> &message);
// The SD-card colour follows the status alone.
ColorRole sdCardColor(const QString &status);
// Green below 90, orange from 90 to below 95, red from 95 (the unrounded value).
ColorRole usageColor(double percent);

// What the tile asks its owner to do.
enum class TileAction {
    Select,
    OpenSDCard,
    SetDefault,
    ClearDefault,
    Rename,
    FileTypes,
    RequestSync,
    RequestRestart,
    RequestEject,
    RequestUpdate,
    Details,
    Remove,
};

struct TileInputs
{
    DiscoveredDevice device;
    QString displayName;
    bool hasCustomName = false;
    DeviceConnectionState connectionState = DeviceConnectionState::loading;
    bool isPersistedDefault = false;
    std::optional<SDCardResponse> sdCard;
    std::optional<double> dropPercent;
    bool isSelected = false;
    std::optional<QString> firmwareVersion;
    std::optional<QString> platformDisplayName;
    std::optional<QString> deviceModel;
    bool isDeviceLocked = false;
    std::optional<LockReason> lockReason; // what the lock is for, when the store knows
    bool isSyncing = false;
    bool isAddedByAddress = false; // listed for an address the user added (offers "Remove")

    bool operator==(const TileInputs &) const = default;
};

TileInputs tileInputs(const DeviceStore &store, const DiscoveredDevice &device,
                      const std::optional<QString> &selectedHost);

// One entry of the context menu (or a divider when `title` is empty).
struct MenuEntry
{
    QString title; // English source text, shown through tr()
    QString symbol;
    bool destructive = false;
    TileAction action = TileAction::Select;

    bool isDivider() const { return title.isEmpty(); }
    bool operator==(const MenuEntry &) const = default;
};

// The context menu; empty while the tile is busy (locked or syncing).
QList<MenuEntry> tileMenu(const TileInputs &inputs);

struct TileView
{
    enum class StatusKind { none, text, spinner };
    struct Indicator
    {
        QString symbol;
        QString value;   // "90%" or the SD short label
        QString caption; // "Occupied" or "SD"
        ColorRole color = ColorRole::Secondary;
        QString tooltip;
    };

    QString iconSymbol; // "externaldrive.fill" online, else "externaldrive"
    ColorRole iconColor = ColorRole::Secondary;
    bool glow = false;
    ColorRole dotColor = ColorRole::Secondary;
    QString title;
    bool showDefaultSeal = false;
    StatusKind statusKind = StatusKind::none;
    QString statusText;
    ColorRole statusColor = ColorRole::Secondary;
    std::optional<QString> hostLine;
    std::optional<QString> hardwareLine;
    std::optional<QString> firmwareLine;
    bool showStorage = false;
    std::optional<Indicator> drop;
    std::optional<Indicator> sd;
    bool busy = false; // drawn at half opacity, no clicks, no menu
    bool selected = false;
};

TileView tileView(const TileInputs &inputs);

// What a screen reader says of a tile: the adapter's name and its state ("Stube, online",
// "Stube, restarting", "Stube, not responding"), then the tile's other lines.
QString tileAccessibleName(const TileInputs &inputs, const TileView &view);
QString tileAccessibleDescription(const TileView &view);

} // namespace loomcast
