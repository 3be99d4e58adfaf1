#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "HeldJob.h"
#include "Screenshot.h"
#include "ShellTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "app/AboutView.h"
#include "app/AppSettingsView.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "app/RootView.h"
#include "app/SingleInstance.h"
#include "browser_ui/FileBrowserDetailWindow.h"
#include "previews/ui/StitchPreviewKey.h"
#include "setup/ui/ConfigView.h"
#include "ui_kit/AppIcon.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/WindowRouter.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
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
        o.trayAvailable = [] { return true; };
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
        QString hint;
        script.push({{}, {}, [&hint](QDialog *d) {
                         auto *box = static_cast<QMessageBox *>(d);
                         hint = box->text() + QLatin1Char('\n') + box->informativeText();
                         saveLightAndDark(box, QStringLiteral("close-notice"));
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
        QCOMPARE(hint, QStringLiteral("The window was closed, but Loomcast is still running in the system tray.\n"
                                      "Click the Loomcast icon in the system tray or panel to reopen the window. To "
                                      "quit completely, open that icon's menu and select \"Quit Loomcast\", or press "
                                      "Ctrl+Q."));
        shell.bringForward();
        shell.mainWindow()->close();
        QVERIFY(!shell.mainWindow()->isVisible());
        // Whatever the close posted has run.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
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

    // Where no tray can bring a hidden window back, closing the main window quits (no notice);
    // while a transfer runs it asks first, with "Cancel" the default, and "Cancel" keeps
    // everything as it was.
    void closeWithoutTray()
    {
        AppShell::Options o = quick();
        o.trayAvailable = [] { return false; };
        // A quit ends the shell that made it: each part has one of its own.
        for (const bool working : {false, true}) {
            AppShell shell(m_store.get(), o);
            QSignalSpy quits(&shell, &AppShell::quitRequested);
            shell.willFinishLaunching();
            shell.didFinishLaunching();
            QTRY_VERIFY(shell.mainWindow()->isVisible());
            DialogScript script;
            if (working) {
                closeWhileWorking(shell, script, quits);
                continue;
            }
            shell.mainWindow()->close();
            QCOMPARE(quits.size(), 1);
            QCOMPARE(script.presented().size(), 0); // no "still running" notice
        }
    }
    void closeWhileWorking(AppShell &shell, DialogScript &script, QSignalSpy &quits)
    {
        QPointer<HeldJob> transfer = HeldJob::start(m_store->jobs());
        QString defaultButton;
        script.push({{}, {}, [&defaultButton](QDialog *d) {
                         defaultButton = static_cast<QMessageBox *>(d)->defaultButton()->text();
                         DialogScript::answer(d, {QStringLiteral("Cancel")});
                     }});
        shell.mainWindow()->close();
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Quit Loomcast?"));
        QTRY_COMPARE(defaultButton, QStringLiteral("Cancel"));
        QVERIFY(shell.mainWindow()->isVisible());
        QTRY_VERIFY(!script.presented().first().dialog);
        QCOMPARE(quits.size(), 0);
        script.push({QStringLiteral("Quit")});
        shell.mainWindow()->close();
        QTRY_COMPARE(quits.size(), 1);
        transfer->release();
        QTRY_VERIFY(transfer.isNull());
    }

    // An extra file-browser window is where the user is while it is on screen: the outcome of
    // its adapter's work lands in its own bar; hidden, it is not, and the status line says the
    // next one, naming the adapter.
    void extraWindowShowsItsBanner()
    {
        installProgramServices();
        AppShell shell(m_store.get(), quick());
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QPointer<FileBrowserDetailWindow> window = qobject_cast<FileBrowserDetailWindow *>(
            shell.router()->open(QStringLiteral("file-browser"), QStringLiteral("127.0.0.9"))); // nothing listens
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QTRY_VERIFY(!window->store()->isLoading());
        auto *footer = window->findChild<StatusFooterBar *>();
        QVERIFY(footer);
        const auto finish = [this, &window](const QString &message) {
            QPointer<HeldJob> job = HeldJob::start(m_store->jobs(), window->store()->jobHost(),
                                                   TransferOutcome{TransferOutcome::Kind::partial, message, {}});
            job->release();
            QTRY_VERIFY(job.isNull());
        };
        finish(QStringLiteral("1 of 2 files sent."));
        QCOMPARE(footer->bannerText(), QStringLiteral("1 of 2 files sent."));
        QVERIFY(footer->isVisible());
        window->hide();
        finish(QStringLiteral("2 of 3 files sent."));
        QCOMPARE(footer->bannerText(), QStringLiteral("1 of 2 files sent."));
        QCOMPARE(m_store->statusMessage(), QStringLiteral("“127.0.0.9”: 2 of 3 files sent."));
        delete window.data();
    }

    // While the program quits the main window closes like any window, so the quit goes through;
    // a quit that something else refused leaves closing as hiding.
    void quitClosesTheMainWindow()
    {
        AppShell shell(m_store.get(), quick());
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QEvent quitEvent(QEvent::Quit); // what every way of quitting delivers
        QCoreApplication::sendEvent(qApp, &quitEvent);
        QVERIFY(shell.isQuitting());
        QVERIFY(!shell.mainWindow()->isVisible());
        QTRY_VERIFY(!shell.isQuitting());
        shell.bringForward();
        QVERIFY(!shell.mainWindow()->close());
    }

    // The keys of every other window: Ctrl+Q runs the main window's "Quit Loomcast" (the one path
    // that ends the program through the Quit event), also while the main window is hidden; Ctrl+W
    // and Escape close the window as its close button does and quit nothing.
    void keysInEveryWindow_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("key");
        for (const char *window : {"about-window", "config-window", "file-browser", "stitch-preview", "app-settings"}) {
            for (const char *key : {"Ctrl+Q", "Ctrl+W", "Escape"})
                QTest::addRow("%s %s", window, key) << window << key;
        }
    }
    void keysInEveryWindow()
    {
        QFETCH(QString, window);
        QFETCH(QString, key);
        AppShell::Options o = quick();
        o.makeSetupWindow = [this] { return static_cast<QWidget *>(ConfigView::create(&m_store->jobs())); };
        installProgramServices();
        AppShell shell(m_store.get(), o);
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QSignalSpy commands(shell.mainWindow()->quitAction(), &QAction::triggered);
        QSignalSpy quits(&shell, &AppShell::quitRequested);

        QPointer<QWidget> target;
        if (window == u"app-settings") {
            // The settings sheet, as the program presents it over the main window.
            auto *sheet = new AppSettingsView(nullptr, false, nullptr, shell.mainWindow());
            presentDialog(sheet);
            target = sheet;
        } else {
            if (window != u"config-window")
                shell.hideMainWindow(); // the other windows work without it
            QVariant value;
            if (window == u"file-browser")
                value = QStringLiteral("127.0.0.9"); // nothing listens there
            if (window == u"stitch-preview")
                value = QVariant::fromValue(StitchPreviewKey{"127.0.0.9", "Rose.pes", "Rose.pes", {}, {}, {}});
            target = shell.router()->open(window, value);
        }
        QVERIFY(target);
        // The window the user works in (a sheet is shown a moment after it is presented).
        QTRY_VERIFY((target->activateWindow(), QApplication::activeWindow() == target));
        // The key goes where the user's key goes: to the window's focus widget, if it has one.
        QWidget *focus = QApplication::focusWidget();
        QWidget *receiver = focus && target->isAncestorOf(focus) ? focus : target.data();
        const QKeySequence sequence(key);
        QTest::keyClick(receiver, Qt::Key(sequence[0].key()), sequence[0].keyboardModifiers());
        if (key == u"Ctrl+Q") {
            QTRY_COMPARE(quits.size(), 1);
            QCOMPARE(commands.size(), 1);
            delete target.data();
        } else {
            QTRY_VERIFY(target.isNull() || !target->isVisible());
            delete target.data();
            // Whatever the close posted has run.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QCOMPARE(commands.size(), 0);
            QCOMPARE(quits.size(), 0);
        }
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
        saveLightAndDark(&view, QStringLiteral("about-window"));
    }

    // Without their addresses "Contact Support" and "Privacy Policy" say which setting is
    // missing, as "Help" does, and open nothing.
    void aboutWithoutAddresses()
    {
        QSettings().setValue("loomcast.supportEmail", "");
        QSettings().setValue("loomcast.privacyURL", "");
        AboutView view(m_store.get());
        view.show();
        int opened = 0;
        view.setUrlOpener([&](const QUrl &) { return ++opened > 0; });
        DialogScript script;
        script.push({{}, {}, [](QDialog *d) {
                         saveLightAndDark(d, QStringLiteral("about-support-not-set"));
                         DialogScript::answer(d, {QStringLiteral("OK")});
                     }});
        script.push({QStringLiteral("OK")});
        view.findChild<QPushButton *>("contact-support")->click();
        QTRY_COMPARE(script.presented().size(), 1);
        QCOMPARE(script.presented().first().title, QStringLiteral("Support Is Not Available"));
        QCOMPARE(script.presented().first().message,
                 QStringLiteral("No support address is set. Set \"loomcast.supportEmail\" in %1 to the support "
                                "team's mail address.")
                     .arg(QSettings().fileName()));
        emit view.findChild<QLabel *>("privacy-link")->linkActivated(QStringLiteral("privacy"));
        QTRY_COMPARE(script.presented().size(), 2);
        QCOMPARE(script.presented().last().title, QStringLiteral("Privacy Policy Is Not Available"));
        QCOMPARE(opened, 0);
        QSettings().setValue("loomcast.privacyURL", "https://example.test/privacy");
        emit view.findChild<QLabel *>("privacy-link")->linkActivated(QStringLiteral("privacy"));
        QCOMPARE(opened, 1);
        QCOMPARE(script.presented().size(), 2);
        saveScreenshot(&view, QStringLiteral("about-window-no-addresses"));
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
