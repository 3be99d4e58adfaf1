#include "UninstallerTestSupport.h"
#include "helper/HelperProtocol.h"

#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace loomcast::uninstaller;
using loomcast::uninstaller::test::Home;
using loomcast::uninstaller::test::pkexecArguments;
using loomcast::uninstaller::test::writeFile;

namespace {
// Runs the removal to its end.
void removeAll(Uninstaller &u)
{
    QSignalSpy finished(&u, &Uninstaller::finished);
    u.uninstall();
    QVERIFY(finished.count() == 1 || finished.wait(30000));
    QCOMPARE(u.phase(), Phase::Done);
}
} // namespace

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
                                      "Configuration", "Desktop Integration", "System Integration",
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
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        for (const QString &f : home.ours())
            QVERIFY2(!home.has(f), qPrintable(f));
        for (const QString &f : home.foreign())
            QVERIFY2(home.has(f), qPrintable(f));
        // Folders that hold our entries stay.
        QVERIFY(home.has("home/.local/share/applications"));
        QVERIFY(home.has("home/.cache/thumbnails/fail"));
        // The client identity stays.
        QVERIFY(home.has("home/.config/Loomcast/client_id"));
        QCOMPARE(u.currentLabel(), QString("Removing system components (password required)…"));
        QVERIFY(spy.count() >= u.items().size() + 2);
    }

    void administratorStepIsOneArgumentVector()
    {
        Home home;
        UninstallerConfig config = home.config();
        config.installedHelper = home.sys + "/lib exec/it's \"ours\"; rm -rf ~";
        home.fill(
            {"sys/lib exec/it's \"ours\"; rm -rf ~", "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"});
        home.record({"sys/polkit-1/actions", "sys/polkit-1"});
        Uninstaller u(config);
        u.scanComponents();
        QCOMPARE(u.foundCount(), 3); // the helper, its policy and the record
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        const QStringList got = pkexecArguments(home.dir.path());
        QCOMPARE(got.size(), 9);
        QCOMPARE(got.mid(0, 3), (QStringList{"--disable-internal-agent", "/bin/sh", "-c"}));
        // A helper folder the installation did not make stays, even when empty. polkit's folders,
        // which it made, go when the policy leaves them empty.
        QCOMPARE(got.mid(4), (QStringList{"loomcast-uninstall", "",
                                          home.abs("sys/polkit-1/actions") + "\n" + home.abs("sys/polkit-1"),
                                          config.installedHelper, config.installedPolicy}));
        QVERIFY(home.has("sys/lib exec"));
        QVERIFY(!home.has("sys/polkit-1"));
    }

    // An installation under a /usr/local-style prefix (and a file of ours under /usr): our files
    // there are listed, marked for the administrator and removed in the one administrator step
    // with the helper, which refreshes the desktop caches of both folders; other files stay.
    void systemInstallationInAdministratorStep()
    {
        Home home;
        home.fill(home.ours());
        home.fill(home.foreign());
        home.adminFolders << home.prefix << home.systemPrefix;
        home.record(home.installationFolders());
        Uninstaller u(home.config());
        u.scanComponents();
        QStringList system{home.abs("usr/local/share/loomcast/made-folders")};
        for (const QString &f : home.ours()) {
            if (f.startsWith("usr/"))
                system << home.abs(f);
        }
        QStringList marked;
        for (const RemovalItem &item : u.items()) {
            marked << item.adminEntries;
            if (item.label == "Loomcast Programs" || item.label == "System Integration")
                QVERIFY2(item.exists && item.requiresAdmin, qPrintable(item.label));
        }
        std::sort(marked.begin(), marked.end());
        std::sort(system.begin(), system.end());
        QCOMPARE(marked, system);
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        const QStringList args = pkexecArguments(home.dir.path());
        QCOMPARE(args.value(5), home.prefix + "/share\n" + home.systemPrefix + "/share");
        // The folders the installation made below the prefix, deepest first, and the helper's.
        const QStringList emptied = args.value(6).split('\n');
        for (const char *folder :
             {"usr/local/libexec/loomcast", "usr/local/libexec", "usr/local/share/kio/servicemenus",
              "usr/local/share/kio", "usr/local/share/mime/packages", "usr/local/share/mime", "sys/libexec/loomcast"})
            QVERIFY2(emptied.contains(home.abs(folder)), folder);
        QVERIFY(emptied.indexOf(home.abs("usr/local/libexec/loomcast")) <
                emptied.indexOf(home.abs("usr/local/libexec")));
        for (const char *kept : {"usr/local", "usr/local/bin", "usr/local/share", "usr/share/thumbnailers"})
            QVERIFY2(!emptied.contains(home.abs(kept)), kept);
        QStringList removedByAdmin = args.mid(7);
        std::sort(removedByAdmin.begin(), removedByAdmin.end());
        QStringList expected =
            system + QStringList{home.abs("sys/libexec/loomcast/loomcast-helper"),
                                 home.abs("sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy")};
        std::sort(expected.begin(), expected.end());
        QCOMPARE(removedByAdmin, expected);
        for (const QString &f : home.ours())
            QVERIFY2(!home.has(f), qPrintable(f));
        for (const QString &f : home.foreign())
            QVERIFY2(home.has(f), qPrintable(f));
        // Another file keeps the helper's folder.
        QVERIFY(home.has("sys/libexec/loomcast/other-tool"));
        // The folders the installation made went once empty; those holding other files stay, and
        // so do the system's.
        for (const char *gone : {"usr/local/libexec", "usr/local/share/thumbnailers", "usr/local/share/kio",
                                 "usr/local/share/mime", "usr/local/share/icons/hicolor/symbolic"})
            QVERIFY2(!home.has(gone), gone);
        for (const char *kept : {"usr/local/bin", "usr/local/share/applications", "usr/local/share/metainfo",
                                 "usr/local/share/icons/hicolor/scalable/apps", "usr/share/thumbnailers"})
            QVERIFY2(home.has(kept), kept);
    }

    // What the installation made beside our files goes with them, when we may remove it ourselves
    // (as root): a desktop cache that describes only our files, and the folders left empty. A
    // cache that was not there is not made (the data folder of the home has none).
    void tidiesWhatTheInstallationMade()
    {
        Home home;
        home.fill(home.ours());
        home.fill({"usr/local/share/mime/globs2", "usr/local/share/mime/mime.cache",
                   "usr/local/share/mime/application/x-embroidery-pes.xml",
                   "usr/local/share/applications/mimeinfo.cache", "usr/local/share/icons/hicolor/icon-theme.cache",
                   "home/.local/share/applications/org.other.desktop"});
        home.record(home.installationFolders());
        Uninstaller u(home.config());
        u.scanComponents();
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        for (const char *gone : {"usr/local/libexec", "usr/local/share/mime", "usr/local/share/applications",
                                 "usr/local/share/icons", "usr/local/share/thumbnailers", "usr/local/share/kio",
                                 "usr/local/share/metainfo", "home/.local/share/Loomcast"})
            QVERIFY2(!home.has(gone), gone);
        for (const char *kept : {"usr/local/bin", "usr/local/share", "usr/bin", "home/.local/share/applications"})
            QVERIFY2(home.has(kept), kept);
        QVERIFY(!home.has("home/.local/share/applications/mimeinfo.cache"));
    }

    // An installation under a prefix it made (the install rules' record names the prefix, "bin"
    // and "share" besides the folders below them): they go once empty, with the record; a line
    // naming a folder the installation cannot have made, or written otherwise than the install
    // rules write, is ignored, and a folder that still holds another file stays.
    void removesTheFoldersTheInstallationMade_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("all empty") << QString() << QStringList{"usr/local/bin", "usr/local/share", "usr/local"}
                                   << QStringList{"usr", "usr/decoy", "usr/local-decoy"};
        QTest::newRow("another file in bin")
            << "usr/local/bin/other" << QStringList{"usr/local/share", "usr/local/share/loomcast"}
            << QStringList{"usr/local/bin/other", "usr/local", "usr", "usr/decoy"};
    }
    void removesTheFoldersTheInstallationMade()
    {
        QFETCH(QString, other);
        QFETCH(QStringList, gone);
        QFETCH(QStringList, kept);
        Home home;
        home.fill(home.ours());
        if (!other.isEmpty())
            home.fill({other});
        QDir().mkpath(home.abs("usr/decoy"));
        QDir().mkpath(home.abs("usr/local-decoy"));
        home.record(home.installationFolders());
        QFile record(home.abs("usr/local/share/loomcast/made-folders"));
        QVERIFY(record.open(QIODevice::Append));
        record.write("bin\nshare\n.\n../decoy\n../local-decoy\n/etc\nbin/..\nshare/../..\n\n");
        record.close();
        UninstallerConfig config = home.config();
        QStringList expected;
        for (const QString &folder : home.installationFolders())
            expected << home.abs(folder);
        expected << home.prefix + "/bin" << home.prefix + "/share" << home.prefix;
        QCOMPARE(recordedMadeFolders(config), expected);
        Uninstaller u(config);
        u.scanComponents();
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        QVERIFY(!home.has("usr/local/share/loomcast/made-folders"));
        for (const QString &folder : gone)
            QVERIFY2(!home.has(folder), qPrintable(folder));
        for (const QString &folder : kept)
            QVERIFY2(home.has(folder), qPrintable(folder));
    }

    // Only what the installation recorded as made goes: folders that were there before the install
    // stay, also when they are left empty (here libexec, share/applications and share/metainfo).
    void foldersThereBeforeStay()
    {
        Home home;
        home.fill(home.ours());
        home.record({"usr/local/libexec/loomcast", "usr/local/share/loomcast"});
        Uninstaller u(home.config());
        u.scanComponents();
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        for (const char *gone : {"usr/local/libexec/loomcast", "usr/local/share/loomcast"})
            QVERIFY2(!home.has(gone), gone);
        for (const char *kept : {"usr/local/libexec", "usr/local/share/applications", "usr/local/share/metainfo",
                                 "usr/local/share/thumbnailers", "sys/polkit-1/actions"}) {
            QVERIFY2(home.has(kept), kept);
            QVERIFY2(QDir(home.abs(kept)).isEmpty(), kept);
        }
    }

    // The staging folder is where the program stages (the home of the password database), also
    // when XDG_DATA_HOME lies elsewhere: a staged image there is found and removed, with the
    // "Loomcast" folder around it, and the removal ends without failures.
    void stagingFolderOutsideTheDataFolder()
    {
        Home home;
        home.fill({"pwhome/.local/share/Loomcast/Staging/loomcast_latest_arm64.loom.image",
                   "pwhome/.local/share/Loomcast/Staging/loomcast_latest_arm64.img.gz",
                   "home/.local/share/Loomcast/notes.json"});
        UninstallerConfig config = home.config();
        config.stagingFolder = home.abs("pwhome/.local/share/Loomcast/Staging");
        Uninstaller u(config);
        u.scanComponents();
        const auto staging = std::find_if(u.items().cbegin(), u.items().cend(),
                                          [](const RemovalItem &i) { return i.label == "Staging Folder"; });
        QVERIFY(staging != u.items().cend());
        QVERIFY(staging->exists);
        QCOMPARE(staging->path, config.stagingFolder);
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        QVERIFY(!home.has("pwhome/.local/share/Loomcast"));
        QVERIFY(home.has("pwhome/.local/share"));
        QVERIFY(!home.has("home/.local/share/Loomcast"));
        // The program's own staging folder is the helper's.
        QCOMPARE(UninstallerConfig::defaults().stagingFolder,
                 loomcast::HelperProtocol::stagingFolderForUid(::getuid()));
    }

    // The rows name our own folders, not the data and configuration folders they lie in.
    void rowsNameOurFolders()
    {
        Home home;
        QStringList paths;
        for (const RemovalItem &i : defaultRemovalItems(home.config()))
            paths << i.label + ": " + i.path;
        QVERIFY2(paths.contains("Application Data: " + home.data + "/{Loomcast, group.com.loomcast.macos}"),
                 qPrintable(paths.join('\n')));
        QVERIFY2(paths.contains("Configuration: " + home.configHome + "/Loomcast"), qPrintable(paths.join('\n')));
        QVERIFY2(paths.contains("Preview Cache: " + home.cache + "/Loomcast"), qPrintable(paths.join('\n')));
    }

    // A folder we made goes with our files only when nothing else is left in it: the helper's
    // folder, also when we may remove the helper ourselves (as root), and the configuration folder,
    // which stays while it keeps the client identity, with the identity in it.
    void folderGoesWhenEmpty_data()
    {
        QTest::addColumn<QStringList>("ours");
        QTest::addColumn<QString>("other"); // a file that stays, or none
        QTest::addColumn<bool>("administrator");
        QTest::addColumn<QString>("folder");
        const QStringList helper{"sys/libexec/loomcast/loomcast-helper"};
        const QString helperFolder = "sys/libexec/loomcast";
        QTest::newRow("helper, administrator step") << helper << "" << true << helperFolder;
        QTest::newRow("helper, administrator step, folder not empty")
            << helper << "sys/libexec/loomcast/notes" << true << helperFolder;
        QTest::newRow("helper, own removal") << helper << "" << false << helperFolder;
        QTest::newRow("helper, own removal, folder not empty")
            << helper << "sys/libexec/loomcast/notes" << false << helperFolder;
        const QStringList settings{"home/.config/Loomcast/Loomcast.conf", "home/.config/Loomcast/Loomcast.conf.lock"};
        QTest::newRow("configuration, no client identity") << settings << "" << true << "home/.config/Loomcast";
        QTest::newRow("configuration, client identity kept")
            << settings << "home/.config/Loomcast/client_id" << true << "home/.config/Loomcast";
        // Found by the scan and removed, not listed as not found while it stays.
        QTest::newRow("configuration, empty")
            << QStringList{"home/.config/Loomcast/"} << "" << true << "home/.config/Loomcast";
    }

    void folderGoesWhenEmpty()
    {
        QFETCH(QStringList, ours);
        QFETCH(QString, other);
        QFETCH(bool, administrator);
        QFETCH(QString, folder);
        Home home;
        for (const QString &path : ours) // a path ending in "/" is a folder
            path.endsWith(u'/') ? void(QDir().mkpath(home.abs(path))) : home.fill({path});
        if (!other.isEmpty())
            home.fill({other});
        home.record({"sys/libexec/loomcast"});
        if (!administrator)
            home.adminFolders.clear();
        Uninstaller u(home.config());
        u.scanComponents();
        QVERIFY(u.foundCount() > 0);
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList());
        QVERIFY(!home.has(ours.first()));
        QCOMPARE(home.has(folder), !other.isEmpty());
        if (!other.isEmpty())
            QVERIFY(home.has(other));
        QVERIFY(home.has(folder.section(QLatin1Char('/'), 0, -2)));
    }

    // When the administrator step cannot run at all, the window can say why.
    void administratorProblemIsNamed_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("errorOutput");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no agent") << 127
                                  << QByteArray("Error executing command as another user: No authentication agent "
                                                "found.\n")
                                  << "The administrator step could not run: Error executing command as another "
                                     "user: No authentication agent found.";
        QTest::newRow("dismissed") << 126 << QByteArray() << "The administrator step was not authorised.";
        QTest::newRow("script failed, control characters") << 1 << QByteArray("rm: cannot remove 'x': \x1b[1mBusy\n\n")
                                                           << "The administrator step failed: rm: cannot remove "
                                                              "'x': [1mBusy";
        QTest::newRow("removal failed, then a cache warning")
            << 1
            << QByteArray("loomcast-uninstall: removing files: rm: cannot remove '/usr/local/bin/loomcast': "
                          "Read-only file system\nupdate-mime-database: warning: unrelated\n")
            << "The administrator step could not remove the files: rm: cannot remove '/usr/local/bin/loomcast': "
               "Read-only file system";
        QTest::newRow("no pkexec") << -1 << QByteArray() << "";
    }

    void administratorProblemIsNamed()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, errorOutput);
        QFETCH(QString, problem);
        Home home;
        home.fill({"sys/libexec/loomcast/loomcast-helper"});
        UninstallerConfig config = home.config();
        if (status < 0) {
            config.pkexec = home.dir.path() + "/no-such-pkexec";
            problem = "The administrator step could not start: " + config.pkexec + " was not found.";
        } else {
            // A pkexec that says why it cannot run the step, as the real one does.
            const QString said = home.dir.path() + "/pkexec.said";
            writeFile(said, errorOutput);
            writeFile(config.pkexec,
                      "#!/bin/sh\ncat '" + QFile::encodeName(said) + "' >&2\nexit " + QByteArray::number(status) + "\n",
                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        Uninstaller u(config);
        u.scanComponents();
        removeAll(u);
        QCOMPARE(u.failedItems(), QStringList{home.abs("sys/libexec/loomcast/loomcast-helper")});
        QCOMPARE(u.adminProblem(), problem);
    }

    void onlyHelperFilesGiveTheirTexts()
    {
        Home home;
        home.fill(
            {"sys/libexec/loomcast/loomcast-helper", "sys/polkit-1/actions/com.loomcast.macos.loomcasthelper.policy"});
        Uninstaller u(home.config());
        u.scanComponents();
        QStringList labels;
        connect(&u, &Uninstaller::changed, this, [&] {
            if (labels.isEmpty() || labels.last() != u.currentLabel())
                labels << u.currentLabel();
        });
        removeAll(u);
        QCOMPARE(labels, (QStringList{"Removing Privileged Helper Tool…", "Removing Helper Policy…",
                                      "Removing system components (password required)…"}));
    }

    void nothingFound()
    {
        Home home;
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
        QTest::newRow("read-only entry") << "readonly" << QStringList{"home/.config/Loomcast/Loomcast.conf"}
                                         << QStringList{"home/.config/Loomcast/Loomcast.conf"};
        QTest::newRow("vanished after scan") << "vanished" << QStringList{"home/.cache/Loomcast"} << QStringList{};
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
        const QString locked = home.abs("home/.config/Loomcast");
        if (kind == "readonly")
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        Uninstaller u(config);
        u.scanComponents();
        if (kind == "vanished")
            QVERIFY(QDir(home.abs("home/.cache/Loomcast")).removeRecursively());
        removeAll(u);
        if (kind == "readonly")
            QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QStringList expected;
        for (const QString &f : expectedFailures)
            expected << home.abs(f);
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
