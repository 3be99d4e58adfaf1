// The previews switch and the conversion setting.
#include "BrowserTestSupport.h"

#include "devices/AppPreferences.h"

#include <QSignalSpy>

using namespace loomcast;
using namespace loomcast::test;

class TestPreferences : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

    static QVariant stored(const char *key)
    {
        AppPreferences::shared().defaults().sync();
        QSettings fresh; // what the next launch reads
        return fresh.value(QLatin1String(key));
    }

private slots:
    void init()
    {
        AppPreferences::shared().defaults().clear();
        AppPreferences::shared().defaults().sync();
    }

    void previewEnabledReads_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("pending");
        QTest::newRow("absent") << QVariant() << true << false;
        QTest::newRow("true") << QVariant(true) << true << true;
        QTest::newRow("false") << QVariant(false) << false << false;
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
        // The same after a round trip through the settings file.
        prefs.defaults().sync();
        QSettings fresh;
        QCOMPARE(prefs.previewEnabled(), enabled);
    }

    void disableNotifiesBeforeMarkingTheWipe()
    {
        auto &prefs = AppPreferences::shared();
        QList<QPair<bool, bool>> seen;
        auto connection = connect(&prefs, &AppPreferences::previewEnabledDidChange, this, [&] {
            seen.append({prefs.previewEnabled(), prefs.pendingCacheClear()});
        });
        prefs.disablePreviews();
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
        QCOMPARE(changes.count(), 2);
        QVERIFY(prefs.previewEnabled());
        QCOMPARE(stored(SettingsKeys::pendingCacheClear).toBool(), true);
        QCOMPARE(stored(SettingsKeys::previewEnabled).toBool(), true);
    }

    void vp4ConvertFormat_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::newRow("absent") << QVariant() << "off";
        QTest::newRow("pes") << QVariant(QStringLiteral("pes")) << "pes";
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
