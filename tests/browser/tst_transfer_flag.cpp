// `isUploadSessionActive` and the transfer callbacks when batches overlap.
#include "BrowserTestSupport.h"

#include "common/Async.h"

using namespace loomcast;
using namespace loomcast::test;

namespace {

// A batch as the upload road runs it: raise the flag, send, and drop the hold on every path.
QCoro::Task<bool> batch(FileBrowserStore *store, LoomAPIClient *client, QString host, QString folder)
{
    FileBrowserStore::TransferHold hold = store->holdTransfer();
    auto creating = client->createFolder(host, folder);
    Result<LoomSimpleSuccessResponse> reply = co_await std::move(creating);
    co_return bool(reply);
}

} // namespace

class TestTransferFlag : public QObject
{
    Q_OBJECT

    BrowserTestHome m_home;

private slots:
    void callbacksOncePerChange()
    {
        BrowserFixture f;
        auto store = f.makeStore();
        QStringList calls;
        QObject::connect(store.get(), &FileBrowserStore::transferBegan, [&] { calls.append(QStringLiteral("began")); });
        QObject::connect(store.get(), &FileBrowserStore::transferEnded, [&] { calls.append(QStringLiteral("ended")); });
        {
            auto first = store->holdTransfer();
            auto second = store->holdTransfer();
            QVERIFY(store->isUploadSessionActive());
            first.release();
            first.release();
            QVERIFY(store->isUploadSessionActive());
            auto moved = std::move(second);
            QVERIFY(!second.isHeld());
        }
        QVERIFY(!store->isUploadSessionActive());
        QCOMPARE(calls, (QStringList{"began", "ended"}));
    }

    void overlappingBatchesOneFailing()
    {
        BrowserFixture f;
        QVERIFY(f.start());
        auto store = f.makeStore();
        QList<int> calls;
        QObject::connect(store.get(), &FileBrowserStore::transferBegan, [&] { calls.append(1); });
        QObject::connect(store.get(), &FileBrowserStore::transferEnded, [&] { calls.append(0); });

        FakeResponse slow = FakeResponse::json(QJsonObject{{"success", true}});
        slow.delayMs = 300;
        FakeResponse failing = FakeResponse::error(500, "disk full");
        f.adapter.setHandler("POST", QStringLiteral("/api/folder"), [=](const FakeRequest &r) {
            const QString path = QJsonDocument::fromJson(r.body).object().value("path").toString();
            return path == QLatin1String("slow") ? slow : failing;
        });
        auto longBatch = batch(store.get(), &f.client, f.adapter.host(), QStringLiteral("slow"));
        auto failedBatch = batch(store.get(), &f.client, f.adapter.host(), QStringLiteral("fails"));
        auto failed = syncWait(std::move(failedBatch));
        QCOMPARE(failed, std::optional<bool>(false));
        QVERIFY(store->isUploadSessionActive());
        QCOMPARE(calls, QList<int>{1});
        auto finished = syncWait(std::move(longBatch));
        QCOMPARE(finished, std::optional<bool>(true));
        QVERIFY(!store->isUploadSessionActive());
        QCOMPARE(calls, (QList<int>{1, 0}));
    }

    void holdOutlivingTheStore()
    {
        BrowserFixture f;
        auto store = f.makeStore();
        auto hold = store->holdTransfer();
        store.reset();
        QVERIFY(!hold.isHeld());
        hold.release();
    }
};

QTEST_GUILESS_MAIN(TestTransferFlag)
#include "tst_transfer_flag.moc"
