// The settings as the next start of the program reads them: a second process (settings-probe)
// starts the way the program does and reads or writes the settings file.
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/SettingsLocation.h"
#include "previews/EmbroideryPreviewCache.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

class TestSettingsFile : public QObject
{
    Q_OBJECT
    QTemporaryDir m_home;

    // What the probe printed, as name → value.
    static QHash<QString, QString> probe(const QStringList &arguments)
    {
        QProcess p;
        p.start(QStringLiteral(SETTINGS_PROBE), arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            qWarning() << "probe failed" << arguments << p.readAllStandardError();
            return {};
        }
        QHash<QString, QString> out;
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            out.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        return out;
    }

    QString config(const QString &name) const { return m_home.filePath(QStringLiteral("config/") + name); }

    // Three cached previews in the program's cache folder.
    static void fillCache()
    {
        PreviewCacheExecutor cache;
        bool done = false;
        cache.start([](EmbroideryPreviewCache &c) {
            for (const char *path : {"/1.dst", "/2.dst", "/3.dst"})
                c.store(QStringLiteral("127.0.0.2"), QLatin1String(path), 1, {}, QByteArray(2000, 'x'), {});
        });
        launch(qApp, cache.flush(), [&] { done = true; });
        QTRY_VERIFY(done);
    }

    static int pngCount()
    {
        return QDir(EmbroideryPreviewCache::defaultFolder()).entryList({QStringLiteral("*.png")}, QDir::Files).size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("cache"))));
        QCoreApplication::setApplicationName(QLatin1String(SettingsLocation::applicationName));
        SettingsLocation::apply();
    }

    void init()
    {
        AppPreferences::shared().defaults().clear();
        AppPreferences::shared().defaults().sync();
        QFile::remove(config(QStringLiteral("Unknown Organization/Loomcast.conf")));
    }

    // The program, the next start and this test use <config>/Loomcast/Loomcast.conf, never the
    // folder that programs without an organisation name share.
    void ownFolderAndFile()
    {
        const QString expected = config(QStringLiteral("Loomcast/Loomcast.conf"));
        QCOMPARE(SettingsLocation::filePath(), expected);
        QCOMPARE(AppPreferences::shared().defaults().fileName(), expected);
        AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("pes"));
        AppPreferences::shared().defaults().sync();
        QVERIFY(QFile::exists(expected));
        const auto seen = probe({QStringLiteral("read")});
        QCOMPARE(seen.value(QStringLiteral("file")), expected);
        QCOMPARE(seen.value(QStringLiteral("vp4")), QStringLiteral("pes"));
        QVERIFY(!QFile::exists(config(QStringLiteral("Unknown Organization"))));
    }

    // Settings of a version without an organisation name come along once; the older file stays.
    void olderFileCopiedOnce()
    {
        const QString target = config(QStringLiteral("Loomcast/Loomcast.conf"));
        QFile::remove(target);
        const QString legacy = config(QStringLiteral("Unknown Organization/Loomcast.conf"));
        QVERIFY(QDir().mkpath(QFileInfo(legacy).path()));
        auto writeLegacy = [&](const QByteArray &text) {
            QFile f(legacy);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
        };
        QVERIFY(writeLegacy("[General]\nloomcast.previewEnabled=false\nloomcast.vp4ConvertFormat=exp\n"));
        auto seen = probe({QStringLiteral("read")});
        QCOMPARE(seen.value(QStringLiteral("previewEnabled")), QStringLiteral("0"));
        QCOMPARE(seen.value(QStringLiteral("vp4")), QStringLiteral("exp"));
        QVERIFY(QFile::exists(target));
        QVERIFY(QFile::exists(legacy));
        QCOMPARE(QFile::permissions(target) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
        // A later change of the older file is not copied again.
        QVERIFY(writeLegacy("[General]\nloomcast.vp4ConvertFormat=pes\n"));
        seen = probe({QStringLiteral("read")});
        QCOMPARE(seen.value(QStringLiteral("vp4")), QStringLiteral("exp"));
        QFile::remove(target);
        AppPreferences::shared().defaults().sync();
    }

    // Previews switched off here are off for the next start (the file hands back text there),
    // for the settings object and the preview service alike; and the other way round.
    void previewSwitchAcrossProcesses_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("enabled");
        QTest::addColumn<QString>("pending");
        QTest::newRow("never switched") << ""
                                        << "1"
                                        << "0";
        QTest::newRow("off") << "off"
                             << "0"
                             << "1";
        QTest::newRow("off then on") << "off,on"
                                     << "1"
                                     << "1";
    }
    void previewSwitchAcrossProcesses()
    {
        QFETCH(QString, action);
        QFETCH(QString, enabled);
        QFETCH(QString, pending);
        auto &prefs = AppPreferences::shared();
        for (const QString &step : action.split(u',', Qt::SkipEmptyParts)) {
            if (step == QLatin1String("off"))
                prefs.disablePreviews();
            else
                prefs.enablePreviews();
        }
        prefs.defaults().sync();
        const auto seen = probe({QStringLiteral("read")});
        QCOMPARE(seen.value(QStringLiteral("previewEnabled")), enabled);
        QCOMPARE(seen.value(QStringLiteral("serviceEnabled")), enabled);
        QCOMPARE(seen.value(QStringLiteral("pendingCacheClear")), pending);
    }

    void previewSwitchWrittenByAnotherProcess()
    {
        QProcess writer;
        writer.start(QStringLiteral(SETTINGS_PROBE),
                     {QStringLiteral("write"), QLatin1String(SettingsKeys::previewEnabled), QStringLiteral("false")});
        QVERIFY(writer.waitForFinished(60000));
        QCOMPARE(writer.exitCode(), 0);
        AppPreferences::shared().defaults().sync(); // reads the file the other process wrote
        QCOMPARE(AppPreferences::shared().previewEnabled(), false);
        QCOMPARE(EmbroideryPreviewService::previewSettingEnabled(), false);
        QCOMPARE(probe({QStringLiteral("read")}).value(QStringLiteral("previewEnabled")), QStringLiteral("0"));
    }

    // Off, on, quit: the next start empties the disk cache and clears the mark; the start after
    // that leaves a new cache alone.
    void pendingWipeAtNextStart()
    {
        fillCache();
        QCOMPARE(pngCount(), 3);
        auto &prefs = AppPreferences::shared();
        prefs.disablePreviews();
        prefs.enablePreviews();
        prefs.defaults().sync();
        auto seen = probe({QStringLiteral("launch")});
        QCOMPARE(seen.value(QStringLiteral("entries")), QStringLiteral("0"));
        QCOMPARE(seen.value(QStringLiteral("pngs")), QStringLiteral("0"));
        QCOMPARE(pngCount(), 0);
        QCOMPARE(probe({QStringLiteral("read")}).value(QStringLiteral("pendingCacheClear")), QStringLiteral("0"));

        fillCache();
        seen = probe({QStringLiteral("launch")});
        QCOMPARE(seen.value(QStringLiteral("entries")), QStringLiteral("3"));
        QCOMPARE(pngCount(), 3);
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settings_file.moc"
