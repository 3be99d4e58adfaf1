// Staging folder: location and permissions, clean-ups, ageing, listing and deleting images.
#include "FlashTestSupport.h"
#include "common/Clock.h"
#include "flashing/StagingFolder.h"
#include "helper/FlashChecks.h"

#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace loomcast;

namespace {
// The names are spelled out here instead of taken from StagingFolder, and names() compares the
// two. In sorted listings arm64 comes before armv6, while StagingFolder::platforms() puts armv6
// first.
const QString armv6Image = QStringLiteral("loomcast_latest_armv6.loom.image");
const QString arm64Image = QStringLiteral("loomcast_latest_arm64.loom.image");
const QString armv6Gzip = QStringLiteral("loomcast_latest_armv6.img.gz");
const QString arm64Gzip = QStringLiteral("loomcast_latest_arm64.img.gz");
constexpr qint64 day = 86'400;
// A fixed moment for the fake clock. File ages are set relative to it, so the age limits can be
// tested to the second.
constexpr qint64 now = 1'800'000'000;
} // namespace

// The tests fill a staging folder with populate, run one StagingFolder operation and compare the
// sorted listing that remains. They pass an explicit path inside a temporary directory, so the
// deletions never reach the real folder of the user; defaultLocationIsTheHelpersFolder looks up
// that real path but changes nothing in it.
class TestStaging : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QString m_staging;
    // Shared ownership, because the same clock is also handed to Clock::setCurrent for the whole
    // run.
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>(QDateTime::fromSecsSinceEpoch(now, Qt::UTC));

    // The folder under test; the default location is the user's real one (see defaultLocation).
    StagingFolder staging() const { return StagingFolder(m_staging); }

    // Fills the staging folder: "name" is a 3-byte file, "name=0" an empty one, "name/" a folder.
    void populate(const QStringList &files)
    {
        // A failed QVERIFY in here returns from populate but not from the test that called it; the
        // test is marked as failed and still runs on.
        QVERIFY(QDir().mkpath(m_staging));
        for (const QString &entry : files) {
            if (entry.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(m_staging + QLatin1Char('/') + entry + QStringLiteral("inner")));
            else if (entry.endsWith(QStringLiteral("=0")))
                QVERIFY(flashtest::writeFile(m_staging + QLatin1Char('/') + entry.chopped(2), {}));
            else
                QVERIFY(flashtest::writeFile(m_staging + QLatin1Char('/') + entry, "abc"));
        }
    }

private slots:
    void initTestCase()
    {
        // The path lies three levels deep, and none of them exists at first. That lets a test see
        // whether a call has created even a parent folder.
        m_staging = m_home.filePath(QStringLiteral("data/Loomcast/Staging"));
        Clock::setCurrent(m_clock);
    }
    // The fake clock was set for the whole process, so it is taken out again once the last test
    // has run.
    void cleanupTestCase() { Clock::setCurrent(nullptr); }
    // Removes the whole tree before each test and data row, leaving the staging folder absent
    // until something makes it. Files placed directly in m_home are not touched.
    void init() { QDir(m_home.filePath(QStringLiteral("data"))).removeRecursively(); }

    void names_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("gzip");
        QTest::newRow("arm64") << "linux/arm64" << arm64Image << arm64Gzip;
        QTest::newRow("armv6") << "linux/armv6" << armv6Image << armv6Gzip;
    }

    void names()
    {
        QFETCH(QString, platform);
        QFETCH(QString, container);
        QFETCH(QString, gzip);
        QCOMPARE(StagingFolder::containerName(platform), container);
        QCOMPARE(StagingFolder::gzipName(platform), gzip);
        QCOMPARE(staging().containerPath(platform), m_staging + QLatin1Char('/') + container);
        QCOMPARE(staging().gzipPath(platform), m_staging + QLatin1Char('/') + gzip);
        // Without a known folder there is no path at all, instead of a bare file name that would
        // point into the current directory.
        QCOMPARE(StagingFolder(QString()).containerPath(platform), std::nullopt);
        // The order matters: cachedImages must list the platforms in this same order.
        QCOMPARE(StagingFolder::platforms(), (QStringList{"linux/armv6", "linux/arm64"}));
    }

    void ensureStagingDirectory()
    {
        // The local variable hides the member function of the same name, so the call needs this->.
        StagingFolder staging = this->staging();
        QCOMPARE(staging.stagingDirectory(), m_staging);
        QVERIFY(!QFileInfo::exists(m_staging)); // looking it up makes nothing
        const auto made = staging.ensureStagingDirectory();
        QVERIFY(made.has_value());
        QCOMPARE(*made, m_staging);
        QCOMPARE(flashtest::modeOf(m_staging), 0700);

        // Qt keeps permissions as hexadecimal digits for owner, user, group and other, so 0x7777
        // opens the folder to everyone, mode 0777. The next call must narrow an existing folder
        // back to 0700, not just set the mode when creating it.
        QVERIFY(QFile::setPermissions(m_staging, QFile::Permissions(0x7777)));
        QVERIFY(staging.ensureStagingDirectory().has_value());
        QCOMPARE(flashtest::modeOf(m_staging), 0700);

        const auto unknown = StagingFolder(QString()).ensureStagingDirectory();
        QVERIFY(!unknown.has_value());
        // The text is the same as when the free-space check finds no folder, but the code differs:
        // 100 here, 110 there.
        QCOMPARE(unknown.error().code, 100);
        QCOMPARE(unknown.error().message, QStringLiteral("Staging directory unavailable."));
    }

    void cleanupStagingRemainders_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("kept");

        QTest::newRow("empty folder") << QStringList{} << QStringList{};
        // A file the clean-up does not know stays, so it removes by known name or ending and does
        // not empty the folder.
        QTest::newRow("containers stay") << QStringList{armv6Image, arm64Image, QStringLiteral("notes.txt")}
                                         << QStringList{arm64Image, armv6Image, QStringLiteral("notes.txt")};
        // The gzips go even without a temporary beside them, while a complete container is kept
        // for later use.
        QTest::newRow("gzips and their temporaries go")
            << QStringList{arm64Image, arm64Gzip, armv6Gzip, arm64Gzip + ".tmp", armv6Image + ".tmp"}
            << QStringList{arm64Image};
        // The match is on the exact ending ".tmp": hidden files and non-empty folders are
        // included, but "x.tmp.keep" ends differently, "tmp" has no dot and "x.TMP" has the wrong
        // case.
        QTest::newRow("every .tmp goes, whatever its name") << QStringList{"0B6E-loomcast_latest_arm64.img.gz.tmp",
                                                                           "x.tmp",
                                                                           ".hidden.tmp",
                                                                           "folder.tmp/",
                                                                           "x.tmp.keep",
                                                                           "tmp",
                                                                           "x.TMP"}
                                                            << QStringList{"tmp", "x.TMP", "x.tmp.keep"};
        // Names without a platform part are removed even though these files are not empty.
        QTest::newRow("older layout goes")
            << QStringList{"loomcast_latest.loom.image", "loomcast_latest.img.gz", arm64Image}
            << QStringList{arm64Image};
        // Being empty counts against the containers of the known platforms, not against any file
        // with that ending: "other.loom.image" is just as empty and stays.
        QTest::newRow("zero-byte containers go") << QStringList{arm64Image + "=0", armv6Image, "other.loom.image=0"}
                                                 << QStringList{armv6Image, "other.loom.image"};
    }

    void cleanupStagingRemainders()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, kept);
        populate(files);
        staging().cleanupStagingRemainders();
        QCOMPARE(flashtest::entries(m_staging), kept);
        // populate makes the folder with default permissions, so the clean-up itself must have
        // narrowed them.
        QCOMPARE(flashtest::modeOf(m_staging), 0700);
    }

    // Only something staged makes the folder: a clean-up where nothing was staged makes nothing.
    void cleanupStagingRemaindersMakesNoFolder()
    {
        staging().cleanupStagingRemainders();
        QVERIFY(!QFileInfo::exists(m_staging));
        // The topmost parent is checked as well, since creating part of the path would also leave
        // a trace.
        QVERIFY(!QFileInfo::exists(m_home.filePath(QStringLiteral("data"))));
    }

    void cleanupStagingRemaindersLogsFailure()
    {
        // A file where the folder should be: the run stops with one logged error.
        QVERIFY(flashtest::writeFile(m_staging, "in the way"));
        // This is also a demand: Qt Test fails the test if the announced message does not arrive.
        // The pattern fixes the start of the text and leaves the reason open.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^cleanupStagingRemainders failed: "));
        staging().cleanupStagingRemainders();
        QVERIFY(QFileInfo(m_staging).isFile());
    }

    void cleanupStaleImages_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("removed");
        QTest::newRow("1 day") << day << false;
        // The limit itself is still allowed: 604,800 seconds stay and 604,801 go.
        QTest::newRow("exactly 7 days") << 7 * day << false;
        QTest::newRow("7 days + 1 s") << 7 * day + 1 << true;
        QTest::newRow("30 days") << 30 * day << true;
        // The file time lies one day ahead of the clock, which gives a negative age. That must
        // count as fresh and not turn into a huge unsigned number.
        QTest::newRow("modified in the future") << -day << false;
    }

    void cleanupStaleImages()
    {
        QFETCH(qint64, age);
        QFETCH(bool, removed);
        populate({arm64Image, arm64Image + ".tmp", arm64Gzip, armv6Image});
        // Just the two containers get a set time. The temporary file and the gzip keep the time of
        // the real clock, so what happens to them cannot be put down to an age given here.
        QVERIFY(flashtest::setModified(m_staging + "/" + arm64Image, now - age));
        // At one day old this container stays in every row and shows that each platform is judged
        // by its own file.
        QVERIFY(flashtest::setModified(m_staging + "/" + armv6Image, now - day));
        if (removed)
            QTest::ignoreMessage(QtInfoMsg, "Deleted loom image for linux/arm64 (older than 7 days)");

        staging().cleanupStaleImages(7);

        QStringList expected{arm64Gzip, armv6Image};
        // The temporary file shares the fate of its container: it goes when the container is too
        // old and otherwise stays. The gzip stays in both cases.
        if (!removed)
            expected << arm64Image << arm64Image + ".tmp";
        // The names were added in another order than the sorted listing they are compared with.
        expected.sort();
        QCOMPARE(flashtest::entries(m_staging), expected);
    }

    void cleanupStaleImagesWithoutFolder()
    {
        // A missing folder and an unknown location both simply mean there is nothing to do;
        // neither may fail or create the folder.
        staging().cleanupStaleImages(7);
        StagingFolder(QString()).cleanupStaleImages(7);
        QVERIFY(!QFileInfo::exists(m_staging));
    }

    void cachedImages_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("none") << QStringList{} << QStringList{};
        // The files are given with arm64 first and must come back with armv6 first, so the order
        // does not follow the listing of the folder.
        QTest::newRow("both, fixed order")
            << QStringList{arm64Image, armv6Image} << QStringList{"linux/armv6", "linux/arm64"};
        QTest::newRow("empty left out") << QStringList{arm64Image + "=0", armv6Image} << QStringList{"linux/armv6"};
        QTest::newRow("gzip alone not listed") << QStringList{arm64Gzip} << QStringList{};
    }

    void cachedImages()
    {
        QFETCH(QStringList, files);
        QFETCH(QStringList, listed);
        populate(files);
        QStringList platforms;
        for (const CachedImage &image : staging().cachedImages()) {
            platforms << image.platform;
            // Three is the length of the "abc" that populate writes into each file that is not
            // marked as empty.
            QCOMPARE(image.sizeBytes, 3);
        }
        QCOMPARE(platforms, listed);
    }

    void cachedImageOfOneByte()
    {
        QVERIFY(flashtest::writeFile(m_staging + "/" + arm64Image, "x"));
        // One byte is the smallest size that still counts as an image; a zero-byte file is left
        // out.
        QCOMPARE(staging().cachedImages(), (QList<CachedImage>{{"linux/arm64", 1}}));
        QVERIFY(StagingFolder(QString()).cachedImages().isEmpty());
    }

    void deletions()
    {
        const QStringList all{arm64Image, arm64Image + ".tmp", arm64Gzip, arm64Gzip + ".tmp", armv6Image, armv6Gzip};
        populate(all);
        StagingFolder staging = this->staging();

        // Removes the container and its temporary file but keeps the gzip of the same platform.
        // The work ends in a future, so the test must wait before it looks at the folder.
        staging.deleteCachedImage("linux/arm64").waitForFinished();
        QCOMPARE(flashtest::entries(m_staging), (QStringList{arm64Gzip, arm64Gzip + ".tmp", armv6Gzip, armv6Image}));

        QVERIFY(staging.deleteStagedGzip("linux/arm64").has_value());
        QCOMPARE(flashtest::entries(m_staging), (QStringList{armv6Gzip, armv6Image}));

        // Goes further than deleteCachedImage: the armv6 gzip was still there, and the folder is
        // empty afterwards, so the gzip is removed together with the container.
        QVERIFY(staging.deleteStagedImage("linux/armv6").has_value());
        QVERIFY(flashtest::entries(m_staging).isEmpty());
        QVERIFY(staging.deleteStagedImage("linux/armv6").has_value()); // nothing left: still fine

        populate({armv6Gzip});
        // The deferred form gives back a future instead of a result, so again the listing is read
        // after it has finished.
        staging.deleteStagedGzipLater("linux/armv6").waitForFinished();
        QVERIFY(flashtest::entries(m_staging).isEmpty());
    }

    // The application and the helper name the same folder, from the password database, whatever
    // HOME and XDG_DATA_HOME say; the helper writes only sources from there.
    void defaultLocationIsTheHelpersFolder()
    {
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldData = qgetenv("XDG_DATA_HOME");
        // Both variables point into the temporary directory, so a lookup that followed either of
        // them would give a path that differs from the expected one.
        qputenv("HOME", QFile::encodeName(m_home.filePath(QStringLiteral("home"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        const struct passwd *user = ::getpwuid(::getuid());
        QVERIFY(user != nullptr);
        // getpwuid returns storage that a later call may overwrite, and the lookups below may make
        // such calls, so the directory is copied into a string at once.
        QString home = QString::fromUtf8(user->pw_dir);
        // An entry such as "/home/user/" would otherwise lead to a double slash in the expected
        // path.
        if (home.endsWith(QLatin1Char('/')))
            home.chop(1);
        const QString expected = home + QStringLiteral("/.local/share/Loomcast/Staging");

        QCOMPARE(StagingFolder::defaultLocation(), std::optional(expected));
        QCOMPARE(StagingFolder().stagingDirectory(), std::optional(expected));
        QCOMPARE(StagingFolder().gzipPath("linux/arm64"), expected + QLatin1Char('/') + arm64Gzip);
        const QString helperSide = FlashChecks::stagingDirectoryForUid(::getuid());
        const QString resolved = QFileInfo(expected).canonicalFilePath();
        // The helper gives the path with symbolic links resolved. canonicalFilePath is empty when
        // the folder does not exist, as on a machine that never staged an image, and then the
        // plain path is expected.
        QCOMPARE(helperSide, resolved.isEmpty() ? expected : resolved);
        QVERIFY(!helperSide.startsWith(m_home.path()));

        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    }

    void removeIfExists()
    {
        // No path and a path to nothing both count as success, so callers can pass on the optional
        // result of containerPath or gzipPath without testing it first.
        QVERIFY(StagingFolder::removeIfExists(std::nullopt).has_value());
        QVERIFY(StagingFolder::removeIfExists(m_home.filePath("absent")).has_value());
        // A link is removed itself, never what it points to.
        populate({"target"});
        const QString link = m_home.filePath("link");
        QVERIFY(QFile::link(m_staging + "/target", link));
        QVERIFY(StagingFolder::removeIfExists(link).has_value());
        // isSymLink looks at the link itself. exists() would follow it and could not tell a
        // removed link from one whose target is gone.
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(m_staging + "/target"));
    }
};

QTEST_GUILESS_MAIN(TestStaging)
#include "tst_flashing_staging.moc"
