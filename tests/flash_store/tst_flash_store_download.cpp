/*
 * Runs the store's download from the link request to a verified container on disk, against an
 * image service emulator in the same process. A test sets the emulator's replies first, calls
 * startDownload, lets the store settle and then compares its state, the requests the emulator
 * counted and the files left in the staging folder. Every state change is recorded in the rig, so
 * states passed on the way can be checked afterwards. The tests also cover stopping, stalling and
 * restarting a run, where results that arrive late must not alter the state, and the memory a
 * large download takes.
 */
#include "FlashStoreTestSupport.h"
#include "FlashTestSupport.h"
#include "ImageServiceEmulator.h"
#include "common/Async.h"
#include "common/Timings.h"
#include "flash_store/FlashStore.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace loomcast;
using namespace flashstoretest;
using loomcast::test::FakeDiskTool;
using loomcast::test::ImageServiceEmulator;

namespace {
using Case = FlashStoreState::Case;

// Colons between the digit pairs of a hash.
QString withColons(const QString &hex)
{
    // Cuts the text into pairs from the left, so "a1b2c3" becomes "a1:b2:c3". An odd length would
    // leave a single digit in the last group.
    QStringList pairs;
    for (qsizetype i = 0; i < hex.size(); i += 2)
        pairs << hex.mid(i, 2);
    return pairs.join(QLatin1Char(':'));
}
} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

    struct Rig : StoreRig
    {
        // The payload of 200'000 bytes is small enough to arrive quickly, yet large enough to be
        // split into chunks where a test needs to see a download under way. One card is listed, so
        // a finished run has a disk to offer.
        Rig()
            : StoreRig(flashtest::containerBytes({.payload = QByteArray(200'000, 'z')}),
                       Dev{.name = QStringLiteral("sdb"), .size = 32'000'000'000})
        {
        }
        // Idle counts as settled and the condition is tested at once, so the callers rely on
        // startDownload having left idle before it returns. A run that hangs makes this return
        // false after the 10 seconds of waitFor.
        bool settle() const { return waitFor({Case::readyToFlash, Case::failed, Case::idle}); }
    };

private slots:
    // The form column is an index into the list of spellings built in the test, because the hash
    // is known only once the rig has its container. The two orders must stay in step.
    void hashForms_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("failure");
        QTest::newRow("lower case") << 0 << QString();
        QTest::newRow("upper case") << 1 << QString();
        QTest::newRow("colons") << 2 << QString();
        QTest::newRow("spaces") << 3 << QString();
        QTest::newRow("63 digits") << 4 << QStringLiteral("Invalid hash from server (not 64 hex chars).");
        QTest::newRow("65 digits") << 5 << QStringLiteral("Invalid hash from server (not 64 hex chars).");
        // This hash has the right shape but belongs to other content, so it passes the format
        // check and fails in the comparison.
        QTest::newRow("other image") << 6 << QStringLiteral("Verification failed (Checksum mismatch).");
    }
    void hashForms()
    {
        QFETCH(int, form);
        QFETCH(QString, failure);
        Rig rig;
        const QString hex = rig.service.containerHash();
        const QStringList forms{hex,
                                hex.toUpper(),
                                withColons(hex),
                                withColons(hex).replace(QLatin1Char(':'), QLatin1Char(' ')),
                                hex.left(63),
                                hex + QLatin1Char('0'),
                                QString(64, QLatin1Char('0'))};
        // The reply has to be in place before the download starts, as the link request is the
        // first thing a run sends.
        rig.service.setLinkReply({200, rig.service.okBody(forms.at(form)), 0});
        rig.store->startDownload();
        QVERIFY(rig.settle());
        if (failure.isEmpty()) {
            QCOMPARE(rig.store->state(), FlashStoreState::readyToFlash());
            QVERIFY(QFile::exists(rig.container()));
            QCOMPARE(rig.store->availableDisks().size(), 1);
        } else {
            QCOMPARE(rig.store->state(), FlashStoreState::failed(failure));
        }
        if (form == 6)
            QVERIFY(rig.stagedFiles().isEmpty()); // a mismatching download is not kept
        // These checks run for the failing rows too: a hash with 63 digits is reported only after
        // the download has started and the store has passed through verifying.
        QCOMPARE(rig.states.first(), FlashStoreState::downloading(0, QStringLiteral("Initializing download…")));
        QVERIFY(rig.states.contains(FlashStoreState::downloading(0, QStringLiteral("Starting download…"))));
        QVERIFY(rig.states.contains(FlashStoreState::verifying()));
        QCOMPARE(rig.service.requests().last().headers.value("user-agent"), QByteArray("Loomcast-Linux"));
    }

    // The link is requested again in the second run, since the staged file can be judged only
    // against the hash the service gives now. Only the file request is saved.
    void matchingStagedContainerIsReused()
    {
        Rig rig;
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.service.countRequests(QStringLiteral("/files/")), 1);
        // Drops the states of the first run, which did contain "Starting download…", so that the
        // last check sees the second run alone.
        rig.states.clear();
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state(), FlashStoreState::readyToFlash());
        QCOMPARE(rig.service.countRequests(QStringLiteral("/files/")), 1); // no second file request
        QCOMPARE(rig.service.countRequests(QStringLiteral("/v1/image.php")), 2);
        QVERIFY(!rig.states.contains(FlashStoreState::downloading(0, QStringLiteral("Starting download…"))));
    }

    // The staged file has the expected name but other content. It must be found out by its hash,
    // downloaded anew and replaced as a whole, which the comparison of the bytes confirms.
    void olderStagedContainerIsReplaced()
    {
        Rig rig;
        QVERIFY(flashtest::writeFile(rig.container(), "an older release"));
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state(), FlashStoreState::readyToFlash());
        QCOMPARE(flashtest::readFile(rig.container()), rig.service.container());
        QCOMPARE(rig.service.countRequests(QStringLiteral("/files/")), 1);
    }

    // A dropAfter of -1 lets the body run to its end; 50'000 cuts the connection about a quarter
    // of the way through the container.
    void serverFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("contentLength");
        QTest::addColumn<qint64>("dropAfter");
        QTest::addColumn<QString>("expected"); // empty: any failure text
        QTest::newRow("404") << 404 << true << qint64(-1)
                             << QStringLiteral("Server error (HTTP 404). Please try again later.");
        QTest::newRow("dropped with length") << 200 << true << qint64(50'000) << QString();
        // Without a length header the early end looks like the normal end of the body, so the loss
        // shows only when the hash is compared.
        QTest::newRow("dropped without length")
            << 200 << false << qint64(50'000) << QStringLiteral("Verification failed (Checksum mismatch).");
    }
    void serverFailures()
    {
        QFETCH(int, status);
        QFETCH(bool, contentLength);
        QFETCH(qint64, dropAfter);
        QFETCH(QString, expected);
        Rig rig;
        rig.service.setFileServing({.status = status, .contentLength = contentLength, .dropAfter = dropAfter});
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state().kind, Case::failed);
        // With a length header the network layer notices the cut itself and words the error, so
        // that row fixes only the kind of state.
        if (!expected.isEmpty())
            QCOMPARE(rig.store->state().message(), expected);
        QVERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u',')));
    }

    // A body that goes on past the size the image service announced is not the container: the
    // download stops there and leaves nothing staged.
    void growthPastAnnouncedSizeStops_data()
    {
        QTest::addColumn<bool>("contentLength");
        QTest::newRow("with length") << true;
        QTest::newRow("without length") << false;
    }
    // Half the container's size is announced, about 100'000 bytes. With chunks of 40'000 bytes the
    // third one, at 120'000, goes past it. The outcome must be the same when the length header
    // gives the real, larger size.
    void growthPastAnnouncedSizeStops()
    {
        QFETCH(bool, contentLength);
        Rig rig;
        const qint64 announced = rig.service.container().size() / 2;
        rig.service.setLinkReply({200, rig.service.okBody(QString(), announced), 0});
        rig.service.setFileServing({.contentLength = contentLength, .chunkBytes = 40'000, .intervalMs = 5});
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state().kind, Case::failed);
        QCOMPARE(rig.store->state().message(),
                 QStringLiteral("The download is larger than the image service announced."));
        QVERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u',')));
    }

    // The chunks are spaced out so that the store reports progress before the body is complete; a
    // body sent in one go might show no state in between.
    void progressWithoutLength()
    {
        Rig rig;
        rig.service.setFileServing({.contentLength = false, .chunkBytes = 40'000, .intervalMs = 20});
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state(), FlashStoreState::readyToFlash());
        // Without a length header the announced size is the total.
        bool sawFraction = false;
        for (const FlashStoreState &s : rig.states)
            sawFraction |= s.kind == Case::downloading && s.progress > 0 && s.detail.contains(QLatin1String(" / "));
        QVERIFY(sawFraction);
    }

    // An expected size of -1 stands for a reply without a length header and an announced size of 0
    // for one the service did not give. Sizes are counted in units of 1 << 20 bytes, so 3 << 19 is
    // 1.5 MB and, out of 3 << 20, half the bar.
    void progressTexts_data()
    {
        QTest::addColumn<qint64>("written");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("detail");
        QTest::newRow("length header") << qint64(1 << 20) << qint64(4 << 20) << qint64(0) << 0.25
                                       << QStringLiteral("1.0 MB / 4.0 MB");
        QTest::newRow("announced") << qint64(3 << 19) << qint64(-1) << qint64(3 << 20) << 0.5
                                   << QStringLiteral("1.5 MB / 3.0 MB");
        QTest::newRow("unknown size") << qint64(5 << 20) << qint64(-1) << qint64(0) << 0.0 << QStringLiteral("5.0 MB");
        // The bar is capped at 1.0 while the text keeps the true figures, 6.0 of 4.0 MB.
        QTest::newRow("beyond total") << qint64(6 << 20) << qint64(-1) << qint64(4 << 20) << 1.0
                                      << QStringLiteral("6.0 MB / 4.0 MB");
    }
    void progressTexts()
    {
        QFETCH(qint64, written);
        QFETCH(qint64, expected);
        QFETCH(qint64, announced);
        QFETCH(double, progress);
        QFETCH(QString, detail);
        QCOMPARE(FlashStore::downloadProgressState(written, expected, announced),
                 FlashStoreState::downloading(progress, detail));
    }

    void cancelLeavesNothingStaged()
    {
        Rig rig;
        // At 10'000 bytes every 50 ms the body takes about a second, which leaves time to cancel
        // in the middle of it.
        rig.service.setFileServing({.chunkBytes = 10'000, .intervalMs = 50});
        rig.store->startDownload();
        // Progress above 0 means that bytes have arrived, so the cancel meets a transfer under way
        // and not just the link request.
        QVERIFY(QTest::qWaitFor([&] { return rig.store->state().progress > 0; }, 10000));
        rig.store->cancel();
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        // The aborted reply's completion, for a stale run, has come: the store waits for nothing.
        QVERIFY(QTest::qWaitFor([&] { return boundWaits(rig.store.get()) == 0; }, 10000));
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        // The partial file may go a little after the state has turned idle, so its removal is
        // waited for.
        QVERIFY(QTest::qWaitFor([&] { return rig.stagedFiles().isEmpty(); }, 5000));
    }

    // "Abbrechen" (the wizard's reset: a new run, the download cancelled) and a closed setup window
    // (its store goes) end the image service's requests at once, also one that trickles in.
    void stopClosesTheConnection_data()
    {
        QTest::addColumn<bool>("linkRequest"); // else the container's download
        QTest::addColumn<bool>("storeGoes");
        QTest::newRow("image link, reset") << true << false;
        QTest::newRow("image link, window closed") << true << true;
        QTest::newRow("download, reset") << false << false;
        QTest::newRow("download, window closed") << false << true;
    }
    // The reply is slowed so far that it cannot end by itself during the test: one byte every 50
    // ms would need hours for the container. A connection that closes was therefore closed by the
    // stop.
    void stopClosesTheConnection()
    {
        QFETCH(bool, linkRequest);
        QFETCH(bool, storeGoes);
        Rig rig;
        if (linkRequest)
            rig.service.setLinkReply({.status = 200, .body = rig.service.okBody(), .trickleMs = 50});
        else
            rig.service.setFileServing({.chunkBytes = 1, .intervalMs = 50});
        rig.store->startDownload();
        const QString path = linkRequest ? QStringLiteral("/v1/image.php") : QStringLiteral("/files/");
        QTRY_COMPARE(rig.service.countRequests(path), 1);
        // For the download rows this also waits until the link request's connection is gone, so
        // the one still open is the file's.
        QTRY_COMPARE(rig.service.openConnections(), 1);
        if (storeGoes) {
            // From here on rig.store is null. The remaining checks use the emulator and the
            // staging folder, and what reads the store is guarded by storeGoes.
            rig.store.reset();
        } else {
            // The new run ID comes first, so whatever the cancelled download still reports already
            // belongs to an old run and cannot overwrite the idle state set last.
            rig.store->setCurrentRunID(QUuid::createUuid());
            rig.store->cancelDownload();
            rig.store->setState(FlashStoreState::idle());
        }
        QTRY_COMPARE(rig.service.openConnections(), 0);
        // Each request opens a connection of its own: one for the link, and a second for the file
        // when the run gets that far.
        QCOMPARE(rig.service.acceptedConnections(), linkRequest ? 1 : 2);
        if (!storeGoes) {
            // The request was ended here, so its result is already on its way: once the run's work
            // has settled it has arrived (it belongs to an old run and must change nothing).
            QTRY_COMPARE(boundWaits(rig.store.get()), 0);
            QCOMPARE(rig.store->state(), FlashStoreState::idle());
        }
        QTRY_VERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u',')));
    }

    // A download that stalls shows the bytes that arrived while it waits (the reply's own progress
    // signal holds back what comes within 100 ms of its last one, until the reply ends).
    void stalledDownloadShowsWhatArrived_data()
    {
        QTest::addColumn<qint64>("arrived");
        QTest::newRow("1 byte") << qint64(1);
        QTest::newRow("95 % in one go") << qint64(190'000);
    }
    // The emulator sends the given number of bytes and then holds the connection open, so the
    // expected state must appear while the reply is unfinished. With 190'000 of about 200'000
    // bytes, one progress report that is held back would leave the bar far too low.
    void stalledDownloadShowsWhatArrived()
    {
        QFETCH(qint64, arrived);
        Rig rig;
        rig.service.setFileServing({.stallAfter = arrived});
        rig.store->startDownload();
        const qint64 total = rig.service.container().size();
        // "0.0 MB / 0.2 MB" with a bar at 0, "0.2 MB / 0.2 MB" with a bar at 95 %.
        QTRY_COMPARE(rig.store->state(), FlashStore::downloadProgressState(arrived, total, total));
        // Ends the stalled transfer from this side; the connection and the partial file must both
        // go, though the emulator never finished the body.
        rig.store->cancel();
        QTRY_COMPARE(rig.service.openConnections(), 0);
        QTRY_VERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u',')));
    }

    // A download that stalls, or only trickles and so never falls silent, ends at its time limit
    // with a sentence (silence or less than the minimum rate, both 30 s here shortened to 600 ms).
    void slowDownloadEnds_data()
    {
        // The two rows reach different limits. The first sends 1000 bytes and falls silent. The
        // second sends a byte every 20 ms, well inside the shortened silence limit, so only the
        // minimum rate can end it.
        QTest::addColumn<qint64>("chunkBytes");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<qint64>("stallAfter");
        QTest::newRow("stalled") << qint64(0) << 0 << qint64(1000);
        QTest::newRow("a byte every 20 ms") << qint64(1) << 20 << qint64(-1);
    }
    void slowDownloadEnds()
    {
        QFETCH(qint64, chunkBytes);
        QFETCH(int, intervalMs);
        QFETCH(qint64, stallAfter);
        Rig rig;
        rig.service.setFileServing({.chunkBytes = chunkBytes, .intervalMs = intervalMs, .stallAfter = stallAfter});
        // The scale applies to the whole process, not to this store, and has to be set before the
        // download starts its timers.
        Timings::setScale(0.02);
        rig.store->startDownload();
        // The result is kept instead of checked here: a failing QVERIFY returns from the test at
        // once and would leave the shortened times in force for the tests that follow.
        const bool ended = rig.settle();
        Timings::setScale(1.0);
        QVERIFY(ended);
        QCOMPARE(rig.store->state(), FlashStoreState::failed(QStringLiteral("The request timed out.")));
        QTRY_COMPARE(rig.service.openConnections(), 0);
        QVERIFY2(rig.stagedFiles().isEmpty(), qPrintable(rig.stagedFiles().join(u',')));
    }

    void staleLinkReplyIsDropped()
    {
        Rig rig;
        rig.service.setLinkReply({200, rig.service.okBody(QString(64, QLatin1Char('0'))), 300});
        rig.store->startDownload();
        rig.service.setLinkReply({200, rig.service.okBody(), 0});
        // Starting again without a cancel replaces the run, and from then on only the second run
        // may decide the state.
        rig.store->startDownload();
        QVERIFY(rig.settle());
        // The first run's late link reply has come and gone: the store waits for nothing.
        QVERIFY(QTest::qWaitFor([&] { return boundWaits(rig.store.get()) == 0; }, 10000));
        QVERIFY2(rig.store->state() == FlashStoreState::readyToFlash(), qPrintable(rig.store->state().detail));
    }

    // The container streams to disk: a 96 MiB download raises the peak memory far less than its size.
    void downloadMemoryStaysFlat()
    {
        // Reads one figure from the process status, where a line looks like "VmRSS:   1234 kB":
        // the key is cut off, the blanks trimmed and the first word taken, giving 1234. An
        // unreadable file or a missing key gives -1.
        const auto kib = [](const char *key) {
            QFile f(QStringLiteral("/proc/self/status"));
            if (!f.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : f.readAll().split('\n')) {
                if (line.startsWith(key))
                    return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
            }
            return qint64(-1);
        };
        // Opened ahead of the expensive setup, so a system that does not allow the reset skips the
        // test early.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (!clear.open(QIODevice::WriteOnly))
            QSKIP("no /proc/self/clear_refs to reset the peak");
        Rig rig;
        // The emulator keeps its container in this same process. It is built before the first
        // measurement, so its 96 MiB are part of the starting value and not of the growth.
        rig.service.setContainer(flashtest::containerBytes({.payload = QByteArray(96 << 20, 'm')}));
        // The rig's own reply was made for the small container, so the link body has to be built
        // again to match this one.
        rig.service.setLinkReply({200, rig.service.okBody(), 0});
        rig.service.setFileServing({.chunkBytes = 1 << 20, .intervalMs = 1});
        const qint64 before = kib("VmRSS:");
        // Writing 5 to clear_refs makes the kernel set the peak, VmHWM, back to the current
        // resident size. Without it an earlier, higher peak from the setup would be measured.
        clear.write("5");
        // QFile buffers the write; closing passes it to the kernel, which must happen before the
        // download begins.
        clear.close();
        rig.store->startDownload();
        QVERIFY(rig.settle());
        QCOMPARE(rig.store->state(), FlashStoreState::readyToFlash());
        const qint64 peak = kib("VmHWM:");
        qInfo("download peak grew by %lld KiB", peak - before);
        // The limit is 40 MiB, so holding the 96 MiB body in memory once would already fail. The
        // check on the starting value rules out the -1 of a failed reading.
        QVERIFY2(before > 0 && peak - before < 40 * 1024,
                 qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(peak)));
    }

    // A scan fills the list and selects the lone card, but the store stays idle: ready needs a
    // verified container, not just a disk.
    void scanAloneDoesNotMakeReady()
    {
        Rig rig;
        rig.store->refreshDisks();
        QTRY_COMPARE(rig.store->availableDisks().size(), 1);
        QCOMPARE(rig.store->state(), FlashStoreState::idle());
        QVERIFY(rig.store->selectedDisk().has_value());
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_flash_store_download.moc"
