#include "UninstallerTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace loomcast::uninstaller;
using loomcast::uninstaller::test::Home;

class TestUninstallerRemoval : public QObject
{
    Q_OBJECT

private slots:
    void componentListIsFixed()
    {
        Home home;
        const QList<RemovalItem> items = defaultRemovalItems(home.config());
        QStringList labels;
        for (const RemovalItem &i : items) {
            labels << i.label;
            QVERIFY(!i.exists);
            QCOMPARE(i.requiresAdmin, i.label == "Privileged Helper Tool" || i.label == "Helper Policy");
        }
        QCOMPARE(labels, (QStringList{"Loomcast Programs", "Staging Folder", "Application Data", "Preview Cache",
                                      "Configuration", "Client Identity", "Desktop Integration",
                                      "Privileged Helper Tool", "Helper Policy"}));
    }

    void removesExactlyOurs()
    {
        Home home;
        home.fill(home.ours());
        home.fill(home.foreign());
        Uninstaller u(home.config());
        u.scanComponents();
        QCOMPARE(u.foundCount(), u.items().size());
        QSignalSpy spy(&u, &Uninstaller::changed);
        u.uninstall();
        QCOMPARE(u.phase(), Phase::Done);
        QCOMPARE(u.failedItems(), QStringList());
        for (const QString &f : home.ours())
            QVERIFY2(!home.has(f), qPrintable(f));
        for (const QString &f : home.foreign())
            QVERIFY2(home.has(f), qPrintable(f));
        // Folders that hold our entries stay.
        QVERIFY(home.has("home/.local/share/applications"));
        QVERIFY(home.has("home/.cache/thumbnails/fail"));
        QCOMPARE(home.secretRemovals, 1);
        QCOMPARE(u.currentLabel(), QString("Removing system components (password required)…"));
        QVERIFY(spy.count() >= u.items().size() + 2);
    }

    void administratorStepIsOneArgumentVector()
    {
        Home home;
        home.secretPresent = false;
        UninstallerConfig config = home.config();
        config.installedHelper = home.sys + "/lib exec/it's \"ours\"; rm -rf ~";
        home.fill(
            {"sys/lib exec/it's \"ours\"; rm -rf ~", "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"});
        Uninstaller u(config);
        u.scanComponents();
        QCOMPARE(u.foundCount(), 2);
        u.uninstall();
        QCOMPARE(u.failedItems(), QStringList());
        QFile args(home.dir.path() + "/pkexec.args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QStringList got = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(got, (QStringList{"--disable-internal-agent", "/usr/bin/rm", "-f", "--", config.installedHelper,
                                   config.installedPolicy}));
        QVERIFY(home.has("sys/lib exec"));
    }

    void onlyHelperFilesGiveTheirTexts()
    {
        Home home;
        home.fill(
            {"sys/libexec/loomcast/loomcast-helper", "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"});
        home.secretPresent = false;
        Uninstaller u(home.config());
        u.scanComponents();
        QStringList labels;
        connect(&u, &Uninstaller::changed, this, [&] {
            if (labels.isEmpty() || labels.last() != u.currentLabel())
                labels << u.currentLabel();
        });
        u.uninstall();
        QCOMPARE(labels, (QStringList{"Removing Privileged Helper Tool…", "Removing Helper Policy…",
                                      "Removing system components (password required)…"}));
    }

    void nothingFound()
    {
        Home home;
        home.secretPresent = false;
        home.fill(home.foreign());
        Uninstaller u(home.config());
        u.scanComponents();
        QCOMPARE(u.foundCount(), 0);
        QCOMPARE(u.items().size(), 9);
        for (const QString &f : home.foreign())
            QVERIFY(home.has(f));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("expectedFailures"); // relative to the temporary root
        QTest::addColumn<QStringList>("stillThere");
        QTest::newRow("declined prompt") << "declined"
                                         << QStringList{"sys/libexec/loomcast/loomcast-helper",
                                                        "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"}
                                         << QStringList{
                                                "sys/libexec/loomcast/loomcast-helper",
                                                "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"};
        QTest::newRow("read-only entry") << "readonly" << QStringList{"home/.config/Loomcast"}
                                         << QStringList{"home/.config/Loomcast/client_id"};
        QTest::newRow("vanished after scan") << "vanished" << QStringList{"home/.cache/Loomcast"} << QStringList{};
        QTest::newRow("secret store refuses")
            << "secret" << QStringList{"Secret Service: com.loomcast.macos / client_id"} << QStringList{};
    }

    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, expectedFailures);
        QFETCH(QStringList, stillThere);
        if (kind == "readonly" && ::geteuid() == 0)
            QSKIP("root ignores folder permissions");
        Home home;
        home.fill(home.ours());
        home.fill(home.foreign());
        UninstallerConfig config = home.config(kind == "declined" ? 126 : 0);
        if (kind == "secret")
            config.secret.remove = [] { return false; };
        const QString locked = home.abs("home/.config/Loomcast");
        if (kind == "readonly")
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        Uninstaller u(config);
        u.scanComponents();
        if (kind == "vanished")
            QVERIFY(QDir(home.abs("home/.cache/Loomcast")).removeRecursively());
        u.uninstall();
        if (kind == "readonly")
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList expected;
        for (const QString &f : expectedFailures)
            expected << (f.startsWith("Secret") ? f : home.abs(f));
        QCOMPARE(u.failedItems(), expected);
        for (const QString &f : stillThere)
            QVERIFY2(home.has(f), qPrintable(f));
        for (const QString &f : home.foreign())
            QVERIFY2(home.has(f), qPrintable(f));
        // Everything else of ours went, whatever failed.
        for (const QString &f : home.ours()) {
            const bool excused = std::any_of(expectedFailures.cbegin(), expectedFailures.cend(),
                                             [&](const QString &e) { return f.startsWith(e); });
            if (!excused)
                QVERIFY2(!home.has(f), qPrintable(f));
        }
        QCOMPARE(u.phase(), Phase::Done);
    }
};

QTEST_GUILESS_MAIN(TestUninstallerRemoval)
#include "tst_uninstaller_removal.moc"
