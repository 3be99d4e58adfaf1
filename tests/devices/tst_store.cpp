/*
 * Checks the observable behaviour of DeviceStore: its starting state, change signals, stored
 * settings, names file, host name matching and the values it derives per adapter. Tests take a
 * fresh store from one shared fixture, put state in through the store's own calls or the stateOf
 * and editAdapter helpers, then read it back through the public getters. Hosts are often written
 * one way and read another, so the checks also pin down how spellings are reduced to one key.
 * Settings and the names file are read when a store is built, so a test that prepares them must do
 * so before calling newStore.
 */
#include "DeviceTestSupport.h"
#include "HeldJob.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;

// Qt Test runs the private slots on a single instance, so m_fixture is shared by all of them and
// has to be reset between tests. A slot ending in _data supplies the rows for the slot of the same
// name, which then runs once per row.
class TestStore : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;

    // release() gives up the smart pointer's ownership, so the caller must take the raw pointer
    // over. The tests wrap it in a unique_ptr at once, which also frees the store when a failed
    // check returns early.
    DeviceStore *newStore() { return m_fixture.makeStore().release(); }

    // Sets only the used bytes and leaves the rest of the response at its defaults. No capacity is
    // given here, so the percentages expected in dropStoragePercent come from the store's own 12
    // GiB limit.
    static StorageResponse storageUsing(qint64 bytes)
    {
        StorageResponse s;
        s.drop.usedBytes = bytes;
        return s;
    }

private slots:
    // Runs before every test function and every data row. If the check fails, Qt Test skips that
    // test instead of running it on a half-prepared fixture.
    void init() { QVERIFY(m_fixture.begin(0)); }

    void cleanup() { m_fixture.end(); }

    void initialState()
    {
        std::unique_ptr<DeviceStore> store(newStore());
        QCOMPARE(store->statusMessage(), QStringLiteral("Ready."));
        QCOMPARE(store->statusType(), StatusType::info);
        QVERIFY(store->devices().isEmpty());
        QVERIFY(!store->isScanning());
        QVERIFY(!store->isTransferring());
        QVERIFY(!store->isBrowserTransferActive());
        QVERIFY(fieldOf(*store, &AdapterState::localName).isEmpty());
        QVERIFY(!store->defaultDeviceID());
        QVERIFY(store->lockedHosts().isEmpty());
        QVERIFY(!store->hasScannedOnce());
        QVERIFY(!store->pendingShareSelection());
        // Compares addresses, not contents: the store must work with the fixture's own client and
        // event objects, not with copies.
        QCOMPARE(&store->client(), &m_fixture.client());
        QCOMPARE(&store->events(), &m_fixture.events());
    }

    void propertiesAnnounceChanges()
    {
        std::unique_ptr<DeviceStore> store(newStore());
        // The spies are attached after construction, so anything emitted while the store was being
        // built is not counted.
        QSignalSpy status(store.get(), &DeviceStore::statusChanged);
        QSignalSpy devices(store.get(), &DeviceStore::devicesChanged);
        store->setStatus(QStringLiteral("Scanning network…"), StatusType::warning);
        // Repeating the same text and type must emit nothing, which is why the count stays at 1.
        store->setStatus(QStringLiteral("Scanning network…"), StatusType::warning);
        QCOMPARE(status.size(), 1);
        // The properties are read-only outside the store; its state changes announce themselves.
        QVERIFY(!store->setProperty("statusType", QVariant::fromValue(StatusType::error)));
        QCOMPARE(store->statusType(), StatusType::warning);
        // Only the type differs here, the text is the same. That alone counts as a change and
        // brings the signal count to 2.
        stateOf(*store).setStatus(QStringLiteral("Scanning network…"), StatusType::error);
        QCOMPARE(store->statusType(), StatusType::error);
        QCOMPARE(status.size(), 2);
        const DeviceList list{{QStringLiteral("loomcast-a.local"), {}, {}}};
        QVERIFY(!store->setProperty("devices", QVariant::fromValue(list)));
        stateOf(*store).setDevices(list);
        QCOMPARE(store->property("devices").value<DeviceList>(), list);
        // One signal, from setDevices; the refused property write before it must not have
        // announced anything.
        QCOMPARE(devices.size(), 1);
    }

    // Everything about one adapter is one state with one change signal carrying its host key.
    void adapterStateAnnouncesItsHost()
    {
        std::unique_ptr<DeviceStore> store(newStore());
        QSignalSpy changed(store.get(), &DeviceStore::adapterStateChanged);
        // The capital letters and the trailing dot are dropped and ".local" is added, so this
        // locks the key "loomcast-a.local" and gives the first signal.
        store->lockHost(QStringLiteral("Loomcast-A."), 45);
        editAdapter(*store, "loomcast-a", [](AdapterState &a) { a.platform = QStringLiteral("linux/arm64"); });
        // Writing an equal value again must not emit.
        editAdapter(*store, "loomcast-a", [](AdapterState &a) { a.platform = QStringLiteral("linux/arm64"); });
        // This host was never locked, so unlocking it changes nothing and must stay silent.
        store->unlockHost(QStringLiteral("LOOMCAST-B"));
        // The two signals are the lock and the first platform edit; the repeated edit and the
        // needless unlock add none.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("loomcast-a.local"));
        QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("loomcast-a.local"));
        // The lock and the platform were set through different spellings, yet both must end up in
        // the one state for this host.
        const AdapterState a = store->adapterState(QStringLiteral("loomcast-a"));
        QVERIFY(a.locked);
        QCOMPARE(a.platform, std::optional<QString>(QStringLiteral("linux/arm64")));
        QCOMPARE(store->lockedHosts(), HostSet{QStringLiteral("loomcast-a.local")});
        // The map holds just the one adapter with a platform; the unlock of "LOOMCAST-B" must not
        // leave an entry in it.
        QCOMPARE(fieldOf(*store, &AdapterState::platform),
                 (NameMap{{QStringLiteral("loomcast-a.local"), QStringLiteral("linux/arm64")}}));
    }

    void defaultDevice_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("stored");
        QTest::newRow("blanks and capitals") << true << " Loomcast-1A2B "
                                             << "loomcast-1a2b.local";
        QTest::newRow("already a key") << true << "shop-pi.local"
                                       << "shop-pi.local";
        // With present set to false the test passes nullopt, so the two empty strings in this row
        // are not used.
        QTest::newRow("nothing clears") << false << ""
                                        << "";
    }

    void defaultDevice()
    {
        QFETCH(bool, present);
        QFETCH(QString, host);
        QFETCH(QString, stored);
        std::unique_ptr<DeviceStore> store(newStore());
        // Starts from another default so that the clearing row is a real change too. The spy is
        // created after this call, so the signal it causes is not in the count of 1.
        store->setDefaultDevice(QStringLiteral("someone-else"));
        QSignalSpy changed(store.get(), &DeviceStore::defaultDeviceIDChanged);
        store->setDefaultDevice(present ? std::optional(host) : std::nullopt);
        QCOMPARE(changed.size(), 1);
        const QSettings settings;
        const QVariant value = settings.value(QLatin1String(SettingsKeys::defaultDeviceID));
        if (present) {
            QCOMPARE(store->defaultDeviceID(), std::optional(stored));
            QCOMPARE(value.toString(), stored);
            // Matching ignores outer blanks, case and a trailing dot: for the first row "
            // LOOMCAST-1A2B. " must still match "loomcast-1a2b.local".
            QVERIFY(store->isDefaultDevice(QStringLiteral("  ") + host.trimmed().toUpper() + QStringLiteral(". ")));
        } else {
            QVERIFY(!store->defaultDeviceID());
            // An invalid value means the key is gone from the settings, not that an empty string
            // was stored under it.
            QVERIFY(!value.isValid());
            QVERIFY(!store->isDefaultDevice(QStringLiteral("someone-else")));
        }
        // A new store starts with what was stored.
        std::unique_ptr<DeviceStore> again(newStore());
        QCOMPARE(again->defaultDeviceID(), store->defaultDeviceID());
    }

    void storedDefaultIsTakenAsStored()
    {
        // Must come before newStore, because the store picks up the default when it is built.
        // Unlike setDefaultDevice, loading does not normalise: the capitals stay and no ".local"
        // is added.
        QSettings().setValue(QLatin1String(SettingsKeys::defaultDeviceID), QStringLiteral("Loomcast-X"));
        std::unique_ptr<DeviceStore> store(newStore());
        QCOMPARE(store->defaultDeviceID(), std::optional(QStringLiteral("Loomcast-X")));
    }

    void allowedExtensions()
    {
        std::unique_ptr<DeviceStore> store(newStore());
        // A host without any known state gives an empty set, not an error.
        QVERIFY(store->allowedExtensions(QStringLiteral("loomcast-a")).isEmpty());
        editAdapter(*store, "loomcast-a.local", [](AdapterState &a) {
            a.defaultExtensions = QStringList{"pes", "dst"};
            a.additionalExtensions = QStringList{"PES"};
        });
        // The result is the union of both lists, compared with case: "pes" and "PES" remain two
        // entries, giving three in total.
        QCOMPARE(store->allowedExtensions(QStringLiteral("Loomcast-A.")), (QSet<QString>{"pes", "dst", "PES"}));
        QVERIFY(store->allowedExtensions(QStringLiteral("loomcast-b")).isEmpty());
    }

    void namesFileAtStart_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("names");
        QTest::newRow("object of strings") << QByteArray(R"({"loomcast-a.local":"Studio","Loomcast-B":"Shop"})") << 2;
        QTest::newRow("empty object") << QByteArray("{}") << 0;
        QTest::newRow("array") << QByteArray(R"(["Studio"])") << 0;
        // One value of the wrong type rejects the whole file: the valid "Studio" entry is not
        // kept, so the count is 0 and not 1.
        QTest::newRow("value not a string") << QByteArray(R"({"loomcast-a.local":"Studio","b":7})") << 0;
        QTest::newRow("garbage") << QByteArray("not json") << 0;
        QTest::newRow("empty file") << QByteArray() << 0;
    }

    void namesFileAtStart()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, names);
        // Written before the store is built, since the names are loaded at that point.
        m_fixture.home.writeNamesFile(content);
        std::unique_ptr<DeviceStore> store(newStore());
        QCOMPARE(fieldOf(*store, &AdapterState::localName).size(), names);
        if (names == 2) {
            // Keys are used as read: a key that is not lower case is not found by a host.
            QCOMPARE(store->displayName(QStringLiteral("loomcast-a")), QStringLiteral("Studio"));
            // The file's key "Loomcast-B" stays as it is, while the lookup uses the lower case
            // key. Nothing matches, so the host is shown as it was passed.
            QCOMPARE(store->displayName(QStringLiteral("loomcast-b")), QStringLiteral("loomcast-b"));
        }
        // The next save writes a valid object holding exactly the names in memory.
        editAdapter(*store, "loomcast-c.local", [](AdapterState &a) { a.localName = QStringLiteral("Attic"); });
        store->saveDisplayNames();
        const QJsonDocument doc = QJsonDocument::fromJson(m_fixture.home.readNamesFile());
        QVERIFY(doc.isObject());
        // The first row gives 2 + 1 = 3 entries, including the key no host can find. The other
        // rows give 0 + 1 = 1, so saving replaces content that could not be loaded.
        QCOMPARE(doc.object().toVariantHash().size(), names + 1);
        QCOMPARE(doc.object().value("loomcast-c.local").toString(), QStringLiteral("Attic"));
    }

    void namesFileLocation()
    {
        const auto path = DeviceStore::displayNamesFileURL();
        // The path is optional and has to be checked before it is dereferenced below.
        QVERIFY(path);
        QCOMPARE(*path, m_fixture.home.namesFile());
        // The folder must exist once the path has been asked for; the file itself need not.
        QVERIFY(QFileInfo(QFileInfo(*path).path()).isDir());
    }

    void browserTransfers()
    {
        // The store reads the application's job list.
        std::unique_ptr<DeviceStore> store(newStore());
        QSignalSpy active(store.get(), &DeviceStore::isBrowserTransferActiveChanged);
        // QPointer turns null when the job object is destroyed, so the test can see the job end
        // without owning it.
        QPointer<HeldJob> first = HeldJob::start(store->jobs());
        QPointer<HeldJob> second = HeldJob::start(store->jobs());
        QVERIFY(store->isBrowserTransferActive());
        first->release();
        // The job may go away only after control returns to the event loop. QTRY_VERIFY keeps
        // processing events until the pointer is null or the wait times out, so the count is read
        // after the job has gone.
        QTRY_VERIFY(first.isNull());
        QVERIFY(store->isBrowserTransferActive());
        QCOMPARE(store->browserTransferCount(), 1);
        second->release();
        QTRY_VERIFY(second.isNull());
        QVERIFY(!store->isBrowserTransferActive());
        QCOMPARE(store->browserTransferCount(), 0);
        QPointer<HeldJob> third = HeldJob::start(store->jobs());
        QVERIFY(store->isBrowserTransferActive());
        // The signal follows the change between none and some, not the count: on with the first
        // job, off after the second ends, on with the third. Starting the second and ending the
        // first emit nothing.
        QCOMPARE(active.size(), 3);
        // Ends the last job and waits for it, so that none is still running when the test returns.
        third->release();
        QTRY_VERIFY(third.isNull());
    }

    void endpoint_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("listed, two addresses") << "LOOMCAST-A"
                                               << "192.168.1.20";
        // The host matches despite its case and dot, but the answer keeps the listed spelling
        // "Loomcast-B". The device's "fe80::2" is not used in place of the missing first address.
        QTest::newRow("listed, no address") << "loomcast-b.local."
                                            << "Loomcast-B.local";
        QTest::newRow("listed, first address empty") << "loomcast-c"
                                                     << "loomcast-c.local";
        // A host that is not in the list is trimmed and given ".local", but its capitals are kept.
        QTest::newRow("not listed keeps case") << " Shop-Pi "
                                               << "Shop-Pi.local";
    }

    void endpoint()
    {
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        std::unique_ptr<DeviceStore> store(newStore());
        stateOf(*store).setDevices({{QStringLiteral("loomcast-a.local"), {"192.168.1.20", "192.168.1.3"}, {"fe80::1"}},
                                    {QStringLiteral("Loomcast-B"), {}, {"fe80::2"}},
                                    {QStringLiteral("loomcast-c.local"), {"", "10.0.0.7"}, {}}});
        QCOMPARE(store->endpoint(asked), expected);
    }

    void dropStoragePercent_data()
    {
        QTest::addColumn<qint64>("usedBytes");
        QTest::addColumn<double>("percent");
        // 12 GiB is 12884901888 bytes, so 6442450944 is exactly half. The qint64 casts are needed
        // because a row's values must have the exact type of their column.
        QTest::newRow("half of 12 GiB") << qint64(6442450944) << 50.0;
        // 13000000000 bytes would be about 100.9 percent, so the result is capped at 100.
        QTest::newRow("over 12 GiB is full") << qint64(13000000000) << 100.0;
        QTest::newRow("exactly 12 GiB") << qint64(12884901888) << 100.0;
        QTest::newRow("empty") << qint64(0) << 0.0;
    }

    void dropStoragePercent()
    {
        QFETCH(qint64, usedBytes);
        QFETCH(double, percent);
        std::unique_ptr<DeviceStore> store(newStore());
        // Before any storage is reported there is no value at all, which differs from the 0.0 of
        // the empty row.
        QVERIFY(!store->dropStoragePercent(QStringLiteral("loomcast-a")));
        editAdapter(*store, "loomcast-a.local", [&](AdapterState &a) { a.storage = storageUsing(usedBytes); });
        QCOMPARE(store->dropStoragePercent(QStringLiteral("Loomcast-A")), std::optional(percent));
    }

    void platformDisplayName_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("label");
        QTest::newRow("arm64") << "linux/arm64"
                               << "Pi Zero 2 W";
        QTest::newRow("armv6") << "linux/armv6"
                               << "Pi Zero W";
        // Platform strings are matched with case, so this one is passed through although its lower
        // case form has a label.
        QTest::newRow("other case unchanged") << "Linux/ARM64"
                                              << "Linux/ARM64";
        QTest::newRow("unknown unchanged") << "linux/riscv64"
                                           << "linux/riscv64";
    }

    void platformDisplayName()
    {
        QFETCH(QString, platform);
        QFETCH(QString, label);
        std::unique_ptr<DeviceStore> store(newStore());
        // An adapter with no reported platform yields nullopt, not an empty label.
        QVERIFY(!store->platformDisplayName(QStringLiteral("loomcast-a")));
        editAdapter(*store, "loomcast-a.local", [&](AdapterState &a) { a.platform = platform; });
        QCOMPARE(store->platformDisplayName(QStringLiteral("loomcast-a")), std::optional(label));
    }

    void nameReads_data()
    {
        QTest::addColumn<QVariant>("remote");     // reported name, or invalid
        QTest::addColumn<QVariant>("local");      // local name, or invalid
        QTest::addColumn<QVariant>("customFlag"); // reported flag, or invalid
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QVariant>("custom"); // customDisplayName, or invalid
        QTest::addColumn<bool>("hasCustom");
        // An invalid QVariant stands for a field that was not set, which keeps it apart from a
        // name that is set but blank.
        const QVariant none;
        // The rows fix the order for the shown name: reported name, then local name, then the host
        // exactly as passed, with blank names skipped.
        QTest::newRow("nothing known: host as passed") << none << none << none << "Loomcast-A." << none << false;
        QTest::newRow("reported wins") << QVariant("Studio") << QVariant("Old") << QVariant(true) << "Studio"
                                       << QVariant("Studio") << true;
        QTest::newRow("local only") << none << QVariant("Attic") << none << "Attic" << QVariant("Attic") << true;
        // The blank name is still returned by customDisplayName, but it is neither shown nor
        // counted as a custom name.
        QTest::newRow("blank local skipped, kept as custom")
            << none << QVariant("  ") << none << "Loomcast-A." << QVariant("  ") << false;
        // The reported flag decides hasCustomName when there is one; it does not hide the local
        // name from the other two reads.
        QTest::newRow("reported false beats local name")
            << none << QVariant("Attic") << QVariant(false) << "Attic" << QVariant("Attic") << false;
        QTest::newRow("blank reported falls back")
            << QVariant(" ") << QVariant("Attic") << none << "Attic" << QVariant("Attic") << true;
    }

    void nameReads()
    {
        QFETCH(QVariant, remote);
        QFETCH(QVariant, local);
        QFETCH(QVariant, customFlag);
        QFETCH(QString, shown);
        QFETCH(QVariant, custom);
        QFETCH(bool, hasCustom);
        const QString key = QStringLiteral("loomcast-a.local");
        std::unique_ptr<DeviceStore> store(newStore());
        // Fields whose column is invalid are left untouched, so the store sees them as unknown and
        // not as empty or false.
        if (remote.isValid())
            editAdapter(*store, key, [&](AdapterState &a) { a.remoteDisplayName = remote.toString(); });
        if (local.isValid())
            editAdapter(*store, key, [&](AdapterState &a) { a.localName = local.toString(); });
        if (customFlag.isValid())
            editAdapter(*store, key, [&](AdapterState &a) { a.remoteHasCustomName = customFlag.toBool(); });
        // Spelled differently from the key on purpose: the lookup must still find the adapter,
        // while the fallback must return this text with its capitals and dot.
        const QString host = QStringLiteral("Loomcast-A.");
        QCOMPARE(store->displayName(host), shown);
        QCOMPARE(store->customDisplayName(host), custom.isValid() ? std::optional(custom.toString()) : std::nullopt);
        QCOMPARE(store->hasCustomName(host), hasCustom);
    }
};

// Runs the tests under a QCoreApplication, which needs no display but still provides the event
// loop that the job test waits on. The moc include after it is required because the Q_OBJECT class
// is declared in a source file.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
