/*
 * Checks the functions that turn a device's state into what its tile shows, without a device, a
 * network or a window. A test starts from the inputs built by online(), changes the fields it is
 * about, passes them to tileView() or tileMenu() and compares the result; the SD card and usage
 * helpers are also called directly. Most cases are rows of a table, so a new rule usually means a
 * new row and no new code. The expected texts, symbols and colours are spelled out in full, so a
 * change of wording in the model has to be made here too.
 */
#include "device_ui/DeviceTileModel.h"

#include <QTest>

using namespace loomcast;

using State = DeviceConnectionState;
// Test table columns store their values by meta type, so these types must be known to Qt before
// addColumn() and QFETCH can carry them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(loomcast::ColorRole)
Q_DECLARE_METATYPE(loomcast::DeviceConnectionState)

namespace {

// Builds an SD card report. Without a second argument the message stays unset, which is not the
// same as an empty text.
SDCardResponse card(const QString &status, std::optional<QString> message = std::nullopt)
{
    SDCardResponse r;
    r.status = status;
    r.message = std::move(message);
    return r;
}

// The common starting point: a reachable device with one IPv4 address and no storage figures set
// here. Tests rely on that last point: the menu rows without storage expect no "SD Card Status"
// entry, and usage() sets the drop percentage as its only storage value.
TileInputs online()
{
    TileInputs in;
    in.device = DiscoveredDevice{QStringLiteral("loomcast-1a2b.local"), {QStringLiteral("192.168.1.20")}, {}};
    in.displayName = QStringLiteral("loomcast-1a2b.local");
    in.connectionState = State::online;
    return in;
}

// Flattens a menu into one string per entry, "title|symbol", with "-" for a divider, so that a
// single comparison covers texts, symbols, order and dividers. The remove entry becomes
// "Remove|trash". The action and the destructive flag are not part of the string, so menu() checks
// them separately.
QStringList titles(const QList<MenuEntry> &menu)
{
    QStringList out;
    for (const MenuEntry &e : menu)
        out << (e.isDivider() ? QStringLiteral("-") : e.title + QLatin1Char('|') + e.symbol);
    return out;
}

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data has added,
// and once if there is no such slot. The class has no fields, so no test depends on what another
// one left behind.
class TestTileModel : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives a status and an optional message, then the three texts and the colour
    // expected for them. The three texts differ in length and use: "critical" is "!" in the status
    // line, "Crit." as the short label and "SD Card: Critical" as the help text.
    void sdCardTexts_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("shortLabel");
        QTest::addColumn<QString>("help");
        QTest::addColumn<ColorRole>("color");
        const std::optional<QString> none;
        // Written in capitals on purpose: slowMarker() uses the same phrase in mixed case inside a
        // longer sentence, so together they require a search that ignores case and accepts text
        // around the phrase.
        const std::optional<QString> slow(QStringLiteral("Write speed is BELOW THE RECOMMENDED MINIMUM"));
        QTest::newRow("ok") << "ok" << none << "OK"
                            << "OK"
                            << "SD Card: OK" << ColorRole::Green;
        QTest::newRow("initializing") << "initializing" << none << "…"
                                      << "…"
                                      << "SD Card: Initializing" << ColorRole::Secondary;
        QTest::newRow("warning") << "warning" << none << "⚠"
                                 << "Warn"
                                 << "SD Card: Warning" << ColorRole::Orange;
        QTest::newRow("critical") << "critical" << none << "!"
                                  << "Crit."
                                  << "SD Card: Critical" << ColorRole::Red;
        QTest::newRow("unknown") << "unknown" << none << "?"
                                 << "?"
                                 << "SD Card: Unknown" << ColorRole::Secondary;
        // Status words are compared with their case. "Critical" is not "critical" and is treated
        // like any other unknown word, with "?" and the secondary colour.
        QTest::newRow("Critical is not critical") << "Critical" << none << "?"
                                                  << "?"
                                                  << "SD Card: Unknown" << ColorRole::Secondary;
        QTest::newRow("other text") << "broken" << none << "?"
                                    << "?"
                                    << "SD Card: Unknown" << ColorRole::Secondary;
        // A slow card replaces all three texts, but sdCardColor() is given the status alone. The
        // same "slow" is therefore green with status "ok" and red with "critical", as the next row
        // shows.
        QTest::newRow("slow, ok: colour by status") << "ok" << slow << "slow"
                                                    << "Slow"
                                                    << "SD Card: Slow write speed detected" << ColorRole::Green;
        QTest::newRow("slow, critical") << "critical" << slow << "slow"
                                        << "Slow"
                                        << "SD Card: Slow write speed detected" << ColorRole::Red;
        // A message without the slow phrase changes nothing; the texts follow the status as if no
        // message had come.
        QTest::newRow("other message") << "ok" << std::optional<QString>(QStringLiteral("fine")) << "OK"
                                       << "OK"
                                       << "SD Card: OK" << ColorRole::Green;
    }
    void sdCardTexts()
    {
        QFETCH(QString, status);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, line);
        QFETCH(QString, shortLabel);
        QFETCH(QString, help);
        QFETCH(ColorRole, color);
        QCOMPARE(sdCardStatusLineText(status, message), line);
        QCOMPARE(sdCardShortLabel(status, message), shortLabel);
        QCOMPARE(sdCardHelpText(status, message), help);
        QCOMPARE(sdCardColor(status), color);
    }

    // The colour follows the exact percentage and the text the rounded one, so the two may seem to
    // disagree near a limit: 89.6 is below 90 and stays green, yet reads "90%". The limits belong
    // to the higher colour: 90 is already orange and 95 already red.
    void usage_data()
    {
        QTest::addColumn<double>("percent");
        QTest::addColumn<ColorRole>("color");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << ColorRole::Green << "0%";
        QTest::newRow("89.6 shows 90 in green") << 89.6 << ColorRole::Green << "90%";
        QTest::newRow("89.99") << 89.99 << ColorRole::Green << "90%";
        QTest::newRow("90") << 90.0 << ColorRole::Orange << "90%";
        // 94.5 has an exact binary value, so this row really tests a half. It must round up to 95;
        // rounding halves to the even number would give 94.
        QTest::newRow("94.5 shows 95 in orange") << 94.5 << ColorRole::Orange << "95%";
        QTest::newRow("94.99") << 94.99 << ColorRole::Orange << "95%";
        QTest::newRow("95") << 95.0 << ColorRole::Red << "95%";
        QTest::newRow("100") << 100.0 << ColorRole::Red << "100%";
    }
    // Checks the colour helper alone first, then the same percentage on its way through
    // tileView(), so a failure shows which of the two is off.
    void usage()
    {
        QFETCH(double, percent);
        QFETCH(ColorRole, color);
        QFETCH(QString, text);
        QCOMPARE(usageColor(percent), color);
        TileInputs in = online();
        in.dropPercent = percent;
        const TileView v = tileView(in);
        QVERIFY(v.showStorage);
        // QVERIFY leaves the test function when it fails, so the lines below never read through an
        // empty drop value.
        QVERIFY(v.drop);
        QCOMPARE(v.drop->value, text);
        QCOMPARE(v.drop->color, color);
        QCOMPARE(v.drop->tooltip, QStringLiteral("Drop Storage: ") + text);
        QCOMPARE(v.drop->caption, QStringLiteral("Occupied"));
    }

    // The status line takes the first case that applies.
    void statusLine_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("sdStatus"); // "" = no report
        QTest::addColumn<int>("kind");         // TileView::StatusKind
        QTest::addColumn<QString>("text");
        QTest::addColumn<ColorRole>("color");
        // The kinds travel through the table as plain integers, which spares the nested enum a
        // meta type declaration.
        const int none = int(TileView::StatusKind::none);
        const int text = int(TileView::StatusKind::text);
        const int spinner = int(TileView::StatusKind::spinner);
        // All three inputs ask for a line here, and the connection state wins. Further down,
        // syncing wins over a critical card, and the card's marker comes last.
        QTest::newRow("unreachable wins over all")
            << State::unreachable << true << "critical" << text << "Not responding" << ColorRole::Orange;
        QTest::newRow("loading") << State::loading << false << "critical" << spinner << "Loading…"
                                 << ColorRole::Secondary;
        QTest::newRow("syncing wins over critical")
            << State::online << true << "critical" << spinner << "Syncing…" << ColorRole::Orange;
        QTest::newRow("warning marker") << State::online << false << "warning" << text << "⚠" << ColorRole::Orange;
        QTest::newRow("critical marker") << State::online << false << "critical" << text << "!" << ColorRole::Red;
        QTest::newRow("ok: no line") << State::online << false << "ok" << none << "" << ColorRole::Secondary;
        // sdCardStatusLineText() has a "?" for unknown words, but the tile leaves the line out for
        // them. Only a warning, a critical state or a slow card brings the marker onto the tile.
        QTest::newRow("Critical: no line")
            << State::online << false << "Critical" << none << "" << ColorRole::Secondary;
        QTest::newRow("no report") << State::online << false << "" << none << "" << ColorRole::Secondary;
    }
    void statusLine()
    {
        QFETCH(State, state);
        QFETCH(bool, syncing);
        QFETCH(QString, sdStatus);
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(ColorRole, color);
        TileInputs in = online();
        in.connectionState = state;
        in.isSyncing = syncing;
        // An empty string in the table leaves the report unset, so the "no report" row tests a
        // missing report and not one with an empty status.
        if (!sdStatus.isEmpty())
            in.sdCard = card(sdStatus);
        const TileView v = tileView(in);
        QCOMPARE(int(v.statusKind), kind);
        QCOMPARE(v.statusText, text);
        // Without a line there is no colour to check; the Secondary in those rows only fills the
        // column.
        if (kind != int(TileView::StatusKind::none))
            QCOMPARE(v.statusColor, color);
    }

    // Status "ok" alone gives no status line, as the table above shows, but the slow message
    // brings one. Its colour still comes from the status, so the line and the storage value are
    // both green.
    void slowMarker()
    {
        TileInputs in = online();
        in.sdCard = card(QStringLiteral("ok"), QStringLiteral("Measured 4 MB/s, Below The Recommended Minimum."));
        const TileView v = tileView(in);
        QCOMPARE(v.statusText, QStringLiteral("slow"));
        QCOMPARE(v.statusColor, ColorRole::Green);
        QCOMPARE(v.sd->value, QStringLiteral("Slow"));
        QCOMPARE(v.sd->color, ColorRole::Green);
        QCOMPARE(v.sd->tooltip, QStringLiteral("SD Card: Slow write speed detected"));
        QCOMPARE(v.sd->caption, QStringLiteral("SD"));
    }

    // The icon is filled, accented and glowing only when the device is online. The two other
    // states share the outlined icon and differ in the dot: secondary while loading, orange when
    // the device does not answer.
    void iconAndDot_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<ColorRole>("icon");
        QTest::addColumn<ColorRole>("dot");
        QTest::addColumn<bool>("glow");
        QTest::newRow("online") << State::online << "externaldrive.fill" << ColorRole::Accent << ColorRole::Green
                                << true;
        QTest::newRow("loading") << State::loading << "externaldrive" << ColorRole::Secondary << ColorRole::Secondary
                                 << false;
        QTest::newRow("unreachable") << State::unreachable << "externaldrive" << ColorRole::Secondary
                                     << ColorRole::Orange << false;
    }
    void iconAndDot()
    {
        QFETCH(State, state);
        QFETCH(QString, symbol);
        QFETCH(ColorRole, icon);
        QFETCH(ColorRole, dot);
        QFETCH(bool, glow);
        TileInputs in = online();
        in.connectionState = state;
        // Storage data is set for every row, so that a hidden storage block can only come from the
        // connection state and not from missing values.
        in.sdCard = card(QStringLiteral("ok"));
        in.dropPercent = 10;
        const TileView v = tileView(in);
        QCOMPARE(v.iconSymbol, symbol);
        QCOMPARE(v.iconColor, icon);
        QCOMPARE(v.dotColor, dot);
        QCOMPARE(v.glow, glow);
        QCOMPARE(v.showStorage, state == State::online); // the storage block only when online
        QCOMPARE(v.hostLine.has_value(), state == State::online);
    }

    // A custom name hides the host name from the title, so the host line gives the host; otherwise
    // it gives the first IPv4 address, and with no address there is no line. The hardware line can
    // come from either source: the first row sets only the platform name, the last only the model.
    void detailLines_data()
    {
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<std::optional<QString>>("model");
        QTest::addColumn<std::optional<QString>>("platform");
        QTest::addColumn<std::optional<QString>>("hostLine");
        QTest::addColumn<std::optional<QString>>("hardwareLine");
        const std::optional<QString> none;
        // The text has 41 characters. left(30) keeps "Raspberry Pi Zero 2 W Rev 1.0" and the space
        // after it, so the expected line ends in a space: the cut adds no ellipsis and trims
        // nothing.
        const QString forty = QStringLiteral("Raspberry Pi Zero 2 W Rev 1.0 with extras");
        // The host comes with spaces around it, a final dot and no domain. The spaces and the dot
        // must go and ".local" must be added.
        QTest::newRow("custom name: normalized host")
            << true << " loomcast-1a2b. " << QStringList{"10.0.0.2"} << none << std::optional<QString>("Pi Zero 2 W")
            << std::optional<QString>("loomcast-1a2b.local") << std::optional<QString>("Pi Zero 2 W");
        QTest::newRow("no custom name: first IPv4")
            << false << "loomcast-1a2b.local" << QStringList{"10.0.0.2", "10.0.0.3"} << none << none
            << std::optional<QString>("10.0.0.2") << none;
        QTest::newRow("no custom name, no IPv4: no host line")
            << false << "loomcast-1a2b.local" << QStringList{} << std::optional<QString>(forty) << none << none
            << std::optional<QString>(forty.left(30));
    }
    void detailLines()
    {
        QFETCH(bool, custom);
        QFETCH(QString, host);
        QFETCH(QStringList, ipv4);
        QFETCH(std::optional<QString>, model);
        QFETCH(std::optional<QString>, platform);
        QFETCH(std::optional<QString>, hostLine);
        QFETCH(std::optional<QString>, hardwareLine);
        TileInputs in = online();
        in.device = DiscoveredDevice{host, ipv4, {}};
        in.hasCustomName = custom;
        in.deviceModel = model;
        in.platformDisplayName = platform;
        in.firmwareVersion = QStringLiteral("1.2.3");
        const TileView v = tileView(in);
        QCOMPARE(v.hostLine, hostLine);
        QCOMPARE(v.hardwareLine, hardwareLine);
        QCOMPARE(v.firmwareLine, std::optional<QString>(QStringLiteral("Firmware: 1.2.3")));
    }

    // The three rounds are: neither flag, locked, syncing. Either flag alone makes the tile busy,
    // and a busy tile offers no menu entries at all.
    void busy()
    {
        for (int which = 0; which < 3; ++which) {
            TileInputs in = online();
            in.isDeviceLocked = which == 1;
            in.isSyncing = which == 2;
            QCOMPARE(tileView(in).busy, which != 0);
            QCOMPARE(tileMenu(in).isEmpty(), which != 0);
        }
    }

    // The expected menus are put together from groups. A group that starts a new section brings
    // its own leading divider, so leaving a group out also removes its divider and no two dividers
    // can meet.
    void menu_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<bool>("storage");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QStringList>("entries");
        const QStringList names{"Rename Device|pencil", "Set File Types|doc.badge.gearshape"};
        const QStringList actions{"-", "Sync USB|arrow.triangle.2.circlepath", "-", "Restart Device|arrow.clockwise",
                                  "Eject USB|eject"};
        const QStringList card{"-", "SD Card Status|sdcard"};
        const QStringList details{"-", "Technical Details|info.circle"};
        // This group has no divider because the firmware check shares a section with "Technical
        // Details". It is expected only for online devices; offline the section ends after the
        // details.
        const QStringList update{"Check for Firmware Update|arrow.triangle.2.circlepath.circle"};
        const QStringList remove{"-", "Remove|trash"};
        const QString setDefault = QStringLiteral("Set as Default|checkmark.seal");
        QTest::newRow("online, default, storage")
            << State::online << true << true << false
            << QStringList{"Remove Default|checkmark.seal.fill"} + names + actions + card + details + update;
        QTest::newRow("loading, not default")
            << State::loading << false << false << false << QStringList{setDefault} + names + details;
        // The SD card entry depends on known storage and not on the connection, unlike the sync,
        // restart and eject entries, which need the device online.
        QTest::newRow("unreachable keeps SD Card Status")
            << State::unreachable << false << true << false << QStringList{setDefault} + names + card + details;
        // An address added by hand can be removed, whatever its state.
        QTest::newRow("added by address, not responding")
            << State::unreachable << false << false << true << QStringList{setDefault} + names + details + remove;
        QTest::newRow("added by address, online")
            << State::online << false << false << true
            << QStringList{setDefault} + names + actions + details + update + remove;
    }
    void menu()
    {
        QFETCH(State, state);
        QFETCH(bool, isDefault);
        QFETCH(bool, storage);
        QFETCH(bool, added);
        QFETCH(QStringList, entries);
        TileInputs in = online();
        in.connectionState = state;
        in.isPersistedDefault = isDefault;
        in.isAddedByAddress = added;
        // A drop percentage without any SD card report is enough to make the "SD Card Status"
        // entry appear.
        if (storage)
            in.dropPercent = 50;
        const QList<MenuEntry> menu = tileMenu(in);
        QCOMPARE(titles(menu), entries);
        // The first entry switches the default: "Remove Default" counts as destructive, "Set as
        // Default" does not. first() and last() need a menu with entries; the comparison above has
        // already ended the test if the menu was empty.
        QCOMPARE(menu.first().destructive, isDefault);
        QCOMPARE(menu.last().destructive, added);
        QCOMPARE(menu.last().action == TileAction::Remove, added);
    }

    // What a screen reader says of a tile: its name, then its state, what it is busy with first;
    // then the tile's other lines.
    void accessibleText_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("reason"); // -1 none, else LockReason
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("says");
        QTest::newRow("online") << State::online << false << -1 << false << "Stube, online";
        QTest::newRow("loading") << State::loading << false << -1 << false << "Stube, loading";
        QTest::newRow("not responding") << State::unreachable << false << -1 << false << "Stube, not responding";
        QTest::newRow("restarting") << State::online << true << int(LockReason::restart) << false
                                    << "Stube, restarting";
        // A device that restarts is expected to be silent, so the reason for the lock wins over
        // "not responding". A running sync without a lock does not, as the "syncing, not
        // responding" row shows.
        QTest::newRow("restarting, not answering yet")
            << State::unreachable << true << int(LockReason::restart) << false << "Stube, restarting";
        QTest::newRow("re-plugging") << State::online << true << int(LockReason::replug) << false
                                     << "Stube, re-plugging the USB stick";
        QTest::newRow("syncing") << State::online << false << -1 << true << "Stube, syncing";
        QTest::newRow("starting a sync") << State::online << true << int(LockReason::sync) << false << "Stube, syncing";
        QTest::newRow("syncing, not responding")
            << State::unreachable << false << -1 << true << "Stube, not responding";
        // A lock without a reason still has to be announced, so it falls back to the general word
        // "busy".
        QTest::newRow("locked for a reason not given") << State::online << true << -1 << false << "Stube, busy";
        // A reason left over from a lock that ended says nothing.
        QTest::newRow("unlocked") << State::online << false << int(LockReason::restart) << false << "Stube, online";
    }
    void accessibleText()
    {
        QFETCH(State, state);
        QFETCH(bool, locked);
        QFETCH(int, reason);
        QFETCH(bool, syncing);
        QFETCH(QString, says);
        TileInputs in = online();
        in.displayName = QStringLiteral("Stube");
        in.connectionState = state;
        in.isDeviceLocked = locked;
        // -1 leaves the reason unset, since a valid enum value could not stand for "none".
        if (reason >= 0)
            in.lockReason = LockReason(reason);
        in.isSyncing = syncing;
        // The name is built from the inputs and the view together, so both must describe the same
        // moment: the view is made from these very inputs.
        QCOMPARE(tileAccessibleName(in, tileView(in)), says);
    }

    void accessibleDescription()
    {
        TileInputs in = online();
        in.displayName = QStringLiteral("Stube");
        in.hasCustomName = true;
        in.isPersistedDefault = true;
        in.firmwareVersion = QStringLiteral("1.2.3");
        in.platformDisplayName = QStringLiteral("Pi Zero 2 W");
        in.dropPercent = 42;
        // The description is expected to use the long wording, "SD Card: Warning", and not the
        // short label "Warn" that the tile shows.
        in.sdCard = card(QStringLiteral("warning"));
        QCOMPARE(tileAccessibleDescription(tileView(in)),
                 QStringLiteral("Default device, loomcast-1a2b.local, Pi Zero 2 W, Firmware: 1.2.3, Drop Storage: 42%, "
                                "SD Card: Warning"));
        // Offline, the lines the tile hides are not said either.
        in.connectionState = State::unreachable;
        QCOMPARE(tileAccessibleDescription(tileView(in)), QStringLiteral("Default device"));
    }
};

QTEST_GUILESS_MAIN(TestTileModel)
#include "tst_tile_model.moc"
