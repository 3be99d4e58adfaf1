#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "Screenshot.h"
#include "app/AboutView.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "app/SingleInstance.h"
#include "ui_kit/AppIcon.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/WindowRouter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

class TestShell : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    std::unique_ptr<DeviceStore> m_store;

    AppShell::Options quick() const
    {
        AppShell::Options o;
        o.splashMs = 50;
        o.fadeMs = 20;
        o.tray = true;
        return o;
    }

private slots:
    void initTestCase()
    {
        FakeServiceBrowser::install({});
        QCoreApplication::setApplicationVersion("1.4.0");
    }

    void init()
    {
        QVERIFY(m_world.begin(0));
        m_store = m_world.makeStore();
        stateOf(*m_store).markScanned();
        QSettings().clear();
    }

    void cleanup()
    {
        m_store.reset();
        m_world.end();
    }

    // A share URL before launch has finished is handled once at its end; afterwards at once.
    // Other hosts only show the window; other schemes do nothing.
    void shareUrl()
    {
        AppShell shell(m_store.get(), quick());
        QSignalSpy checks(&shell, &AppShell::shareInboxChecked);
        QSignalSpy shown(&shell, &AppShell::mainWindowShown);
        shell.willFinishLaunching();
        shell.handleUrl(QUrl("loomcast://share"));
        QCOMPARE(checks.size(), 0);
        QCOMPARE(shown.size(), 1);
        shell.didFinishLaunching();
        QCOMPARE(checks.size(), 2); // the window's own check, then the pending one
        QVERIFY(shell.splash());
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QTRY_VERIFY(!shell.splash());
        shell.handleLine("open loomcast://share");
        QCOMPARE(checks.size(), 3);
        shell.handleLine("open loomcast://elsewhere");
        shell.handleLine("open https://share");
        shell.handleLine("activate");
        QCOMPARE(checks.size(), 3);
    }

    // Closing hides; the notice comes once when "Don't show this again" is ticked.
    void closeNotice()
    {
        AppShell shell(m_store.get(), quick());
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        DialogScript script;
        script.push({{}, {}, [](QDialog *d) {
                         auto *box = static_cast<QMessageBox *>(d);
                         saveScreenshot(box, QStringLiteral("close-notice"));
                         box->checkBox()->setChecked(true);
                         box->accept();
                     }});
        shell.mainWindow()->close();
        QVERIFY(!shell.mainWindow()->isVisible());
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Loomcast is still running"));
        auto *box = static_cast<QMessageBox *>(script.presented().first().dialog.data());
        if (box)
            QCOMPARE(box->checkBox()->text(), QStringLiteral("Don't show this again"));
        QTRY_VERIFY(QSettings().value("loomcast.menuBarHintDismissed").toBool());
        shell.bringForward();
        shell.mainWindow()->close();
        QVERIFY(!shell.mainWindow()->isVisible());
        QTest::qWait(0);
        QCOMPARE(script.presented().size(), 1);
        // The tray menu.
        QStringList entries;
        for (QAction *a : shell.trayMenu()->actions()) {
            if (!a->isSeparator())
                entries << a->text();
        }
        QCOMPARE(entries, (QStringList{"Show Loomcast", "Quit Loomcast"}));
        shell.trayMenu()->actions().first()->trigger();
        QVERIFY(shell.mainWindow()->isVisible());
    }

    // Saved frames: a frame below the minimum grows at its origin; a version change forgets it.
    void savedFrame()
    {
        QSettings().setValue("loomcast.windowStateVersion", "1.4.0");
        QSettings().setValue("windowFrames/main-window", QRect(30, 40, 800, 600));
        {
            AppShell shell(m_store.get(), quick());
            shell.willFinishLaunching();
            QVERIFY(shell.hasPersistedMainWindowFrame());
            QCOMPARE(shell.mainWindow()->geometry(), QRect(30, 40, 840, 680));
        }
        QSettings().setValue("loomcast.windowStateVersion", "1.3.0");
        AppShell shell(m_store.get(), quick());
        shell.willFinishLaunching();
        QVERIFY(!shell.hasPersistedMainWindowFrame());
        QCOMPARE(shell.mainWindow()->size(), QSize(1100, 680));
    }

    // One instance: a second start's line reaches the first; a stale socket does not block.
    void singleInstance()
    {
        QTemporaryDir dir;
        const QString name = dir.filePath("loomcast.socket");
        {
            // A socket file nobody listens on (a killed instance).
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            qstrncpy(addr.sun_path, QFile::encodeName(name).constData(), sizeof addr.sun_path);
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            ::close(fd);
            QVERIFY(QFile::exists(name));
        }
        SingleInstance first(name);
        QVERIFY(!first.sendToRunning("activate", 200));
        QVERIFY(first.listen());
        QVERIFY((QFile::permissions(name) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup)) == 0);
        QSignalSpy lines(&first, &SingleInstance::lineReceived);
        SingleInstance second(name);
        QVERIFY(!second.listen());
        // The second start blocks on its own reply; answer it from a helper thread's view.
        std::atomic<bool> sent = false;
        std::thread t([&] { sent = SingleInstance(name).sendToRunning("open loomcast://share", 5000); });
        QTRY_COMPARE(lines.size(), 1);
        t.join();
        QVERIFY(sent);
        QCOMPARE(lines.first().first().toString(), QStringLiteral("open loomcast://share"));
    }

    // "Check for Updates…" stays disabled while a check and its alert are open.
    void updateCommand()
    {
        AppShell shell(m_store.get(), quick());
        QAction *command = shell.mainWindow()->updateAction();
        QCOMPARE(command->text(), QStringLiteral("Check for Updates…"));
        DialogScript script;
        script.push({{}, {}, [command](QDialog *d) {
                         QVERIFY(!command->isEnabled());
                         d->reject();
                     }});
        command->trigger(); // no endpoint configured: the failure alert
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Update Check Failed"));
        QTRY_VERIFY(command->isEnabled());
        // "About Loomcast…" opens the one About window.
        shell.mainWindow()->aboutAction()->trigger();
        shell.mainWindow()->aboutAction()->trigger();
        QCOMPARE(shell.router()->windowCount(QStringLiteral("about-window")), 1);
    }

    void about()
    {
        QSettings().setValue("loomcast.supportEmail", "help@example.test");
        stateOf(*m_store).setDevices({{"loomcast-a1.local", {}, {}}});
        // As the program does at its start: the About window shows the application's icon.
        QApplication::setWindowIcon(AppIcon::application());
        AboutView view(m_store.get());
        QUrlQuery query(view.supportMailUrl());
        QVERIFY(query.queryItemValue("body", QUrl::FullyDecoded).contains("Detected Devices:\n- loomcast-a1.local\n"));
        // Adding an adapter changes the next mail.
        stateOf(*m_store).setDevices({{"loomcast-a1.local", {}, {}}, {"loomcast-b2.local", {}, {}}});
        query = QUrlQuery(view.supportMailUrl());
        QVERIFY(
            query.queryItemValue("body", QUrl::FullyDecoded).contains("- loomcast-a1.local\n- loomcast-b2.local\n"));
        QCOMPARE(view.findChild<QLabel *>("about-version")->text(), QStringLiteral("Version 1.4.0"));
        QList<QUrl> opened;
        view.setUrlOpener([&](const QUrl &u) {
            opened << u;
            return true;
        });
        view.findChild<QPushButton *>("contact-support")->click();
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().path(), QStringLiteral("help@example.test"));
        saveScreenshot(&view, QStringLiteral("about-window"));
        view.setPalette(darkPalette());
        saveScreenshot(&view, QStringLiteral("about-window-dark"));
    }

    void splash()
    {
        bool done = false;
        auto *splash = new SplashWindow([&] { done = true; }, 1000, 50);
        QPointer<SplashWindow> guard = splash;
        splash->start();
        QCOMPARE(splash->size(), QSize(500, 300));
        QTRY_VERIFY(splash->titleRisen());
        saveScreenshot(splash, QStringLiteral("splash"));
        QTRY_VERIFY(done);
        QTRY_VERIFY(guard.isNull());
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
