// Settings changed on a full disk: the settings file lives on a small tmpfs of the test's own
// (root, a private mount namespace), the disk is filled, and each change the user makes is
// refused where it was made with the sentence that says why. The file read back is the old one,
// and the program goes on with the old value, so nothing looks done that a restart would undo.
#include "DeviceTestSupport.h"
#include "SmallDisk.h"
#include "app/AppSettingsView.h"
#include "common/AppPreferences.h"
#include "common/SettingsLocation.h"
#include "device_ui/DevicesView.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/download/AdapterDownload.h"
#include "ui_kit/DialogScript.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;

LOOMCAST_PRIVATE_MOUNTS();

namespace {
const QString kDiskFull = QStringLiteral("The change could not be saved: the disk is full.");
const QString kPreviews = QLatin1String(SettingsKeys::previewEnabled);
const QString kVp4 = QLatin1String(SettingsKeys::vp4ConvertFormat);
const QString kAdded = QLatin1String(SettingsKeys::addedDeviceAddresses);
const QString kDefault = QLatin1String(SettingsKeys::defaultDeviceID);
} // namespace

class TestSettingsFullDisk : public QObject
{
    Q_OBJECT
    std::unique_ptr<SmallDisk> m_disk;
    QString m_file;

    // The value of `key` as a fresh start of the program reads it from the file.
    static QVariant stored(const QString &key, const QString &file)
    {
        return QSettings(file, QSettings::IniFormat).value(key);
    }

private slots:
    void initTestCase()
    {
        if (!SmallDisk::unavailable().isEmpty())
            QSKIP(qPrintable(SmallDisk::unavailable()));
        m_disk = std::make_unique<SmallDisk>();
        QVERIFY2(m_disk->mount(256 * 1024), qPrintable(m_disk->error()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_disk->path()));
        SettingsLocation::apply(); // as the program starts
        QSettings settings;
        settings.setValue(kPreviews, true);
        settings.setValue(kVp4, QStringLiteral("off"));
        settings.setValue(kAdded, QStringList{QStringLiteral("192.0.2.1")});
        settings.setValue(kDefault, QStringLiteral("192.0.2.1"));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        m_file = settings.fileName();
        QVERIFY2(m_file.startsWith(m_disk->path()), qPrintable(m_file));
    }

    void cleanup()
    {
        if (m_disk)
            QFile::remove(m_disk->filePath(QStringLiteral(".filler")));
    }

    void changeIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("previews off") << "previews off";
        QTest::newRow("VP4 conversion to PES") << "vp4";
        QTest::newRow("adapter added by address") << "add";
        QTest::newRow("default adapter") << "default";
    }

    void changeIsRefused()
    {
        QFETCH(QString, change);
        const QByteArray before = readWholeFile(m_file);
        QVERIFY(before.contains("192.0.2.1"));
        QVERIFY(m_disk->fill());
        DialogScript script;
        LoomAPIClient client(QStringLiteral("linux-0000-full-disk"));
        DeviceEvents events;
        test::JobWorld work;
        DeviceStore store(&client, &events, work.services());
        QTemporaryDir previews;
        EmbroideryPreviewService service(
            adapterDownload(client), [] { return true; },
            std::make_shared<PreviewCacheExecutor>(previews.filePath(QStringLiteral("previews"))));

        if (change == QLatin1String("previews off")) {
            AppSettingsView sheet(nullptr, true, &service);
            auto *toggle = sheet.findChild<QCheckBox *>();
            QVERIFY(toggle && toggle->isChecked());
            toggle->click();
            QTRY_COMPARE(script.presented().size(), 1);
            QCOMPARE(script.presented().first().message, kDiskFull);
            QVERIFY(toggle->isChecked()); // the switch shows what is kept
            QVERIFY(AppPreferences::shared().previewEnabled());
            QCOMPARE(stored(kPreviews, m_file).toString(), QStringLiteral("true"));
        } else if (change == QLatin1String("vp4")) {
            AppSettingsView sheet(nullptr, true, &service);
            sheet.vp4Option(QStringLiteral("pes"))->click();
            QTRY_COMPARE(script.presented().size(), 1);
            QCOMPARE(script.presented().first().message, kDiskFull);
            QVERIFY(sheet.vp4Option(QStringLiteral("off"))->isChecked());
            QCOMPARE(AppPreferences::shared().vp4ConvertFormat(), QStringLiteral("off"));
        } else if (change == QLatin1String("add")) {
            const DeviceStore::AddDeviceResult added = store.addDevice(QStringLiteral("192.0.2.7"));
            QCOMPARE(added.kind, DeviceStore::AddDeviceResult::Kind::notSaved);
            QCOMPARE(added.message, kDiskFull);
            QVERIFY(!store.isAddedByAddress(DiscoveredDevice{QStringLiteral("192.0.2.7"), {}, {}}));
            // The sidebar says so where the address was typed.
            DevicesView view(&store);
            view.addDevice(QStringLiteral("192.0.2.8"));
            QTRY_COMPARE(script.presented().size(), 1);
            QCOMPARE(script.presented().first().message, kDiskFull);
            QCOMPARE(QSettings().value(kAdded).toStringList(), QStringList{QStringLiteral("192.0.2.1")});
        } else {
            store.setDefaultDevice(QStringLiteral("192.0.2.5"));
            QCOMPARE(store.statusMessage(), kDiskFull);
            QVERIFY(!store.isDefaultDevice(QStringLiteral("192.0.2.5")));
            QCOMPARE(QSettings().value(kDefault).toString(), QStringLiteral("192.0.2.1"));
        }
        QCOMPARE(readWholeFile(m_file), before);

        // With room again, the same change is saved.
        cleanup();
        if (change == QLatin1String("vp4")) {
            QVERIFY(AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("pes")));
            QCOMPARE(stored(kVp4, m_file).toString(), QStringLiteral("pes"));
            QVERIFY(AppPreferences::shared().setVp4ConvertFormat(QStringLiteral("off")));
        }
    }
};

QTEST_MAIN(TestSettingsFullDisk)
#include "JobWorld.h"
#include "tst_settings_full_disk.moc"
