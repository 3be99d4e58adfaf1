// A download bound by a listing that may be stale: a body past the listed size gets one fresh
// listing, a file listed larger now is fetched again within its new size, and only a body past
// the fresh size is refused.
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/ListedDownload.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {

// What happens on the adapter between the listing and the download.
enum class Change {
    None,         // the file is as listed
    Grown,        // replaced with a larger file
    GrownEndless, // replaced with a larger file, and the download never ends
    BodyTooLong,  // listed as before, but the download sends more
    Removed,      // the download sends more, and the file is no longer listed
    ListingFails, // the download sends more, and the fresh listing fails
    NotSuccess,   // the download sends more, and the fresh listing says it failed
};

QCoro::Task<std::optional<qint64>> noSize()
{
    co_return std::nullopt;
}

const QString pastListedSize =
    QStringLiteral("The device sent more than the listed size of the file; the download was stopped.");

} // namespace

class TestListedDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeAdapter> m_adapter;
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<QTemporaryDir> m_local;

private slots:
    void init()
    {
        m_adapter = std::make_unique<FakeAdapter>();
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("linux-listed-download-test"));
        m_local = std::make_unique<QTemporaryDir>();
    }
    void cleanup()
    {
        m_client.reset();
        m_adapter.reset();
        m_local.reset();
    }

    void boundByAFreshListing_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<qint64>("saved"); // -1: refused
        QTest::addColumn<int>("downloads");
        QTest::addColumn<int>("listings");
        QTest::newRow("as listed") << int(Change::None) << qint64(1000) << 1 << 0;
        QTest::newRow("grown after the listing") << int(Change::Grown) << qint64(3000) << 2 << 1;
        QTest::newRow("grown, endless body") << int(Change::GrownEndless) << qint64(-1) << 2 << 1;
        QTest::newRow("body past a listing that still holds") << int(Change::BodyTooLong) << qint64(-1) << 1 << 1;
        QTest::newRow("no longer listed") << int(Change::Removed) << qint64(-1) << 1 << 1;
        QTest::newRow("fresh listing fails") << int(Change::ListingFails) << qint64(-1) << 1 << 1;
        QTest::newRow("fresh listing says success false") << int(Change::NotSuccess) << qint64(-1) << 1 << 1;
    }
    void boundByAFreshListing()
    {
        QFETCH(int, change);
        QFETCH(qint64, saved);
        QFETCH(int, downloads);
        QFETCH(int, listings);
        const QString path = QStringLiteral("Designs/b.pes");
        const QByteArray larger(3000, 'L');
        QVERIFY(m_adapter->tree.addFile(path, QByteArray(1000, 'b')));
        const qint64 listed = 1000;
        switch (Change(change)) {
        case Change::None:
            break;
        case Change::Grown:
            QVERIFY(m_adapter->tree.addFile(path, larger));
            break;
        case Change::GrownEndless:
            QVERIFY(m_adapter->tree.addFile(path, larger));
            m_adapter->script("GET", QStringLiteral("/api/download"), FakeResponse::endless());
            break;
        case Change::BodyTooLong:
        case Change::Removed:
        case Change::ListingFails:
        case Change::NotSuccess:
            m_adapter->script("GET", QStringLiteral("/api/download"),
                              FakeResponse::text(200, larger, "application/octet-stream"));
            if (Change(change) == Change::Removed)
                QVERIFY(m_adapter->tree.remove(path));
            if (Change(change) == Change::ListingFails)
                m_adapter->script("GET", QStringLiteral("/api/files"), FakeResponse::error(500, QStringLiteral("x")));
            if (Change(change) == Change::NotSuccess)
                m_adapter->script(
                    "GET", QStringLiteral("/api/files"),
                    FakeResponse::json(QJsonObject{
                        {"success", false},
                        {"items", QJsonArray{QJsonObject{
                                      {"name", "b.pes"}, {"path", path}, {"is_dir", false}, {"size", 3000}}}}}));
            break;
        }

        const QString file = m_local->filePath(QStringLiteral("download"));
        LoomAPIClient *api = m_client.get();
        const QString host = m_adapter->host();
        ListedDownload::Fetch<qint64> fetch = [api, host, path, file](std::optional<qint64> bound) {
            return api->downloadToFile(host, path, file, {}, bound);
        };
        const auto got =
            syncWait(ListedDownload::fetch<qint64>(
                         listed, fetch, ListedDownload::relistFolder(api, host, QStringLiteral("Designs"), path)),
                     60s);
        QVERIFY2(got, "the download never ended");
        if (saved < 0) {
            QVERIFY(!*got);
            QCOMPARE(got->error().message, pastListedSize);
        } else {
            QVERIFY2(*got, *got ? "" : qPrintable(got->error().message));
            QCOMPARE(**got, saved);
            QCOMPARE(QFileInfo(file).size(), saved);
            QCOMPARE(*m_adapter->tree.fileData(path), QFileInfo(file).size() == 3000 ? larger : QByteArray(1000, 'b'));
        }
        QCOMPARE(int(m_adapter->requestsTo(QStringLiteral("/api/download")).size()), downloads);
        const QList<FakeRequest> listingsSent = m_adapter->requestsTo(QStringLiteral("/api/files"));
        QCOMPARE(int(listingsSent.size()), listings);
        for (const FakeRequest &r : listingsSent)
            QCOMPARE(r.queryValue(QStringLiteral("path")), QStringLiteral("Designs"));
    }

    // Without a listed size there is nothing to list again: the fetch's own error stands.
    void noListedSizeNoListing()
    {
        m_adapter->script("GET", QStringLiteral("/api/download"), FakeResponse::error(404, QStringLiteral("gone")));
        int relists = 0;
        ListedDownload::Relist relist = [&relists] {
            ++relists;
            return noSize();
        };
        LoomAPIClient *api = m_client.get();
        const QString host = m_adapter->host();
        const QString file = m_local->filePath(QStringLiteral("download"));
        ListedDownload::Fetch<qint64> fetch = [api, host, file](std::optional<qint64> bound) {
            return api->downloadToFile(host, QStringLiteral("a.pes"), file, {}, bound);
        };
        const auto got = syncWait(ListedDownload::fetch<qint64>(std::nullopt, fetch, relist), 60s);
        QVERIFY(got);
        QVERIFY(!*got);
        QCOMPARE(got->error().message, QStringLiteral("The item was not found on the device."));
        QCOMPARE(relists, 0);
    }
};

QTEST_GUILESS_MAIN(TestListedDownload)
#include "tst_listed_download.moc"
