// Quitting while work runs, against slow fake adapters, a fake image service and a fake helper:
// every quit path asks "Quit Loomcast?" naming the work, with Cancel the default; Return and
// Escape keep the work running to its end; a confirmed quit ends it (a transfer at its current
// request, with the adapter's session ended and no temporary file left) or, for work that cannot
// be stopped safely, waits for its end. A quit without a question ends everything, a card write
// through the helper's cancel.
#include "DeviceTestSupport.h"
#include "FakeAdapter.h"
#include "LongWorkSupport.h"
#include "Screenshot.h"
#include "WizardRig.h"
#include "app/AppShell.h"
#include "app/MainWindow.h"
#include "browser/DialogFileChooser.h"
#include "browser/DownloadJob.h"
#include "browser/UploadJob.h"
#include "common/EnglishPlurals.h"
#include "common/Timings.h"
#include "firmware/UpdateStore.h"
#include "jobs/JobList.h"
#include "share/AppGroup.h"
#include "ui_kit/DialogScript.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace loomcast;
using namespace loomcast::test;

namespace {

enum class Work { upload, download, share, firmware, card };
enum class Path { closeWithoutTray, ctrlQ, trayQuit };
enum class Answer { escape, returnKey, confirm };

bool waitUntil(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

// The visible save question of a download, if there is one.
QFileDialog *saveQuestion()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// One piece of running work of the table: how to tell it ended, how to let it run to its end,
// and what must hold after either end.
struct Running
{
    QString named;           // what the question says of it
    bool mustFinish = false; // the question offers to quit when it has ended
    std::function<bool()> ended;
    std::function<void()> letEnd;         // what the user or the adapter does for it to end (if anything)
    std::function<void()> checkCompleted; // it ran to its end
    std::function<void()> checkStopped;   // it was ended by the quit
};

} // namespace

Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Answer)

class TestQuit : public QObject
{
    Q_OBJECT
    StoreFixture m_world;
    QTemporaryDir m_files;
    QTemporaryDir m_temp; // the program's temporary folder (TMPDIR)
    std::unique_ptr<DeviceStore> m_devices;
    std::unique_ptr<WizardRig> m_rig;
    std::unique_ptr<UpdateStore> m_update;
    QPointer<QObject> m_job;

    FakeAdapter &adapter() { return m_world.adapter(0); }

    // Uploads that take a while, so the quit comes while a batch sends.
    void slowUploads()
    {
        adapter().script("POST", QStringLiteral("/api/upload/file"),
                         FakeResponse{200, {}, R"({"success":true})", 250, false, false});
    }

    QStringList leftInTemp() const { return QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // The last request to the session comes after the last file the adapter got.
    void checkSessionEndedAfterLastFile()
    {
        qsizetype lastFile = -1;
        qsizetype lastEnd = -1;
        const QList<FakeRequest> &all = adapter().requests();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].path == QLatin1String("/api/upload/file"))
                lastFile = i;
            if (all[i].path == QLatin1String("/api/upload/session") && all[i].method == "DELETE")
                lastEnd = i;
        }
        QVERIFY(lastFile >= 0);
        QVERIFY2(lastEnd > lastFile, "the session was not ended after the last file");
        QCOMPARE(requests(adapter(), "DELETE", "/api/upload/session"), 1);
        QVERIFY(!adapter().uploadSession.active);
    }

    Running startUpload()
    {
        slowUploads();
        UploadJob::Inputs in;
        in.api = &m_world.client();
        in.sessions = &m_world.work().sessions;
        in.host = adapter().host();
        in.endpoint = adapter().host();
        in.allowed = QSet<QString>{QStringLiteral("pes")};
        in.vp4Format = QStringLiteral("pes"); // the batch keeps a private folder while it runs
        in.skipCompanionCheck = true;
        const QStringList names{"a.pes", "b.pes", "c.pes", "d.pes", "e.pes"};
        for (const QString &n : names)
            in.urls << QUrl::fromLocalFile(writeLocal(m_files.filePath(n)));
        auto *job = new UploadJob(in);
        m_job = job;
        m_world.work().jobs.start(job);
        const bool sending = waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") >= 1; });
        Q_ASSERT(sending);
        Running r;
        r.named = QStringLiteral("an upload to “Kitchen”");
        r.ended = [this] { return m_job.isNull(); };
        r.checkCompleted = [this, names] {
            for (const QString &n : names)
                QCOMPARE(uploadsNamed(adapter(), n), 1);
            checkSessionEndedAfterLastFile();
        };
        r.checkStopped = [this] {
            QVERIFY(requests(adapter(), "POST", "/api/upload/file") < 5);
            checkSessionEndedAfterLastFile();
        };
        return r;
    }

    Running startDownload()
    {
        adapter().tree.addFile(QStringLiteral("rose.pes"), QByteArray(4096, 'r'));
        DownloadJob::Inputs in;
        in.api = &m_world.client();
        in.host = adapter().host();
        in.endpoint = adapter().host();
        in.chooser = std::make_shared<DialogFileChooser>();
        in.items = {RemoteFileItem{QStringLiteral("rose.pes"), QStringLiteral("rose.pes"), 4096, false, {}}};
        in.suggestedName = QStringLiteral("rose.pes");
        in.folder = QString();
        auto *job = new DownloadJob(in);
        m_job = job;
        m_world.work().jobs.start(job);
        const bool asking = waitUntil([] { return saveQuestion() != nullptr; });
        Q_ASSERT(asking);
        const QString saved = m_files.filePath(QStringLiteral("saved-rose.pes"));
        QFile::remove(saved); // of an earlier row: the dialog would ask whether to replace it
        Running r;
        r.named = QStringLiteral("a download from “Kitchen”");
        r.ended = [this] { return m_job.isNull(); };
        r.letEnd = [saved] {
            QFileDialog *question = saveQuestion();
            QVERIFY(question);
            question->selectFile(saved);
            // The dialog's name field keeps what it holds while it has the keyboard (as it has
            // once the quit question gave the keyboard back): the user's typing, then.
            if (auto *typed = question->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                typed->setText(saved);
            static_cast<QDialog *>(question)->accept();
        };
        r.checkCompleted = [this, saved] {
            QCOMPARE(QFileInfo(saved).size(), 4096);
            QCOMPARE(leftInTemp(), QStringList());
        };
        r.checkStopped = [this, saved] {
            QVERIFY(!saveQuestion());
            QVERIFY(!QFileInfo::exists(saved));
            QCOMPARE(leftInTemp(), QStringList());
        };
        return r;
    }

    Running startShare()
    {
        const QString inbox = *shareInboxURL();
        const QStringList names{"a.pes", "b.pes", "c.pes", "d.pes"};
        for (const QString &n : names)
            writeLocal(inbox + QLatin1Char('/') + n);
        adapter().extensions = QJsonObject{
            {"success", true}, {"defaults", QJsonArray{QStringLiteral("pes")}}, {"additional", QJsonArray{}}};
        slowUploads();
        m_devices->consumeShareInbox();
        const bool sending = waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") >= 1; });
        Q_ASSERT(sending);
        Running r;
        r.named = QStringLiteral("shared files to “Kitchen”");
        r.ended = [this] { return !m_world.work().jobs.isActive(); };
        r.checkCompleted = [this, names, inbox] {
            for (const QString &n : names)
                QCOMPARE(uploadsNamed(adapter(), n), 1);
            checkSessionEndedAfterLastFile();
            QCOMPARE(QDir(inbox).entryList(QDir::Files), QStringList());
        };
        r.checkStopped = [this, names, inbox] {
            checkSessionEndedAfterLastFile();
            // What was not sent is back in the inbox for the next pickup; nothing is lost.
            int sent = 0;
            for (const QString &n : names)
                sent += uploadsNamed(adapter(), n);
            QVERIFY(sent < names.size());
            QCOMPARE(QDir(inbox).entryList(QDir::Files).size(), names.size() - sent);
        };
        return r;
    }

    Running startFirmwareUpdate()
    {
        Timings::setScale(0.2); // the poll's 2 s pauses become 0.4 s
        adapter().updateStates = {QStringLiteral("downloading"), QStringLiteral("downloading"),
                                  QStringLiteral("installing"), QStringLiteral("installing"), QStringLiteral("done")};
        adapter().updateStep = 0;
        m_update = std::make_unique<UpdateStore>(adapter().host(), adapter().host(), QStringLiteral("Kitchen"),
                                                 &m_world.client(), m_world.work().services());
        launch(m_update.get(), m_update->start());
        m_job = m_update->job();
        const bool polling = waitUntil([this] { return requests(adapter(), "GET", "/api/update/status") >= 1; });
        Q_ASSERT(polling);
        Running r;
        r.named = QStringLiteral("a firmware update of “Kitchen”");
        r.mustFinish = true;
        r.ended = [this] { return m_job.isNull(); };
        r.checkCompleted = [this] {
            QCOMPARE(requests(adapter(), "GET", "/api/update/status"), 5);
            QVERIFY(m_update->isFinishedSuccessfully());
        };
        return r;
    }

    Running startCardWrite()
    {
        m_rig = std::make_unique<WizardRig>(300'000, 32'000'000'000);
        m_rig->model->setJobs(&m_world.work().jobs);
        const bool atCard = m_rig->toCard();
        Q_ASSERT(atCard);
        m_rig->model->setSkipWiFi(true);
        m_rig->peer.script.finish.reset(); // writes until told
        m_rig->model->confirmErase();
        const bool writing = waitUntil([this] { return m_rig->peer.flashRequests() == 1; });
        Q_ASSERT(writing);
        Running r;
        r.named = QStringLiteral("an SD card being written");
        r.mustFinish = true;
        r.ended = [this] { return !m_rig->model->isWriting(); };
        r.letEnd = [this] {
            Timings::setScale(0.02); // the search for the written card's boot partition that follows
            m_rig->peer.finishNow(std::nullopt);
        };
        r.checkCompleted = [this] {
            QCOMPARE(helperCancels(), 0);
            QCOMPARE(m_rig->store->state().kind, FlashStoreState::Case::success);
        };
        r.checkStopped = [this] { QCOMPARE(helperCancels(), 1); };
        return r;
    }

    int helperCancels() const
    {
        int n = 0;
        for (const QJsonObject &m : m_rig->peer.received)
            n += m.value(QStringLiteral("method")).toString() == QLatin1String("cancelFlash") ? 1 : 0;
        return n;
    }

    Running start(Work work)
    {
        switch (work) {
        case Work::upload:
            return startUpload();
        case Work::download:
            return startDownload();
        case Work::share:
            return startShare();
        case Work::firmware:
            return startFirmwareUpdate();
        case Work::card:
            return startCardWrite();
        }
        return {};
    }

    static AppShell::Options options()
    {
        AppShell::Options o;
        o.splashMs = 20;
        o.fadeMs = 10;
        o.tray = true;
        o.trayAvailable = [] { return false; }; // a tray menu, but no tray host to hide into
        return o;
    }

    static void requestQuit(AppShell &shell, Path path)
    {
        switch (path) {
        case Path::closeWithoutTray:
            shell.mainWindow()->close();
            break;
        case Path::ctrlQ:
            QTest::keyClick(shell.mainWindow(), Qt::Key_Q, Qt::ControlModifier);
            break;
        case Path::trayQuit:
            shell.trayMenu()->actions().last()->trigger();
            break;
        }
    }

private slots:
    void initTestCase()
    {
        EnglishPlurals::install();
        QVERIFY(m_files.isValid());
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
        qRegisterMetaType<Work>();
    }

    void init()
    {
        QVERIFY(m_world.begin(1));
        QDir(*shareInboxURL()).removeRecursively();
        QDir(*shareProcessingURL()).removeRecursively();
        m_devices = m_world.makeStore({deviceAt(adapter(), adapter().host())});
        stateOf(*m_devices).markScanned();
        // The adapter's own name, as it reported it.
        stateOf(*m_devices).updateAdapter(adapter().host(), [](AdapterState &a) {
            a.remoteDisplayName = QStringLiteral("Kitchen");
        });
        QCOMPARE(m_devices->displayName(adapter().host()), QStringLiteral("Kitchen"));
    }

    void cleanup()
    {
        // A failed row ends its work here, so the next row starts with none.
        if (m_world.work().jobs.isActive()) {
            m_world.work().jobs.cancelAll();
            if (QFileDialog *question = saveQuestion())
                question->reject();
        }
        QVERIFY(waitUntil([this] { return !m_world.work().jobs.isActive(); }));
        m_update.reset();
        m_rig.reset();
        m_devices.reset();
        m_world.end();
        Timings::setScale(1.0);
        for (const QString &left : QDir(m_temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QDir(m_temp.filePath(left)).removeRecursively();
    }

    // Each kind of work on each quit path, and Return, Escape and the confirming button on Ctrl+Q.
    void quitWhileWorking_data()
    {
        QTest::addColumn<Work>("work");
        QTest::addColumn<Path>("path");
        QTest::addColumn<Answer>("answer");
        const std::pair<Work, const char *> works[] = {{Work::upload, "upload"},
                                                       {Work::download, "download at its save question"},
                                                       {Work::share, "share batch"},
                                                       {Work::firmware, "firmware update"},
                                                       {Work::card, "card write"}};
        for (const auto &[work, name] : works) {
            QTest::addRow("%s, close without tray, Escape", name) << work << Path::closeWithoutTray << Answer::escape;
            QTest::addRow("%s, tray Quit, Escape", name) << work << Path::trayQuit << Answer::escape;
            QTest::addRow("%s, Ctrl+Q, Escape", name) << work << Path::ctrlQ << Answer::escape;
            QTest::addRow("%s, Ctrl+Q, Return", name) << work << Path::ctrlQ << Answer::returnKey;
            QTest::addRow("%s, Ctrl+Q, confirmed", name) << work << Path::ctrlQ << Answer::confirm;
        }
    }
    void quitWhileWorking()
    {
        QFETCH(Work, work);
        QFETCH(Path, path);
        QFETCH(Answer, answer);
        AppShell shell(m_devices.get(), options());
        QSignalSpy quits(&shell, &AppShell::quitRequested);
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QTRY_VERIFY((shell.mainWindow()->activateWindow(), QApplication::activeWindow() == shell.mainWindow()));
        const Running running = start(work);
        QVERIFY(m_world.work().jobs.isActive());

        DialogScript script;
        QString details;
        QString defaultButton;
        QString confirmButton;
        script.push({{}, {}, [&](QDialog *d) {
                         auto *box = static_cast<QMessageBox *>(d);
                         details = box->informativeText();
                         defaultButton = box->defaultButton()->text();
                         for (QAbstractButton *b : box->buttons()) {
                             if (b != box->defaultButton())
                                 confirmButton = b->text();
                         }
                         if (answer == Answer::escape)
                             QTest::keyClick(box, Qt::Key_Escape);
                         else if (answer == Answer::returnKey)
                             QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : box,
                                             Qt::Key_Return);
                         else
                             DialogScript::answer(box, {confirmButton});
                     }});
        requestQuit(shell, path);
        QTRY_COMPARE(script.presented().size(), 1);
        QTRY_VERIFY(!details.isEmpty());
        // The question: Cancel first, what runs named, and what cannot be stopped said.
        QCOMPARE(script.presented().first().title, QStringLiteral("Quit Loomcast?"));
        QCOMPARE(defaultButton, QStringLiteral("Cancel"));
        QVERIFY2(details.contains(running.named), qPrintable(details));
        QCOMPARE(details.contains(QStringLiteral("cannot be stopped safely")), running.mustFinish);
        QCOMPARE(confirmButton, running.mustFinish ? QStringLiteral("Quit When Done") : QStringLiteral("Quit"));
        QTRY_VERIFY(!script.presented().first().dialog);

        if (answer != Answer::confirm) {
            // The question is out of the way; the work goes on to its end.
            QCOMPARE(quits.size(), 0);
            QVERIFY(!shell.isQuitting());
            if (running.letEnd)
                running.letEnd();
            QVERIFY(waitUntil(running.ended, 20000));
            running.checkCompleted();
            QCOMPARE(quits.size(), 0);
            return;
        }
        if (running.mustFinish) {
            // The quit waits for the work, says so in the log, and comes when it has ended.
            QVERIFY(shell.isQuitWaiting());
            QCOMPARE(quits.size(), 0);
            if (running.letEnd)
                running.letEnd();
            QVERIFY(waitUntil(running.ended, 20000));
            QTRY_COMPARE(quits.size(), 1);
            running.checkCompleted();
            return;
        }
        // Ended at once: within the bound, the adapter told, nothing left behind.
        QCOMPARE(quits.size(), 1);
        QVERIFY(!shell.mainWindow()->isVisible());
        QVERIFY(waitUntil(running.ended, 2000));
        running.checkStopped();
    }

    // A quit without a question (a signal, the session's end) ends even the work that is
    // otherwise waited for: an upload at its current request, a card write through the helper's
    // cancel, as "Cancel Writing Process" does.
    void quitWithoutAsking_data()
    {
        QTest::addColumn<Work>("work");
        QTest::newRow("upload") << Work::upload;
        QTest::newRow("card write") << Work::card;
    }
    void quitWithoutAsking()
    {
        QFETCH(Work, work);
        AppShell shell(m_devices.get(), options());
        QSignalSpy quits(&shell, &AppShell::quitRequested);
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        const Running running = start(work);
        DialogScript script;
        shell.quitNow();
        QCOMPARE(quits.size(), 1);
        QVERIFY(waitUntil(running.ended, 2000));
        running.checkStopped();
        QCOMPARE(script.presented().size(), 0);
    }

    // The desktop session ends (SIGTERM) while a batch sends, in a process wired as the program
    // is: it exits within 3 s, the adapter saw its session ended after the last file it got, and
    // the batch's temporary folder is gone.
    void sessionEnds()
    {
        slowUploads();
        QStringList files;
        for (const char *name : {"a.pes", "b.pes", "c.pes", "d.pes", "e.pes"})
            files << writeLocal(m_files.filePath(QString::fromLatin1(name)));
        QTemporaryDir probeTemp;
        QVERIFY(probeTemp.isValid());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), probeTemp.path());
        probe.setProcessEnvironment(env);
        probe.start(QStringLiteral(QUIT_PROBE), QStringList{adapter().host()} + files);
        QVERIFY(probe.waitForStarted());
        QVERIFY(waitUntil([this] { return requests(adapter(), "POST", "/api/upload/file") >= 1; }));
        // The batch's private folder is there while it runs.
        QCOMPARE(QDir(probeTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        QElapsedTimer took;
        took.start();
        probe.terminate(); // SIGTERM
        QVERIFY(waitUntil([&probe] { return probe.state() == QProcess::NotRunning; }, 5000));
        qInfo() << "SIGTERM: the probe ended after" << took.elapsed() << "ms";
        QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(requests(adapter(), "POST", "/api/upload/file") < 5);
        checkSessionEndedAfterLastFile();
        QCOMPARE(QDir(probeTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // The question as the user sees it, naming several pieces of work, light and dark.
    void questionScreens()
    {
        AppShell shell(m_devices.get(), options());
        shell.willFinishLaunching();
        shell.didFinishLaunching();
        QTRY_VERIFY(shell.mainWindow()->isVisible());
        QObject first;
        QObject second;
        QObject update;
        JobList &list = m_world.work().jobs;
        list.add(&first, {JobKind::upload, adapter().host(), {}, {}});
        list.add(&second, {JobKind::upload, adapter().host(), {}, {}});
        list.add(&update, {JobKind::firmwareUpdate, QStringLiteral("studio"), QStringLiteral("Studio"), {}});
        DialogScript script;
        QString details;
        script.push({{}, {}, [&details](QDialog *d) {
                         auto *box = static_cast<QMessageBox *>(d);
                         details = box->informativeText();
                         saveLightAndDark(box, QStringLiteral("quit-question"));
                         QTest::keyClick(box, Qt::Key_Escape);
                     }});
        shell.quit();
        QTRY_VERIFY(!details.isEmpty());
        QCOMPARE(details, QStringLiteral("Still running: 2 uploads to “Kitchen”, a firmware update of “Studio”. A "
                                         "firmware update of “Studio” cannot be stopped safely. Loomcast can quit as "
                                         "soon as it has ended."));
        QVERIFY(!shell.isQuitting());
        list.remove(&first);
        list.remove(&second);
        list.remove(&update);
    }
};

QTEST_MAIN(TestQuit)
#include "tst_quit.moc"
