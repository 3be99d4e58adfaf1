/*
 * Turns what the device store knows about one adapter into plain values that a tile can show,
 * without touching a widget. tileInputs() takes a snapshot of the store, and tileView() and
 * tileMenu() derive everything from that snapshot without asking the store again. The two
 * accessibility functions then put a finished view into words for a screen reader. SD-card wording
 * and colour come from one table indexed by the status, while a phrase in the card's message can
 * override the words but not the colour.
 */
#include "DeviceTileModel.h"

#include "common/VisibleName.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceText.h"
#include "ui_kit/Formatters.h"

#include <QCoreApplication>

namespace loomcast {

namespace {

// Free functions have no QObject::tr(), so this one looks texts up in the context "DeviceTile".
// The QT_TRANSLATE_NOOP entries of the table below name the same context; if the two differed,
// those texts would stay in English.
QString tr(const char *text)
{
    return QCoreApplication::translate("DeviceTile", text);
}

// Has to stay in lower case, because the message is lowered before it is searched for this phrase.
const QString kSlowPhrase = QStringLiteral("below the recommended minimum");

} // namespace

std::optional<SDCardStatus> parseSDCardStatus(const QString &raw)
{
    if (raw == QLatin1String("ok"))
        return SDCardStatus::ok;
    if (raw == QLatin1String("initializing"))
        return SDCardStatus::initializing;
    if (raw == QLatin1String("warning"))
        return SDCardStatus::warning;
    if (raw == QLatin1String("critical"))
        return SDCardStatus::critical;
    if (raw == QLatin1String("unknown"))
        return SDCardStatus::unknown;
    return std::nullopt;
}

bool hasSlowWritePhrase(const std::optional<QString> &message)
{
    // The optional is tested before it is dereferenced, so a report without a message counts as
    // not slow.
    return message && QLocale().toLower(*message).contains(kSlowPhrase);
}

namespace {

// The SD-card texts and colour of each status (index: SDCardStatus).
struct CardTexts
{
    const char *line; // shown verbatim
    // Passed through tr() only when shortTranslated is set; otherwise it is decoded as UTF-8 and
    // shown as it stands.
    const char *shortLabel;
    bool shortTranslated; // "Warn" and "Crit." are words; "OK", "…" and "?" stay as they are
    const char *help;
    ColorRole color;
};

// The rows follow the order of the SDCardStatus enumerators, because cardTexts() uses the
// enumerator's value as the index: critical is 3 and so gets the "!" row. A new or moved
// enumerator needs its row at the same position.
constexpr CardTexts kCardTexts[] = {
    {"OK", "OK", false, QT_TRANSLATE_NOOP("DeviceTile", "SD Card: OK"), ColorRole::Green},
    {"…", "…", false, QT_TRANSLATE_NOOP("DeviceTile", "SD Card: Initializing"), ColorRole::Secondary},
    {"⚠", QT_TRANSLATE_NOOP("DeviceTile", "Warn"), true, QT_TRANSLATE_NOOP("DeviceTile", "SD Card: Warning"),
     ColorRole::Orange},
    {"!", QT_TRANSLATE_NOOP("DeviceTile", "Crit."), true, QT_TRANSLATE_NOOP("DeviceTile", "SD Card: Critical"),
     ColorRole::Red},
    {"?", "?", false, QT_TRANSLATE_NOOP("DeviceTile", "SD Card: Unknown"), ColorRole::Secondary},
};

const CardTexts &cardTexts(const QString &status)
{
    // Text that matches no status falls back to unknown, which keeps the index inside the table.
    // "OK" in capitals, for example, parses to nothing and ends at index 4, the "?" row.
    return kCardTexts[int(parseSDCardStatus(status).value_or(SDCardStatus::unknown))];
}

} // namespace

// The slow-write phrase decides the three texts whatever the status.
QString sdCardStatusLineText(const QString &status, const std::optional<QString> &message)
{
    // The table holds characters outside ASCII such as "…" and "⚠", so the bytes must be decoded
    // as UTF-8.
    return hasSlowWritePhrase(message) ? QStringLiteral("slow") : QString::fromUtf8(cardTexts(status).line);
}

QString sdCardShortLabel(const QString &status, const std::optional<QString> &message)
{
    if (hasSlowWritePhrase(message))
        return tr("Slow");
    const CardTexts &t = cardTexts(status);
    return t.shortTranslated ? tr(t.shortLabel) : QString::fromUtf8(t.shortLabel);
}

QString sdCardHelpText(const QString &status, const std::optional<QString> &message)
{
    return hasSlowWritePhrase(message) ? tr("SD Card: Slow write speed detected") : tr(cardTexts(status).help);
}

ColorRole sdCardColor(const QString &status)
{
    // Takes no message, so a card with status "ok" and the slow-write phrase reads "Slow" but
    // stays green.
    return cardTexts(status).color;
}

ColorRole usageColor(double percent)
{
    // Compares the unrounded value: 89.6 is still green although the tile prints it as 90%.
    if (percent < 90)
        return ColorRole::Green;
    if (percent < 95)
        return ColorRole::Orange;
    return ColorRole::Red;
}

TileInputs tileInputs(const DeviceStore &store, const DiscoveredDevice &device,
                      const std::optional<QString> &selectedHost)
{
    const QString &host = device.host;
    // The store's unreachable and locked collections are searched by this key, while its query
    // methods take the host as it is.
    const QString key = hostKey(host);
    TileInputs in;
    in.device = device;
    in.displayName = store.displayName(host);
    in.hasCustomName = store.hasCustomName(host);
    // Tested first, so an adapter whose device ID is already known still shows as unreachable.
    // Without an ID and without an entry here it counts as loading.
    if (store.remoteUnreachable().contains(key))
        in.connectionState = DeviceConnectionState::unreachable;
    else if (store.deviceID(host))
        in.connectionState = DeviceConnectionState::online;
    else
        in.connectionState = DeviceConnectionState::loading;
    in.isPersistedDefault = store.isDefaultDevice(host);
    in.sdCard = store.sdCard(host);
    in.dropPercent = store.dropStoragePercent(host);
    // Compares the host text exactly, not by key; with no selection the tile is not selected.
    in.isSelected = selectedHost && *selectedHost == host;
    in.firmwareVersion = store.firmwareVersion(host);
    in.platformDisplayName = store.platformDisplayName(host);
    in.deviceModel = store.deviceModel(host);
    in.isDeviceLocked = store.lockedHosts().contains(key);
    in.lockReason = store.lockReason(host);
    in.isSyncing = store.isSyncRunning(host);
    in.isAddedByAddress = store.isAddedByAddress(device);
    return in;
}

// An adapter that is not online, has no storage readings and was not added by address gets five
// entries: the default toggle, rename, file types, a divider and the details. Online, the same
// adapter gets eleven, three of them dividers.
QList<MenuEntry> tileMenu(const TileInputs &in)
{
    if (in.isDeviceLocked || in.isSyncing)
        return {};
    const bool online = in.connectionState == DeviceConnectionState::online;
    // A default-constructed entry has an empty title, which is what isDivider() tests.
    const MenuEntry divider;
    QList<MenuEntry> menu;
    if (in.isPersistedDefault)
        menu.append(
            {QStringLiteral("Remove Default"), QStringLiteral("checkmark.seal.fill"), true, TileAction::ClearDefault});
    else
        menu.append(
            {QStringLiteral("Set as Default"), QStringLiteral("checkmark.seal"), false, TileAction::SetDefault});
    menu.append({QStringLiteral("Rename Device"), QStringLiteral("pencil"), false, TileAction::Rename});
    menu.append(
        {QStringLiteral("Set File Types"), QStringLiteral("doc.badge.gearshape"), false, TileAction::FileTypes});
    // Syncing, restarting and ejecting are offered only while the adapter is online; naming,
    // default and file types need no connection here.
    if (online) {
        menu.append(divider);
        menu.append({QStringLiteral("Sync USB"), QStringLiteral("arrow.triangle.2.circlepath"), false,
                     TileAction::RequestSync});
        menu.append(divider);
        menu.append(
            {QStringLiteral("Restart Device"), QStringLiteral("arrow.clockwise"), false, TileAction::RequestRestart});
        menu.append({QStringLiteral("Eject USB"), QStringLiteral("eject"), false, TileAction::RequestEject});
    }
    // Either reading is enough, and the connection does not matter, so the entry can also appear
    // for an unreachable adapter.
    if (in.sdCard || in.dropPercent) {
        menu.append(divider);
        menu.append({QStringLiteral("SD Card Status"), QStringLiteral("sdcard"), false, TileAction::OpenSDCard});
    }
    // Each optional block puts its divider in front of its own entries, and this one always has
    // the details after it, so the menu never shows two dividers in a row or ends with one.
    menu.append(divider);
    menu.append({QStringLiteral("Technical Details"), QStringLiteral("info.circle"), false, TileAction::Details});
    if (online)
        menu.append({QStringLiteral("Check for Firmware Update"), QStringLiteral("arrow.triangle.2.circlepath.circle"),
                     false, TileAction::RequestUpdate});
    if (in.isAddedByAddress) {
        menu.append(divider);
        menu.append({QStringLiteral("Remove"), QStringLiteral("trash"), true, TileAction::Remove});
    }
    return menu;
}

TileView tileView(const TileInputs &in)
{
    TileView v;
    const bool online = in.connectionState == DeviceConnectionState::online;
    v.iconSymbol = online ? QStringLiteral("externaldrive.fill") : QStringLiteral("externaldrive");
    v.iconColor = online ? ColorRole::Accent : ColorRole::Secondary;
    v.glow = online;
    v.dotColor = online                                                     ? ColorRole::Green
                 : in.connectionState == DeviceConnectionState::unreachable ? ColorRole::Orange
                                                                            : ColorRole::Secondary;
    // The name and the model are the adapter's own texts: shown with their invisible and
    // direction characters as marks, isolated from the tile's other text.
    v.title = visibleName(in.displayName);
    v.showDefaultSeal = in.isPersistedDefault;
    v.selected = in.isSelected;
    // The same condition makes tileMenu() return an empty menu; keep the two in step.
    v.busy = in.isDeviceLocked || in.isSyncing;

    // The status line: the first case that applies.
    if (in.connectionState == DeviceConnectionState::unreachable) {
        v.statusKind = TileView::StatusKind::text;
        v.statusText = tr("Not responding");
        v.statusColor = ColorRole::Orange;
    } else if (in.connectionState == DeviceConnectionState::loading) {
        v.statusKind = TileView::StatusKind::spinner;
        v.statusText = tr("Loading…");
        v.statusColor = ColorRole::Secondary;
    } else if (in.isSyncing) {
        v.statusKind = TileView::StatusKind::spinner;
        v.statusText = tr("Syncing…");
        v.statusColor = ColorRole::Orange;
    } else if (in.sdCard) {
        // Reached only when the adapter is online and not syncing, since the earlier cases take
        // all the others.
        const std::optional<SDCardStatus> status = parseSDCardStatus(in.sdCard->status);
        // A healthy, initializing or unknown card adds no status line unless its message has the
        // slow-write phrase. An unparsed status is an empty optional, which equals neither
        // enumerator.
        if (status == SDCardStatus::warning || status == SDCardStatus::critical ||
            hasSlowWritePhrase(in.sdCard->message)) {
            v.statusKind = TileView::StatusKind::text;
            v.statusText = sdCardStatusLineText(in.sdCard->status, in.sdCard->message);
            v.statusColor = sdCardColor(in.sdCard->status);
        }
    }

    if (online) {
        // With a custom name the line shows the host, otherwise the first IPv4 address. value(0)
        // gives an empty text for an empty list, and the line is then left out.
        const QString hostText = in.hasCustomName ? normalizeHost(in.device.host) : in.device.ipv4.value(0);
        if (!hostText.isEmpty())
            v.hostLine = hostText;
        // The model wins over the platform name. It is cut to 30 UTF-16 units before visibleName()
        // runs, so added marks do not use up that length.
        if (in.deviceModel)
            v.hardwareLine = visibleName(in.deviceModel->left(30));
        else if (in.platformDisplayName)
            v.hardwareLine = *in.platformDisplayName;
        if (in.firmwareVersion)
            v.firmwareLine = tr("Firmware: %1").arg(visibleName(*in.firmwareVersion));
    }

    // drop and sd below are filled even when the adapter is offline, so whoever shows them has to
    // check this flag first.
    v.showStorage = online && (in.dropPercent || in.sdCard);
    if (in.dropPercent) {
        // One rounded text serves both the value and the tooltip, so they cannot disagree; the
        // colour still comes from the exact number.
        const QString percent = QString::number(Formatters::roundHalfAway(*in.dropPercent)) + QLatin1Char('%');
        v.drop = TileView::Indicator{QStringLiteral("internaldrive"), percent, tr("Occupied"),
                                     usageColor(*in.dropPercent), tr("Drop Storage: %1").arg(percent)};
    }
    if (in.sdCard) {
        v.sd = TileView::Indicator{QStringLiteral("sdcard"), sdCardShortLabel(in.sdCard->status, in.sdCard->message),
                                   tr("SD"), sdCardColor(in.sdCard->status),
                                   sdCardHelpText(in.sdCard->status, in.sdCard->message)};
    }
    return v;
}

QString tileAccessibleName(const TileInputs &in, const TileView &view)
{
    // The state, as the tile shows it: what the adapter is busy with comes first.
    const auto reason = in.isDeviceLocked ? in.lockReason : std::nullopt;
    // The order decides: an adapter that drops off the network during its restart is read as
    // "restarting", not "not responding", while a sync lock ranks below unreachable. A lock with
    // no known reason reads "busy", even if the adapter is still loading.
    QString state;
    if (reason == LockReason::restart)
        state = tr("restarting");
    else if (reason == LockReason::replug)
        state = tr("re-plugging the USB stick");
    else if (in.connectionState == DeviceConnectionState::unreachable)
        state = tr("not responding");
    else if (in.isSyncing || reason == LockReason::sync)
        state = tr("syncing");
    else if (in.isDeviceLocked)
        state = tr("busy");
    else if (in.connectionState == DeviceConnectionState::loading)
        state = tr("loading");
    else
        state = tr("online");
    // The two-argument arg() replaces both places in one pass, so a name that itself contains "%2"
    // is left intact.
    return tr("%1, %2").arg(view.title, state);
}

QString tileAccessibleDescription(const TileView &view)
{
    QStringList parts;
    if (view.showDefaultSeal)
        parts << tr("Default device");
    for (const std::optional<QString> &line : {view.hostLine, view.hardwareLine, view.firmwareLine})
        if (line)
            parts << *line;
    // Offline readings may still be present in the view; this check keeps them out of the spoken
    // text, as on the tile.
    if (view.showStorage) {
        for (const std::optional<TileView::Indicator> &indicator : {view.drop, view.sd})
            if (indicator)
                parts << indicator->tooltip;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace loomcast
