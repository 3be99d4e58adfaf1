// The previews switch and the conversion setting.
#include "BrowserTestSupport.h"

#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/SettingsLocation.h"
#include "previews/EmbroideryPreviewCache.h"
#include "previews/PreviewCacheExecutor.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>

using namespace loomcast;
using namespace loomcast::test;

// Checks how the preview switch, the mark for a pending cache wipe and the conversion format are
// stored and read back. Values go in through the shared AppPreferences object and are read from
// it, from a new QSettings object or, where a restart matters, from a separate probe process. That
// process sees only what has reached the settings file, so a sync has to come before it starts.
// The tests share one store, which init() empties ahead of each of them.
class TestPreferences : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

    static QVariant stored(const char *key)
    {
        // Pending writes go out first, so that the second QSettings object has the latest value to
        // read. A missing key comes back as an invalid QVariant, whose toBool() is false.
        AppPreferences::shared().defaults().sync();
        QSettings fresh; // what the next launch reads
        return fresh.value(QLatin1String(key));
    }

    // What the next start of the program reads: a second process (name=value lines).
    static QHash<QString, QString> nextStart(const QString &command)
    {
        QProcess p;
        p.start(QStringLiteral(SETTINGS_PROBE), {command});
        // Covers a probe that does not start, runs past 60 seconds or reports an error. The empty
        // result makes each later value() an empty string, which matches neither "0" nor "1", so
        // the calling test fails.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return {};
        QHash<QString, QString> out;
        // Only the first '=' splits a line: "a=b=c" gives the name "a" and the value "b=c".
        for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            out.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        return out;
    }

private slots:
    void initTestCase()
    {
        // The program's own settings file, which the second process reads too.
        QCoreApplication::setApplicationName(QLatin1String(SettingsLocation::applicationName));
        // stored() builds its QSettings without arguments, which picks the file from the
        // application name, so the name has to be set before any test runs.
        SettingsLocation::apply();
    }

    void init()
    {
        // Runs before each data row too, so an "absent" row really finds no key. The sync empties
        // the file for the probe process as well.
        AppPreferences::shared().defaults().clear();
        AppPreferences::shared().defaults().sync();
    }

    void previewEnabledReads_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pending");
        // The one value is written to both keys, whose defaults differ: a missing switch means
        // previews on, a missing mark means no wipe.
        QTest::newRow("absent") << QVariant() << true << false;
        QTest::newRow("true") << QVariant(true) << true << true;
        QTest::newRow("false") << QVariant(false) << false << false;
        // Only a real boolean counts. A plain toBool() would turn "no" into true and 0 into false;
        // here both fall back to the defaults, true and false.
        QTest::newRow("text") << QVariant(QStringLiteral("no")) << true << false;
        QTest::newRow("number") << QVariant(0) << true << false;
    }
    void previewEnabledReads()
    {
        QFETCH(QVariant, value);
        QFETCH(bool, enabled);
        QFETCH(bool, pending);
        auto &prefs = AppPreferences::shared();
        if (value.isValid()) {
            prefs.defaults().setValue(QLatin1String(SettingsKeys::previewEnabled), value);
            prefs.defaults().setValue(QLatin1String(SettingsKeys::pendingCacheClear), value);
        }
        QCOMPARE(prefs.previewEnabled(), enabled);
        QCOMPARE(prefs.pendingCacheClear(), pending);
        // The same for the next start, which reads what this process wrote to the settings file.
        prefs.defaults().sync();
        const auto next = nextStart(QStringLiteral("read"));
        QCOMPARE(next.value(QStringLiteral("previewEnabled")), QString::number(int(enabled)));
        QCOMPARE(next.value(QStringLiteral("pendingCacheClear")), QString::number(int(pending)));
    }

    void disableNotifiesBeforeMarkingTheWipe()
    {
        auto &prefs = AppPreferences::shared();
        QList<QPair<bool, bool>> seen;
        // The slot runs inside disablePreviews() and records what a listener sees at that moment:
        // previews already off, the wipe not yet marked.
        auto connection = connect(&prefs, &AppPreferences::previewEnabledDidChange, this, [&] {
            seen.append({prefs.previewEnabled(), prefs.pendingCacheClear()});
        });
        prefs.disablePreviews();
        // The preferences object outlives this function and the lambda holds `seen` by reference,
        // so the connection must end here, ahead of any check that can return early.
        disconnect(connection);
        QCOMPARE(seen, (QList<QPair<bool, bool>>{{false, false}}));
        QVERIFY(prefs.pendingCacheClear());
        QCOMPARE(stored(SettingsKeys::previewEnabled).toBool(), false);
    }

    void offOnRestartStillWipes()
    {
        auto &prefs = AppPreferences::shared();
        QSignalSpy changes(&prefs, &AppPreferences::previewEnabledDidChange);
        prefs.disablePreviews();
        prefs.enablePreviews();
        // One signal for each switch. Turning previews on again leaves the wipe mark set, as the
        // stored values below show.
        QCOMPARE(changes.count(), 2);
        QVERIFY(prefs.previewEnabled());
        QCOMPARE(stored(SettingsKeys::pendingCacheClear).toBool(), true);
        QCOMPARE(stored(SettingsKeys::previewEnabled).toBool(), true);

        // Cached previews on disk; the next start wipes them although previews are on.
        {
            // The block ends the executor's life before the probe process works on the same
            // folder.
            PreviewCacheExecutor cache;
            cache.start([](EmbroideryPreviewCache &c) {
                c.store(QStringLiteral("127.0.0.2"), QStringLiteral("a.pes"), 1, {}, QByteArray(3000, 'x'), {});
                c.store(QStringLiteral("127.0.0.2"), QStringLiteral("b.pes"), 1, {}, QByteArray(3000, 'x'), {});
            });
            bool flushed = false;
            launch(this, cache.flush(), [&] { flushed = true; });
            QTRY_VERIFY(flushed);
        }
        const QDir folder(EmbroideryPreviewCache::defaultFolder());
        QCOMPARE(folder.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 2);
        const auto launched = nextStart(QStringLiteral("launch"));
        QCOMPARE(launched.value(QStringLiteral("entries")), QStringLiteral("0"));
        QCOMPARE(folder.entryList({QStringLiteral("*.png")}, QDir::Files).size(), 0);
        // The launch used up the mark: it is cleared along with the files, while the switch itself
        // stays on.
        QCOMPARE(nextStart(QStringLiteral("read")).value(QStringLiteral("pendingCacheClear")), QStringLiteral("0"));
        QCOMPARE(nextStart(QStringLiteral("read")).value(QStringLiteral("previewEnabled")), QStringLiteral("1"));
    }

    void vp4ConvertFormat_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::newRow("absent") << QVariant() << "off";
        QTest::newRow("pes") << QVariant(QStringLiteral("pes")) << "pes";
        // The format comes back in lower case, and one that is not offered, such as "dst", reads
        // as "off".
        QTest::newRow("EXP") << QVariant(QStringLiteral("EXP")) << "exp";
        QTest::newRow("other") << QVariant(QStringLiteral("dst")) << "off";
    }
    void vp4ConvertFormat()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, format);
        if (value.isValid())
            AppPreferences::shared().setVp4ConvertFormat(value.toString());
        QCOMPARE(AppPreferences::shared().vp4ConvertFormat(), format);
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
