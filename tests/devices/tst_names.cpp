/*
 * Runs a DeviceStore against a fake adapter and checks how display names and file-extension lists
 * pass between the two and the names file on disk. A test prepares the adapter's reply, makes a
 * store for one device, waits for one of its calls, then compares the stored state, the requests
 * that reached the adapter and the file. Replies and seeded state have to be in place before the
 * call under test. The failure tests plant a known value first, so that a kept value can be told
 * from one that was absent all along.
 */
#include "DeviceTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;

// Qt Test finds the private slots through the meta-object and feeds a test from the slot that has
// its name with _data added. It runs init and cleanup around every data row, not just every
// function, so each row has a fixture begun anew.
class TestNames : public QObject
{
    Q_OBJECT
    StoreFixture m_fixture;
    // Not owned: this is the address of the fixture's adapter, taken anew by init before each row.
    FakeAdapter *m_adapter = nullptr;
    // The store keeps the adapter's state and its entry in the names file under this key. The
    // tests pass other spellings, such as loomcast-a or LOOMCAST-A.local. with a closing dot, and
    // expect them to land here.
    const QString m_key = QStringLiteral("loomcast-a.local");

    DiscoveredDevice device() const { return deviceAt(*m_adapter, QStringLiteral("Loomcast-A")); }
    std::unique_ptr<DeviceStore> newStore() { return m_fixture.makeStore({device()}); }

    // Takes the name from the last rename request. With no request it gives a marker text instead
    // of an empty string, so a rename that was not sent cannot pass for a reset. A display_name
    // that is missing or null reads as empty too.
    QString sentName() const
    {
        const auto requests = m_adapter->requestsTo("/api/devicename");
        return requests.isEmpty()
                   ? QStringLiteral("<none>")
                   : QJsonDocument::fromJson(requests.last().body).object().value("display_name").toString();
    }

    // Bytes that hold no JSON object come out as an empty object, so a test that needs the file to
    // exist has to check that separately.
    QJsonObject namesFile() const { return QJsonDocument::fromJson(m_fixture.home.readNamesFile()).object(); }

private slots:
    void init()
    {
        // A failed begin leaves init here, before the adapter is looked up, and Qt Test then does
        // not run the test body.
        QVERIFY(m_fixture.begin());
        m_adapter = &m_fixture.adapter();
    }

    void cleanup() { m_fixture.end(); }

    void renameSendsTheCleanName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");
        // The outer blanks, both angle brackets and the bell character go, while the single space
        // between the words stays: what is sent is "Sewing Room".
        QTest::newRow("brackets, blanks, a bell") << "  <Sewing\u0007 Room>  "
                                                  << "Sewing Room";
        // This row and the next two each use up the whole input with one kind of removed
        // character. Nothing is left, and the empty name that is sent means a reset.
        QTest::newRow("only spaces resets") << "    "
                                            << "";
        QTest::newRow("only angle brackets resets") << "<>"
                                                    << "";
        QTest::newRow("only control characters resets") << "\u0001\u0002"
                                                        << "";
    }

    void renameSendsTheCleanName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        auto store = newStore();
        auto result = syncWait(store->setDisplayName(typed, QStringLiteral("loomcast-a")));
        // Two checks in one: that the call finished with a result at all, and that this result is
        // a success and not an error.
        QVERIFY(result && *result);
        QCOMPARE(sentName(), sent);
    }

    void renameAndResetWriteTheFile()
    {
        auto store = newStore();
        // No reply is scripted, so the fake adapter answers by itself. The host is given in
        // capitals with a closing dot, yet the state must appear under the lower-case key.
        auto renamed = syncWait(store->setDisplayName(QStringLiteral("Studio"), QStringLiteral("LOOMCAST-A.local.")));
        QVERIFY(renamed && *renamed);
        QCOMPARE(store->adapterState(m_key).localName.value_or(QString()), QStringLiteral("Studio"));
        QCOMPARE(store->adapterState(m_key).remoteDisplayName.value_or(QString()), QStringLiteral("Studio"));
        QVERIFY(store->hasCustomName(QStringLiteral("loomcast-a")));
        QCOMPARE(namesFile(), (QJsonObject{{m_key, "Studio"}}));

        // No name at all is the request to reset. The adapter receives an empty name, and both
        // stored names must become absent, not empty.
        auto reset = syncWait(store->setDisplayName(std::nullopt, QStringLiteral("loomcast-a")));
        QVERIFY(reset && *reset);
        QCOMPARE(sentName(), QString());
        QVERIFY(!store->adapterState(m_key).localName);
        QVERIFY(!store->adapterState(m_key).remoteDisplayName);
        QVERIFY(!store->hasCustomName(QStringLiteral("loomcast-a")));
        // A reset rewrites the file as an empty object and does not delete it.
        QVERIFY(QFile::exists(m_fixture.home.namesFile()));
        QCOMPARE(namesFile(), QJsonObject());
        // With no stored name left, the store hands back the host just as the caller wrote it.
        QCOMPARE(store->displayName(QStringLiteral("loomcast-a")), QStringLiteral("loomcast-a"));
    }

    void replyDecidesTheState_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("stored"); // empty: names removed, flag false
        QTest::newRow("custom name confirmed, trimmed")
            << QJsonObject{{"success", true}, {"display_name", " Attic "}, {"is_custom", true}} << "Attic";
        // The is_custom flag outweighs the name: the reply does carry one, but since it is not
        // custom, neither the reported name nor the typed one is kept.
        QTest::newRow("not custom after a rename")
            << QJsonObject{{"success", true}, {"display_name", "loomcast-a"}, {"is_custom", false}} << "";
        // The opposite case: the flag is true but there is no name to go with it, so the stored
        // flag must end up false. A name of blanks counts as no name as well.
        QTest::newRow("custom without a name") << QJsonObject{{"success", true}, {"is_custom", true}} << "";
        QTest::newRow("custom with a blank name")
            << QJsonObject{{"success", true}, {"display_name", "  "}, {"is_custom", true}} << "";
    }

    void replyDecidesTheState()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QString, stored);
        auto store = newStore();
        // Both names start as "Old", so the rows that expect nothing prove a removal and not just
        // that nothing was written.
        editAdapter(*store, m_key, [](AdapterState &a) { a.localName = a.remoteDisplayName = QStringLiteral("Old"); });
        m_adapter->script("POST", "/api/devicename", FakeResponse::json(reply));
        // "Studio" is typed in every row and expected in none: the state follows what the adapter
        // confirms, not what was asked for.
        auto result = syncWait(store->setDisplayName(QStringLiteral("Studio"), QStringLiteral("loomcast-a")));
        QVERIFY(result && *result);
        QCOMPARE(store->adapterState(m_key).remoteHasCustomName.value_or(false), !stored.isEmpty());
        QCOMPARE(store->adapterState(m_key).localName.value_or(QString()), stored);
        QCOMPARE(store->adapterState(m_key).remoteDisplayName.value_or(QString()), stored);
        // The comparisons above read an absent name and an empty one alike; this one makes sure
        // that a removed name is really absent.
        QCOMPARE(store->adapterState(m_key).localName.has_value(), !stored.isEmpty());
        QCOMPARE(namesFile().value(m_key).toString(), stored);
    }

    // An adapter may report a name of any length, in its device record or its reply to a
    // rename, and an older version may have kept one whole: it is kept cut to a few hundred
    // characters, start and end, and the display-names file read back holds it so.
    void longNamesAreStoredBounded_data()
    {
        QTest::addColumn<QString>("road");
        for (const char *road : {"device record", "rename reply", "older file"})
            QTest::newRow(road) << QString::fromLatin1(road);
    }
    void longNamesAreStoredBounded()
    {
        QFETCH(QString, road);
        // "Studio " has 7 characters and " end" has 4, so 99,989 fillers bring the name to exactly
        // 100,000. The two ends differ from the filler, which shows whether both survive the cut.
        const QString name = QStringLiteral("Studio ") + QString(100'000 - 11, u'x') + QStringLiteral(" end");
        if (road == u"older file")
            m_fixture.home.writeNamesFile(QJsonDocument(QJsonObject{{m_key, name}}).toJson());
        // The old file has to be written before this point, because the store takes its names from
        // the file when it is made.
        auto store = newStore();
        if (road == u"device record") {
            m_adapter->device.insert("display_name", name);
            QVERIFY(run(store->refreshDevice(QStringLiteral("loomcast-a"))));
        } else if (road == u"rename reply") {
            m_adapter->script("POST", "/api/devicename",
                              FakeResponse::json({{"success", true}, {"display_name", name}, {"is_custom", true}}));
            auto result = syncWait(store->setDisplayName(QStringLiteral("Studio"), QStringLiteral("loomcast-a")));
            QVERIFY(result && *result);
        } else {
            // Nothing else on this road asks for a write. Without it the file checks below would
            // depend on the long name planted above.
            store->saveDisplayNames();
        }
        const QString kept = store->adapterState(m_key).localName.value_or(QString());
        QCOMPARE(kept.size(), maxStoredNameLength);
        // The two ends are checked separately, since a plain cut after the first characters would
        // have the right length but lose " end".
        QVERIFY(kept.startsWith(QLatin1String("Studio xxx")));
        QVERIFY(kept.endsWith(QLatin1String("xxx end")));
        QCOMPARE(store->displayName(QStringLiteral("loomcast-a")), kept);
        QCOMPARE(namesFile().value(m_key).toString(), kept);
        QVERIFY(m_fixture.home.readNamesFile().size() < 1000);
        // The next start reads the same name back.
        store.reset();
        QCOMPARE(newStore()->adapterState(m_key).localName.value_or(QString()), kept);
    }

    void failedRenameChangesNothing_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");
        // Without an error text from the adapter, a fixed message stands in. The code stays 0,
        // because the HTTP exchange itself went well.
        QTest::newRow("success false, no error")
            << QJsonObject{{"success", false}, {"is_custom", false}} << 200 << "Could not save device name." << 0;
        QTest::newRow("success false with error")
            << QJsonObject{{"success", false}, {"is_custom", false}, {"error", "Name too long"}} << 200
            << "Name too long" << 0;
        // For an HTTP error the code is the status, here 423, while the message still comes from
        // the reply body.
        QTest::newRow("HTTP error") << QJsonObject{{"error", "locked"}} << 423 << "locked" << 423;
        // The reply lacks is_custom. A missing name is accepted when that flag is there, as the
        // custom-without-a-name row above shows, so it is the flag that a readable reply must
        // have.
        QTest::newRow("unreadable reply")
            << QJsonObject{{"success", true}} << 200 << "Could not read device response." << 0;
    }

    void failedRenameChangesNothing()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(int, code);
        auto store = newStore();
        // This seeds one of the three name fields. The other two must still be empty at the end,
        // and whole maps are compared, so an entry under a wrong key would show as well.
        editAdapter(*store, m_key, [](AdapterState &a) { a.localName = QStringLiteral("Old"); });
        m_adapter->script("POST", "/api/devicename", FakeResponse::json(reply, status));
        auto result = syncWait(store->setDisplayName(QStringLiteral("Studio"), QStringLiteral("loomcast-a")));
        QVERIFY(result && !*result);
        QCOMPARE(result->error().message, message);
        QCOMPARE(result->error().code, code);
        QCOMPARE(fieldOf(*store, &AdapterState::localName), (NameMap{{m_key, "Old"}}));
        QVERIFY(fieldOf(*store, &AdapterState::remoteDisplayName).isEmpty());
        QVERIFY(fieldOf(*store, &AdapterState::remoteHasCustomName).isEmpty());
        // The seeding changed the state in memory without writing a file, so a file found here
        // could only come from the failed rename.
        QVERIFY(!QFile::exists(m_fixture.home.namesFile()));
    }

    void loadExtensionKeyVariants_data()
    {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QStringList>("additional");
        // Sorting goes by character code, capitals before small letters: "pes", "dst", "PES"
        // becomes "PES", "dst", "pes". Spellings that differ in case alone stay separate entries.
        QTest::newRow("defaults, additional; sorted, case and twins kept")
            << QJsonObject{{"success", true},
                           {"defaults", QJsonArray{"pes", "dst", "PES"}},
                           {"additional", QJsonArray{"vp4", "Vp3"}}}
            << QStringList{"PES", "dst", "pes"} << QStringList{"Vp3", "vp4"};
        // Other key names for the same two lists. The reply also has no success field, and that is
        // not taken as a failure.
        QTest::newRow("default, extras") << QJsonObject{{"default", QJsonArray{"jef"}}, {"extras", QJsonArray{"zip"}}}
                                         << QStringList{"jef"} << QStringList{"zip"};
        QTest::newRow("custom") << QJsonObject{{"success", true},
                                               {"defaults", QJsonArray{"exp"}},
                                               {"custom", QJsonArray{"hus", "dst"}}}
                                << QStringList{"exp"} << QStringList{"dst", "hus"};
        // Missing lists are a valid answer and give two empty lists, not an error.
        QTest::newRow("nothing listed") << QJsonObject{{"success", true}} << QStringList{} << QStringList{};
    }

    void loadExtensionKeyVariants()
    {
        QFETCH(QJsonObject, reply);
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, additional);
        m_adapter->extensions = reply;
        auto store = newStore();
        // Planted so that the last check shows a successful load clearing an older error.
        editAdapter(*store, m_key, [](AdapterState &a) { a.extensionsError = QStringLiteral("earlier failure"); });
        QVERIFY(run(store->loadExtensions(device())));
        QCOMPARE(store->defaultExtensions(QStringLiteral("loomcast-a")), defaults);
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-a")), additional);
        QVERIFY(!store->extensionsError(QStringLiteral("loomcast-a")));
    }

    void failedLoadKeepsTheLists_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("success false") << 200 << QJsonObject{{"success", false}} << "Unknown error.";
        QTest::newRow("success false with text") << 200 << QJsonObject{{"success", false}, {"error", "busy"}} << "busy";
        QTest::newRow("HTTP error") << 500 << QJsonObject{{"error", "disk"}} << "disk";
    }

    void failedLoadKeepsTheLists()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        auto store = newStore();
        QVERIFY(run(store->loadExtensions(device())));
        const QStringList before = store->defaultExtensions(QStringLiteral("loomcast-a"));
        // If this list were empty, the later comparison would hold even for a load that had wiped
        // it.
        QVERIFY(!before.isEmpty());
        // Scripted for one request, so the third load gets the adapter's normal answer again and
        // can clear the error.
        m_adapter->scriptOnce("GET", "/api/extensions", FakeResponse::json(reply, status));
        QVERIFY(run(store->loadExtensions(device())));
        QCOMPARE(store->defaultExtensions(QStringLiteral("loomcast-a")), before);
        QCOMPARE(store->extensionsError(QStringLiteral("loomcast-a")), std::optional(error));
        QVERIFY(run(store->loadExtensions(device())));
        QVERIFY(!store->extensionsError(QStringLiteral("loomcast-a")));
    }

    void saveExtensions()
    {
        auto store = newStore();
        // Defaults never loaded: the save loads them right after.
        m_adapter->script("POST", "/api/extensions", FakeResponse::json(QJsonObject{{"success", true}}));
        // Mixed case, a leading blank and no sorting: the request has to carry the list exactly
        // like this, and only the stored copy is sorted.
        const QStringList sent{"vp4", "VP3", " zip"};
        auto saved = syncWait(store->saveAdditionalExtensions(device(), sent));
        QVERIFY(saved && *saved);
        const auto posts = m_adapter->requestsTo("/api/extensions");
        QCOMPARE(posts.size(), 2); // the POST, then the GET
        QCOMPARE(posts.first().method, QByteArray("POST"));
        QCOMPARE(QJsonDocument::fromJson(posts.first().body).object().value("additional").toArray(),
                 QJsonArray::fromStringList(sent));
        QCOMPARE(posts.last().method, QByteArray("GET"));
        QCOMPARE(store->defaultExtensions(QStringLiteral("loomcast-a")).size(), 7);
        // The GET's own list (empty) is what was loaded last.
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-a")), QStringList{});

        // Defaults known: no load; a reply without a list stores the sent one, sorted.
        QVERIFY(syncWait(store->saveAdditionalExtensions(device(), sent)).value());
        // The count covers both methods on this path: two requests from the first save plus one
        // POST now. A second GET would make it four.
        QCOMPARE(m_adapter->requestsTo("/api/extensions").size(), 3);
        // By character code the blank comes before "V" and "V" before "v". The leading blank of "
        // zip" is kept.
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-a")), (QStringList{" zip", "VP3", "vp4"}));
        // A reply with its own list wins.
        m_adapter->clearScripts();
        // With the script gone, the adapter's own reply carries a list, and that is what gets
        // stored.
        QVERIFY(syncWait(store->saveAdditionalExtensions(device(), {"hus", "dst"})).value());
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-a")), (QStringList{"dst", "hus"}));
        // Two additional extensions are stored by now, yet the count stays at the seven of the
        // defaults.
        QCOMPARE(store->allowedExtensions(QStringLiteral("loomcast-a")).size(), 7);
    }

    void failedSaveChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("success false") << 200 << QJsonObject{{"success", false}} << "Saving failed.";
        QTest::newRow("success false with text")
            << 200 << QJsonObject{{"success", false}, {"error", "bad ext"}} << "bad ext";
        QTest::newRow("HTTP error") << 400 << QJsonObject{{"error", "additional required"}} << "additional required";
    }

    void failedSaveChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, message);
        auto store = newStore();
        // The error field belongs to loading: a failed save reports through its result and must
        // leave this text alone.
        editAdapter(*store, m_key, [](AdapterState &a) {
            a.additionalExtensions = QStringList{"zip"};
            a.extensionsError = QStringLiteral("kept");
        });
        m_adapter->script("POST", "/api/extensions", FakeResponse::json(reply, status));
        auto saved = syncWait(store->saveAdditionalExtensions(device(), {"vp4"}));
        QVERIFY(saved && !*saved);
        QCOMPARE(saved->error().message, message);
        QCOMPARE(store->additionalExtensions(QStringLiteral("loomcast-a")), QStringList{"zip"});
        QCOMPARE(store->extensionsError(QStringLiteral("loomcast-a")), std::optional(QStringLiteral("kept")));
        // The defaults were not loaded here either, but the GET that follows a successful save
        // must not follow a failed one.
        QCOMPARE(m_adapter->requestsTo("/api/extensions").size(), 1);
    }
};

// Starts a QCoreApplication, so no display is needed. The moc file has to be included after it,
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNames)
#include "tst_names.moc"
