/*
 * Sends client operations over HTTP to a fake adapter in the same process, then checks both the
 * parsed reply and the request as the adapter recorded it. Each test starts with a fresh adapter
 * and client, so folder tree, upload session, jobs and counters do not carry over. A test runs a
 * coroutine task to its end with wait, then looks at the newest request with last, which describes
 * just the call made before it. Order matters within a test: later steps build on folders,
 * sessions and jobs from earlier ones, and some status reads move the fake's job forward.
 */
#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

namespace {
// Fixed, so that uploadSessions can compare the owner the adapter noted with the identity this
// client was given.
const QString kClient = QStringLiteral("macos-11111111-2222-4333-8444-555555555555");

// Flattens two layers of failure into one. The outer layer is syncWait giving up after 20 seconds,
// the inner one is the operation's own Result. A call that hangs thus reaches the test as an error
// with the message "watchdog".
template <typename T> Result<T> wait(QCoro::Task<Result<T>> task)
{
    auto r = syncWait(std::move(task), 20s);
    if (!r)
        return std::unexpected(Error(QStringLiteral("watchdog")));
    // Takes out the inner Result, which may itself hold an error; the test still has to check it.
    return std::move(*r);
}

// Comparing parsed objects makes key order and spacing irrelevant. A body that is empty or not a
// JSON object gives an empty object, so a check for an expected field fails instead of crashing.
QJsonObject bodyOf(const FakeRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}
} // namespace

// Every endpoint operation against the fake adapter over loopback.
class TestEndpoints : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;
    QString m_host;

    // Needs at least one recorded request, because constLast must not be called on an empty list.
    // Use the result at once: the next request changes what "last" means.
    const FakeRequest &last() const { return m_adapter->requests().constLast(); }

private slots:
    void init()
    {
        m_adapter = new FakeAdapter(this);
        // A failed QVERIFY leaves init here, so no host is read from an adapter that is not
        // listening.
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_host = m_adapter->host();
        m_client = new LoomAPIClient(kClient, this);
    }

    // The client goes first, so it does not outlive the server it talks to. Deleting a child also
    // takes it off its QObject parent, so the test object will not delete either one again.
    void cleanup()
    {
        delete m_client;
        delete m_adapter;
    }

    void listRootSendsEmptyPath()
    {
        // The file goes in before the folder, yet the folder is expected first below, so the order
        // checked is that of the listing and not that of insertion. The three bytes "abc" give the
        // expected size 3.
        m_adapter->tree.addFile(QStringLiteral("rose.pes"), "abc",
                                QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30), Qt::UTC));
        m_adapter->tree.addFolder(QStringLiteral("Designs"));
        const Result<FileListResponse> r = wait(m_client->listFiles(m_host, QString()));
        QVERIFY2(r, qPrintable(r ? QString() : r.error().message));
        // The root is asked for with the key present and its value empty, not by leaving the query
        // out.
        QCOMPARE(last().target, QByteArray("/api/files?path="));
        QVERIFY(r->success);
        QCOMPARE(r->items.size(), 2);
        QCOMPARE(r->items[0].name, QStringLiteral("Designs"));
        QVERIFY(r->items[0].isDirectory);
        QCOMPARE(r->items[1].path, QStringLiteral("rose.pes"));
        QCOMPARE(r->items[1].size, std::optional<qint64>(3));
        // Qt::ISODate writes the closing Z for a UTC time, so this checks the zone as well as the
        // moment.
        QCOMPARE(r->items[1].modifiedAt->toString(Qt::ISODate), QStringLiteral("2024-05-01T10:20:30Z"));
    }

    // One chain on one tree: create, list, move, a refused move, delete. The folder name holds a
    // space, slash, plus, hash, ampersand and a non-ASCII letter, which would change or break a
    // query if sent raw.
    void createListMoveDeleteOddNames()
    {
        const QString folder = QStringLiteral("A B/C+D#&ü");
        const Result<LoomSimpleSuccessResponse> made = wait(m_client->createFolder(m_host, folder));
        QVERIFY(made && made->success);
        QCOMPARE(last().method, QByteArray("POST"));
        QCOMPARE(last().header("Content-Type"), QByteArray("application/json"));
        // In a JSON body the path travels as it is; percent-encoding belongs to the query alone.
        QCOMPARE(bodyOf(last()), QJsonObject({{"path", folder}}));
        QVERIFY(m_adapter->tree.isFolder(folder));

        m_adapter->tree.addFile(folder + QStringLiteral("/x y.pes"), "x");
        const Result<FileListResponse> listed = wait(m_client->listFiles(m_host, folder));
        QVERIFY(listed);
        // A space becomes %20 and not a plus, the slash inside the value becomes %2F, and ü
        // becomes its two UTF-8 bytes, %C3%BC.
        QCOMPARE(last().target, QByteArray("/api/files?path=A%20B%2FC%2BD%23%26%C3%BC"));
        QCOMPARE(last().queryValue("path"), folder);
        QCOMPARE(listed->path, folder);
        QCOMPARE(listed->items.size(), 1);
        QCOMPARE(listed->items[0].path, folder + QStringLiteral("/x y.pes"));

        // The move request has no operation of its own.
        const QString destination = QStringLiteral("A B/moved ü.pes");
        // The last field is the overwrite flag. It stays false here and in the clash below, where
        // it makes the occupied destination an error.
        const FileMoveRequest move{folder + QStringLiteral("/x y.pes"), destination, false};
        const Result<LoomSimpleSuccessResponse> moved = wait(m_client->call<LoomSimpleSuccessResponse>(
            m_host, QStringLiteral("/api/move"), HTTPMethod::POST, move.toJson()));
        QVERIFY(moved && moved->success);
        QCOMPARE(bodyOf(last()), move.toJson());
        QVERIFY(m_adapter->tree.isFile(destination));

        m_adapter->tree.addFile(QStringLiteral("A B/other.pes"), "o");
        const Result<LoomSimpleSuccessResponse> clash = wait(m_client->call<LoomSimpleSuccessResponse>(
            m_host, QStringLiteral("/api/move"), HTTPMethod::POST,
            FileMoveRequest{destination, QStringLiteral("A B/other.pes"), false}.toJson()));
        QVERIFY(!clash);
        // The HTTP status arrives as the error code, and the adapter's own text as the message.
        QCOMPARE(clash.error().code, 409);
        QCOMPARE(clash.error().message, QStringLiteral("Destination exists"));

        // Mixes a file that exists, a path that does not and a folder, so the expected counts are
        // two deleted and one failed.
        const Result<BulkDeleteResponse> deleted =
            wait(m_client->deleteFiles(m_host, QStringList{destination, QStringLiteral("missing.pes"), folder}));
        QVERIFY2(deleted, qPrintable(deleted ? QString() : deleted.error().message));
        QCOMPARE(last().method, QByteArray("DELETE"));
        QCOMPARE(last().target, QByteArray("/api/files"));
        // This DELETE carries a JSON body and so needs the header; the DELETE that ends an upload
        // session has neither.
        QCOMPARE(last().header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(bodyOf(last()).value("paths").toArray().size(), 3);
        // A partial failure is a record, not an error.
        QVERIFY(!deleted->success);
        QCOMPARE(deleted->deletedCount, 2);
        QCOMPARE(deleted->failedCount, 1);
        QCOMPARE(deleted->failed.size(), 1);
        QCOMPARE(deleted->failed[0].path, QStringLiteral("missing.pes"));
        QCOMPARE(deleted->failed[0].error, QStringLiteral("Not found"));
        // The parent folder outlives its deleted children, and the file that blocked the second
        // move is still there.
        QCOMPARE(m_adapter->tree.paths(), (QStringList{QStringLiteral("A B"), QStringLiteral("A B/other.pes")}));
    }

    void listingMissingFolderIsHttpError()
    {
        const Result<FileListResponse> r = wait(m_client->listFiles(m_host, QStringLiteral("nope")));
        QVERIFY(!r);
        // The kind tells an HTTP status apart from other failures; the code then holds that
        // status.
        QCOMPARE(r.error().kind, Error::Kind::Http);
        QCOMPARE(r.error().code, 404);
        QCOMPARE(r.error().message, QStringLiteral("Folder not found"));
    }

    void uploadSessions()
    {
        Result<UploadSessionResponse> state = wait(m_client->fetchUploadSession(m_host));
        QVERIFY(state);
        // Having no session is a normal reply with active false, not an error.
        QVERIFY(!state->active);
        QCOMPARE(last().method, QByteArray("GET"));
        QCOMPARE(last().target, QByteArray("/api/upload/session"));

        const Result<UploadSessionStartResponse> started = wait(m_client->startUploadSession(m_host));
        QVERIFY(started && started->success);
        QVERIFY(started->sessionID && !started->sessionID->isEmpty());
        QCOMPARE(last().method, QByteArray("POST"));
        QVERIFY(!last().hasHeader("Content-Type"));
        QVERIFY(last().body.isEmpty());
        // The request body was empty, so the identity reached the adapter in another part of the
        // request.
        QCOMPARE(m_adapter->uploadSession.clientID, kClient);

        state = wait(m_client->fetchUploadSession(m_host));
        QVERIFY(state && state->active);
        QCOMPARE(state->isOwner, std::optional<bool>(true));
        QCOMPARE(state->sessionID, started->sessionID);
        QCOMPARE(state->clientID, std::optional<QString>(kClient));

        // Another computer cannot open a second session.
        LoomAPIClient other(QStringLiteral("macos-other"));
        const Result<UploadSessionStartResponse> refused = wait(other.startUploadSession(m_host));
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, 409);
        const Result<UploadSessionResponse> seen = wait(other.fetchUploadSession(m_host));
        QVERIFY(seen && seen->active);
        // Ownership is relative to the one who asks: the same session gave true to the first
        // client. Being refused a session does not stop the other client from reading its state.
        QCOMPARE(seen->isOwner, std::optional<bool>(false));

        const Result<LoomSimpleSuccessResponse> ended = wait(m_client->endUploadSession(m_host));
        QVERIFY(ended && ended->success);
        QCOMPARE(last().method, QByteArray("DELETE"));
        QCOMPARE(last().target, QByteArray("/api/upload/session"));
        QVERIFY(!last().hasHeader("Content-Type"));
        QVERIFY(last().body.isEmpty());
        QVERIFY(!m_adapter->uploadSession.active);
    }

    void extensionsAndName()
    {
        // The fake can answer with the alternative keys the reader accepts.
        m_adapter->extensions = QJsonObject{{"default", QJsonArray{"dst", "pes"}}, {"extras", QJsonArray{"svg"}}};
        Result<LoomExtensionsGetResponse> ext = wait(m_client->fetchExtensions(m_host));
        QVERIFY(ext);
        QVERIFY(ext->success);
        // "default" fills defaults and "extras" fills additional.
        QCOMPARE(ext->defaults, (QStringList{"dst", "pes"}));
        QCOMPARE(ext->additional, QStringList{"svg"});

        const Result<LoomExtensionsSetResponse> set = wait(m_client->setExtensions(m_host, QStringList{"jef", "exp"}));
        QVERIFY(set && set->success);
        QCOMPARE(bodyOf(last()), QJsonObject({{"additional", QJsonArray{"jef", "exp"}}}));
        ext = wait(m_client->fetchExtensions(m_host));
        QVERIFY(ext);
        QCOMPARE(ext->additional, (QStringList{"jef", "exp"})); // "additional" comes before "extras"

        Result<LoomDeviceNameSetResponse> named = wait(m_client->setDeviceName(m_host, QStringLiteral("Stübchen")));
        QVERIFY(named && named->success && named->isCustom);
        QCOMPARE(named->displayName, std::optional<QString>(QStringLiteral("Stübchen")));
        Result<LoomDeviceResponse> device = wait(m_client->fetchDevice(m_host));
        QVERIFY(device);
        QCOMPARE(device->displayName, QStringLiteral("Stübchen"));
        QVERIFY(device->hasCustomName);

        // A null QString goes out as an empty string, not as JSON null or a missing key, and it
        // takes the custom name away again.
        named = wait(m_client->setDeviceName(m_host, QString()));
        QVERIFY(named && !named->isCustom);
        QCOMPARE(last().body, QByteArray(R"({"display_name":""})"));
    }

    void syncStartAndStatus()
    {
        // Before any start the reply is still a success, with no job and nothing running.
        Result<LoomSyncJobState> state = wait(m_client->fetchSyncStatus(m_host));
        QVERIFY(state && !state->hasJob && !state->running);

        const Result<LoomSyncStartResponse> started = wait(m_client->startSync(m_host, true));
        QVERIFY(started && started->success);
        QCOMPARE(started->started, std::optional<bool>(true));
        QVERIFY(started->jobID);
        // The true passed to startSync is the dry-run flag, sent as an explicit boolean.
        QCOMPARE(last().body, QByteArray(R"({"dry_run":true})"));
        QVERIFY(m_adapter->syncJob.dryRun);

        // In the fake, reading the status moves the job on: the first read after the start says
        // running, the second says finished. An extra read here would break the checks below.
        state = wait(m_client->fetchSyncStatus(m_host));
        QVERIFY(state && state->hasJob && state->running);
        // While the job runs the count is absent, which differs from a count of zero.
        QVERIFY(!state->copied);
        state = wait(m_client->fetchSyncStatus(m_host));
        QVERIFY(state && state->hasJob && !state->running);
        QCOMPARE(state->copied, std::optional<qint64>(3));
        QCOMPARE(state->deleted, std::optional<qint64>(1));
        QCOMPARE(state->skipped, std::optional<qint64>(2));
    }

    void firmwareUpdate()
    {
        const Result<LoomUpdateCheckResponse> check = wait(m_client->checkFirmwareUpdate(m_host));
        QVERIFY(check && check->updateAvailable);
        QCOMPARE(check->currentVersion, QStringLiteral("1.0.0"));
        QCOMPARE(check->availableVersion, std::optional<QString>(QStringLiteral("1.1.0")));
        QCOMPARE(check->changedFiles->size(), 1);

        Result<LoomUpdateTriggerResponse> trigger = wait(m_client->startFirmwareUpdate(m_host));
        QVERIFY(trigger && trigger->success);
        QCOMPARE(last().method, QByteArray("POST"));
        // Starting an update is a POST to the check address, with no body and no content type.
        QCOMPARE(last().target, QByteArray("/api/update/check"));
        QVERIFY(!last().hasHeader("Content-Type"));
        trigger = wait(m_client->startFirmwareUpdate(m_host));
        // The second start is refused inside a readable reply, so the Result holds a value and the
        // reason stands in the record's error field.
        QVERIFY(trigger && !trigger->success);
        QCOMPARE(trigger->error, std::optional<QString>(QStringLiteral("update_already_running")));

        QStringList states;
        // Each read advances the fake by one state, so exactly three reads collect the whole
        // sequence.
        for (int i = 0; i < 3; ++i) {
            const Result<LoomUpdateStatusResponse> status = wait(m_client->fetchFirmwareUpdateStatus(m_host));
            QVERIFY(status);
            states.append(status->firmwareUpdateState);
        }
        QCOMPARE(states, (QStringList{"downloading", "installing", "done"}));
        const Result<LoomDeviceResponse> device = wait(m_client->fetchDevice(m_host));
        QVERIFY(device);
        // Once "done" has been reported, the device names the version that the check offered,
        // 1.1.0 instead of 1.0.0.
        QCOMPARE(device->firmwareVersion, std::optional<QString>(QStringLiteral("1.1.0")));
    }

    void quoteRestartEjectWiFi()
    {
        const Result<QString> quote = wait(m_client->fetchQuote(m_host, QStringLiteral("de")));
        QVERIFY(quote);
        QCOMPARE(*quote, QStringLiteral("Keine Panik."));
        QCOMPARE(last().target, QByteArray("/api/hhgttg?lang=de"));

        // has_value shows just that the reply was readable. The counters below prove that the
        // adapter acted, and once for each call.
        QVERIFY(wait(m_client->restartDevice(m_host)).has_value());
        QVERIFY(!last().hasHeader("Content-Type") && last().body.isEmpty());
        QVERIFY(wait(m_client->ejectDevice(m_host)).has_value());
        QVERIFY(!last().hasHeader("Content-Type") && last().body.isEmpty());
        QCOMPARE(m_adapter->restarts, 1);
        QCOMPARE(m_adapter->ejects, 1);

        // setWiFi takes no host argument, so the cable host has to be set before the call.
        m_client->setUsbCableHost(m_host);
        const Result<WiFiSetResponse> wifi =
            wait(m_client->setWiFi(QStringLiteral("Home"), QStringLiteral("secret pw")));
        QVERIFY(wifi && wifi->success);
        QCOMPARE(m_adapter->wifiSSID, QStringLiteral("Home"));
        QCOMPARE(bodyOf(last()), QJsonObject({{"ssid", "Home"}, {"password", "secret pw"}}));
    }

    // A device endpoint gives a refusal to its caller as the record; a storage operation makes it
    // a failure (see tst_hostile's table).
    void successFalseIsARecord()
    {
        // Scripts the adapter's answer for this method and path, so both halves of the test see
        // the same body and differ in the operation alone.
        m_adapter->script("POST", "/api/restart", FakeResponse::json({{"success", false}}));
        const Result<LoomSimpleSuccessResponse> r = wait(m_client->restartDevice(m_host));
        QVERIFY(r);
        QVERIFY(!r->success);
        m_adapter->script("POST", "/api/folder", FakeResponse::json({{"success", false}}));
        const Result<LoomSimpleSuccessResponse> folder = wait(m_client->createFolder(m_host, QStringLiteral("x")));
        QVERIFY(!folder);
        // The scripted body has no error text, so the client supplies this general message.
        QCOMPARE(folder.error().message, QStringLiteral("The device reported a failure without giving a reason."));
    }
};

// Runs the tests with an event loop but without a display. The moc include is needed because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
