/*
 * Sends files through LoomAPIClient to a fake adapter and back, and compares the bytes at both
 * ends: the request the adapter recorded, the file in its tree, and the file on the local disk.
 * QtTest runs init() and cleanup() around every data row, so each row has its own adapter, client
 * and temporary folder. A test first fills the adapter's tree or scripts a reply, then blocks in
 * syncWait while the call runs, and looks at the recorded requests afterwards. The time scale is
 * set through a static call and outlives these objects, so it is put back on both sides of a test.
 */
#include "FakeAdapter.h"
#include "NotARegularFile.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/MultipartBody.h"
#include "adapter_api/TransportErrorText.h"
#include "common/Timings.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::test;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(loomcast::Error::Kind)

namespace {
// How an upload in the failure table goes wrong.
enum class Cancel { No, OnRequest, BeforeSending };
// The defaults describe a plain upload of a readable file into the root; a row sets just the
// fields that make it fail. Rows use designated initializers, which must follow the order of
// declaration, so moving a field can stop rows from compiling.
struct UploadSituation
{
    // Without a value nothing is scripted and the fake answers from its own tree.
    std::optional<FakeResponse> reply = {}; // what the adapter answers to the upload
    QString folder = {};                    // the remote folder
    Cancel cancel = Cancel::No;
    // Goes to Timings::setScale(): 0.001 turns a wait of 30 s into 30 ms.
    double timeScale = 1.0;
    bool localMissing = false; // the local file does not exist
    // Also gives the local name ("pipe" becomes pipe.pes) and overrides localMissing when set.
    QString localKind = {};    // the local file is no regular file: "pipe", "device" or "folder"
};

const QString kClient = QStringLiteral("macos-11111111-2222-4333-8444-555555555555");

// The values span 0 to 255, so the content can hold NUL, CR LF or hyphens. The global generator is
// seeded anew for each run, so a failing run's bytes do not come back.
QByteArray randomBytes(qsizetype n)
{
    // Leaving the bytes uninitialized is fine because the loop writes all n of them; n = 0 gives
    // an empty array.
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    return b;
}

// Starts both uploads before waiting for either.
QCoro::Task<std::pair<Result<UploadFileResponse>, Result<UploadFileResponse>>>
uploadTogether(LoomAPIClient *client, QUrl address, QString a, QString b)
{
    // A QCoro task starts running when it is called, so the first upload is already under way when
    // the second starts. The strings and the address are taken by value, so the coroutine keeps
    // its own copies across its suspensions; the client must outlive it.
    auto first = client->uploadFile(address, a, QStringLiteral("first.pes"), QString());
    auto second = client->uploadFile(address, b, QStringLiteral("second.pes"), QString());
    // The results come back in the order of starting, not of finishing: if the second upload ends
    // first, its task holds the result until it is awaited.
    Result<UploadFileResponse> one = co_await std::move(first);
    Result<UploadFileResponse> two = co_await std::move(second);
    co_return std::make_pair(std::move(one), std::move(two));
}

} // namespace

// The multipart upload and the raw download against the fake adapter.
class TestFileTransfer : public QObject
{
    Q_OBJECT
    FakeAdapter *m_adapter = nullptr;
    LoomAPIClient *m_client = nullptr;
    // Holds the local files of a test; deleting it removes the folder with its contents.
    QTemporaryDir *m_local = nullptr;
    // The values upload() was told, in order. It is cleared in init() and not between two uploads
    // of one test, whose values would follow each other.
    QList<double> m_progress;

    // The random number in the name keeps files apart when one test makes several, as the
    // concurrent uploads do.
    QString localFile(const QByteArray &content)
    {
        const QString path =
            m_local->filePath(QStringLiteral("local-%1.bin").arg(QRandomGenerator::global()->generate()));
        QFile f(path);
        // QVERIFY leaves with a plain return and cannot stand in a function that gives a value, so
        // a failed write ends the whole run instead.
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write the local file");
        // The destructor of f closes and flushes the file on return, so the caller finds the full
        // content on disk.
        return path;
    }

    // Runs one upload to its end. There are two layers of failure: the outer optional is empty
    // when 60 s passed without an end, the inner result holds the client's own error.
    Result<UploadFileResponse> upload(const QString &local, const QString &name, const QString &folder,
                                      CancelToken token = {})
    {
        const QUrl address = *LoomAPIClient::makeURL(m_adapter->host(), QStringLiteral("/api/upload/file"));
        auto progress = [this](double p) { m_progress.append(p); };
        auto r = syncWait(m_client->uploadFile(address, local, name, folder, progress, std::move(token)), 60s);
        // An expired wait becomes an ordinary error. A test that expects a failure must therefore
        // check the kind or the message too, or a hanging upload would pass for the expected one.
        if (!r)
            return std::unexpected(Error(QStringLiteral("watchdog")));
        return std::move(*r);
    }

    // Fetches into memory, with the same handling of an expired wait as upload().
    Result<QByteArray> download(const QString &path)
    {
        auto r = syncWait(m_client->downloadFile(m_adapter->host(), path), 60s);
        if (!r)
            return std::unexpected(Error(QStringLiteral("watchdog")));
        return std::move(*r);
    }

private slots:
    void init()
    {
        Timings::setScale(1.0);
        m_progress.clear();
        m_local = new QTemporaryDir;
        QVERIFY(m_local->isValid());
        m_adapter = new FakeAdapter(this);
        QVERIFY(m_adapter->listenOnFreeAddress());
        m_client = new LoomAPIClient(kClient, this);
    }

    void cleanup()
    {
        // The client goes first, while the adapter it talks to still exists, and the folder with
        // the local files last. Deleting a QObject takes it off its parent's list, so the parent
        // given in init() does not delete it again.
        delete m_client;
        delete m_adapter;
        delete m_local;
        // cleanup() also runs after a failed check, so the shortened times of a failure row do not
        // reach the next one.
        Timings::setScale(1.0);
    }

    void multipartBody_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("wireName"); // the filename parameter's bytes
        // The path in the fake's tree: the folder, a slash and the wire name, or the wire name
        // alone for the root.
        QTest::addColumn<QString>("storedAs");

        const QByteArray bytes = randomBytes(70'000);
        QTest::newRow("file in a folder")
            << "Designs/Flowers"
            << "rose.pes" << bytes << QByteArray("rose.pes") << "Designs/Flowers/rose.pes";
        QTest::newRow("file in the root") << ""
                                          << "rose.pes" << QByteArray("PES!") << QByteArray("rose.pes") << "rose.pes";
        QTest::newRow("double quotes") << ""
                                       << "my \"best\" rose.pes" << QByteArray("q") << QByteArray("my _best_ rose.pes")
                                       << "my _best_ rose.pes";
        // Folder and name travel as raw UTF-8 bytes, without percent escapes or encoded words.
        QTest::newRow("UTF-8 name") << "Blümchen"
                                    << "Gänseblümchen ✿.pes" << QByteArray("u")
                                    << QString("Gänseblümchen ✿.pes").toUtf8() << "Blümchen/Gänseblümchen ✿.pes";
        // A backslash would escape the closing quote for a reader of quoted strings.
        QTest::newRow("backslash replaced, semicolon stays")
            << ""
            << "a\\b;c.pes" << QByteArray("s") << QByteArray("a_b;c.pes") << "a_b;c.pes";
        QTest::newRow("trailing backslash") << ""
                                            << "x\\" << QByteArray("t") << QByteArray("x_") << "x_";
        // No content still makes a complete part: the blank line after the headers is followed at
        // once by CR LF and the closing boundary.
        QTest::newRow("empty file") << ""
                                    << "empty.dst" << QByteArray() << QByteArray("empty.dst") << "empty.dst";
        // Each control character becomes one underscore: two for CR LF, three for the tab, 0x01
        // and 0x7f. A CR LF left in place would end the header line and turn the rest of the name
        // into a header of its own.
        QTest::newRow("CR LF and control characters")
            << ""
            << "evil\r\nX-Injected: 1\t\x01\x7f.pes" << QByteArray("c") << QByteArray("evil__X-Injected: 1___.pes")
            << "evil__X-Injected: 1___.pes";
    }

    void multipartBody()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, wireName);
        QFETCH(QString, storedAs);
        // The folder has to exist before the upload, as the fake refuses an unknown one; the empty
        // name stands for the root.
        QVERIFY(m_adapter->tree.addFolder(folder));
        const Result<UploadFileResponse> r = upload(localFile(content), name, folder);
        // The message may be built even when the check passes, so the conditional keeps error()
        // from being called on a result that holds a value.
        QVERIFY2(r, qPrintable(r ? QString() : r.error().message));
        QVERIFY(r->success);
        // Exactly two reports, whatever the size: 0 at the start and 1 at the end, for 70,000
        // bytes as for none.
        QCOMPARE(m_progress, (QList<double>{0.0, 1.0}));

        QCOMPARE(m_adapter->requests().size(), 1);
        const FakeRequest &req = m_adapter->requests().first();
        QCOMPARE(req.method, QByteArray("POST"));
        QCOMPARE(req.target, QByteArray("/api/upload/file"));
        QCOMPARE(req.header("Accept"), QByteArray("application/json"));
        QCOMPARE(req.header("X-Loomcast-Client-ID"), kClient.toUtf8());
        const QRegularExpressionMatch m =
            QRegularExpression(
                QStringLiteral("^multipart/form-data; "
                               "boundary=(Loomcast-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"))
                .match(QString::fromLatin1(req.header("Content-Type")));
        QVERIFY2(m.hasMatch(), req.header("Content-Type").constData());
        // The boundary is new for each upload, so the expected body is built from the one the
        // header announced. That also proves header and body agree.
        const QByteArray b = m.captured(1).toLatin1();
        // The body is compared byte for byte: the "path" field comes before the file and is
        // present even when empty, and a CR LF follows the closing boundary.
        const QByteArray expected = "--" + b +
                                    "\r\n"
                                    "Content-Disposition: form-data; name=\"path\"\r\n"
                                    "\r\n" +
                                    folder.toUtf8() +
                                    "\r\n"
                                    "--" +
                                    b +
                                    "\r\n"
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"" +
                                    wireName +
                                    "\"\r\n"
                                    "Content-Type: application/octet-stream\r\n"
                                    "\r\n" +
                                    content + "\r\n--" + b + "--\r\n";
        QCOMPARE(req.body, expected);
        QCOMPARE(req.header("Content-Length"), QByteArray::number(expected.size()));
        // Comparing optionals tells a missing file from an empty one, which matters for the row
        // without content.
        QCOMPARE(m_adapter->tree.fileData(storedAs), std::optional<QByteArray>(content));
    }

    void boundariesDifferPerUpload()
    {
        const QString local = localFile("x");
        QVERIFY(upload(local, QStringLiteral("a.pes"), QString()));
        QVERIFY(upload(local, QStringLiteral("b.pes"), QString()));
        QCOMPARE(m_adapter->requests().size(), 2);
        // The rest of the header is fixed text, so a difference can only lie in the boundary.
        QVERIFY(m_adapter->requests()[0].header("Content-Type") != m_adapter->requests()[1].header("Content-Type"));
    }

    void concurrentUploadsStayApart()
    {
        const QByteArray a = randomBytes(2 * 1024 * 1024);
        // Another length than the first file, so that swapped or mixed contents cannot go
        // unnoticed.
        const QByteArray b = randomBytes(3 * 1024 * 1024 + 7);
        const QUrl address = *LoomAPIClient::makeURL(m_adapter->host(), QStringLiteral("/api/upload/file"));
        auto r = syncWait(uploadTogether(m_client, address, localFile(a), localFile(b)), 60s);
        QVERIFY(r);
        QVERIFY(r->first && r->first->success);
        QVERIFY(r->second && r->second->success);
        QCOMPARE(m_adapter->requests().size(), 2);
        QVERIFY(m_adapter->requests()[0].header("Content-Type") != m_adapter->requests()[1].header("Content-Type"));
        // A file missing from the tree gives an empty optional, which is unequal to any content.
        QVERIFY(m_adapter->tree.fileData(QStringLiteral("first.pes")) == a);
        QVERIFY(m_adapter->tree.fileData(QStringLiteral("second.pes")) == b);
    }

    void largeFileArrivesIdentical()
    {
        // Larger than the transport's write buffer and than the fake's spool threshold.
        const QByteArray content = randomBytes(6 * 1024 * 1024 + 123);
        const Result<UploadFileResponse> r = upload(localFile(content), QStringLiteral("big.vp4"), QString());
        QVERIFY2(r && r->success, qPrintable(r ? QString() : r.error().message));
        const FakeRequest &req = m_adapter->requests().first();
        // A spooled body is not kept in the request: body stays empty, raw stays small, and just
        // the size is known. The proof of the content is therefore the file in the tree.
        QVERIFY(req.bodySpooled);
        QVERIFY(req.body.isEmpty());
        QVERIFY(req.raw.size() < 4096);
        // The size counts the multipart framing as well, so it must exceed the file's own.
        QVERIFY(req.bodySize > content.size());
        QVERIFY(m_adapter->tree.fileData(QStringLiteral("big.vp4")) == content);
    }

    void failures_data()
    {
        QTest::addColumn<UploadSituation>("situation");
        QTest::addColumn<Error::Kind>("kind");
        // Empty when the wording is left open; failures() then asks only for some text.
        QTest::addColumn<QString>("message");
        // Shows how far the upload came: empty when it failed before sending, 0 when no successful
        // reply came, 0 and 1 when the reply had a success status but could not be read.
        QTest::addColumn<QList<double>>("progress");

        const auto replying = [](FakeResponse reply) { return UploadSituation{.reply = std::move(reply)}; };
        // A readable error envelope passes its own text on; the HTML reply in the next row is
        // replaced by a general sentence instead.
        QTest::newRow("envelope error") << replying(FakeResponse::error(500, QStringLiteral("Disk full")))
                                        << Error::Kind::Http << "Disk full" << QList<double>{0.0};
        QTest::newRow("plain error") << replying(FakeResponse::text(502, "<html>bad</html>", "text/html"))
                                     << Error::Kind::Http << "The device could not complete the request."
                                     << QList<double>{0.0};
        // Nothing is scripted and the folder is not created, so the refusal comes from the fake's
        // own tree.
        QTest::newRow("refused by the fake") << UploadSituation{.folder = QStringLiteral("nope")} << Error::Kind::Http
                                             << "Folder not found" << QList<double>{0.0};
        QTest::newRow("dropped connection")
            << replying(FakeResponse::dropped()) << Error::Kind::Network << "" << QList<double>{0.0};
        // The adapter stays silent, so the cancellation is what ends the call. It comes once the
        // request has arrived, after progress 0 was reported.
        QTest::newRow("cancelled") << UploadSituation{.reply = FakeResponse::never(), .cancel = Cancel::OnRequest}
                                   << Error::Kind::Cancelled << "" << QList<double>{0.0};
        QTest::newRow("cancelled before sending")
            << UploadSituation{.cancel = Cancel::BeforeSending} << Error::Kind::Cancelled << "" << QList<double>{};
        // Nothing moves for 30 s (30 ms here): the sentence names the file.
        QTest::newRow("no answer") << UploadSituation{.reply = FakeResponse::never(), .timeScale = 0.001}
                                   << Error::Kind::TimedOut
                                   << "“f.pes” was not sent: the device stopped answering for 30 seconds."
                                   << QList<double>{0.0};
        // Status 200 counts as sent, so progress reaches 1 before the decoding of "ok" as JSON
        // fails.
        QTest::newRow("unreadable reply")
            << replying(FakeResponse::text(200, "ok", "text/plain")) << Error::Kind::Decoding
            << "Could not read device response." << QList<double>{0.0, 1.0};
        QTest::newRow("unreadable local file")
            << UploadSituation{.localMissing = true} << Error::Kind::Io << "" << QList<double>{};
        // Named like a design but no regular file: refused at once, never waited on.
        for (const char *kind : {"pipe", "device", "folder"})
            QTest::newRow(qPrintable(QStringLiteral("local %1").arg(QLatin1String(kind))))
                << UploadSituation{.localKind = QLatin1String(kind)} << Error::Kind::Io << "" << QList<double>{};
    }

    void failures()
    {
        QFETCH(UploadSituation, situation);
        QFETCH(Error::Kind, kind);
        QFETCH(QString, message);
        QFETCH(QList<double>, progress);
        QString local = situation.localMissing ? m_local->filePath(QStringLiteral("does-not-exist.pes"))
                                               : localFile(randomBytes(100'000));
        if (!situation.localKind.isEmpty()) {
            local = m_local->filePath(situation.localKind + QStringLiteral(".pes"));
            QVERIFY(test::makeNotARegularFile(local, situation.localKind));
        }
        CancelToken token = CancelToken::create();
        // Set once the local file is ready and before the upload starts, so it governs the waits
        // of that call.
        Timings::setScale(situation.timeScale);
        if (situation.reply)
            m_adapter->script("POST", QStringLiteral("/api/upload/file"), *situation.reply);
        // The lambda holds a copy of the token and upload() gets another, so this case relies on
        // copies sharing one cancelled state.
        if (situation.cancel == Cancel::OnRequest)
            connect(m_adapter, &FakeAdapter::requestReceived, this, [token] { token.cancel(); });
        else if (situation.cancel == Cancel::BeforeSending)
            token.cancel();

        const Result<UploadFileResponse> r = upload(local, QStringLiteral("f.pes"), situation.folder, token);
        QVERIFY(!r);
        QCOMPARE(r.error().kind, kind);
        if (!message.isEmpty())
            QCOMPARE(r.error().message, message);
        QVERIFY(!r.error().message.isEmpty());
        QCOMPARE(m_progress, progress);
        // An empty progress list doubles as the claim that the failure came before any request.
        if (progress.isEmpty())
            QVERIFY(m_adapter->requests().isEmpty()); // nothing was sent
        // A local failure has to name the full path, so the user can tell which file it was.
        if (kind == Error::Kind::Io)
            QVERIFY(r.error().message.contains(local));
        if (!situation.localKind.isEmpty())
            QVERIFY(r.error().message.endsWith(QLatin1String(": Not a regular file")));
    }

    // These rows also feed the download to disk, so both ways are held to the same bytes and the
    // same request target.
    void downloadReturnsIdenticalBytes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("target");

        QByteArray all;
        // 4096 bytes are 16 runs of 0 to 255, so every byte value occurs and a conversion as text
        // would show.
        for (int i = 0; i < 4096; ++i)
            all.append(char(i % 256));
        QTest::newRow("binary in the root") << "all.bin" << all << QByteArray("/api/download?path=all.bin");
        // The target is compared as raw bytes: the space is %20 and not a plus sign, the slash
        // inside the value is %2F, and the umlaut is its two UTF-8 bytes, %C3%BC.
        QTest::newRow("space and umlaut") << "Mein Ordner/Blüte.pes" << randomBytes(300'000)
                                          << QByteArray("/api/download?path=Mein%20Ordner%2FBl%C3%BCte.pes");
        QTest::newRow("empty file") << "empty.dst" << QByteArray() << QByteArray("/api/download?path=empty.dst");
    }

    void downloadReturnsIdenticalBytes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, target);
        QVERIFY(m_adapter->tree.addFile(path, content));
        const Result<QByteArray> r = download(path);
        QVERIFY2(r, qPrintable(r ? QString() : r.error().message));
        QVERIFY(*r == content);
        const FakeRequest &req = m_adapter->requests().first();
        QCOMPARE(req.method, QByteArray("GET"));
        QCOMPARE(req.target, target);
        QCOMPARE(req.header("X-Loomcast-Client-ID"), kClient.toUtf8());
        // A raw download names no accepted type, whereas the upload asks for JSON.
        QVERIFY(!req.hasHeader("Accept"));
        QVERIFY(req.body.isEmpty());
    }

    void downloadErrorsAreNeverContent_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("404 envelope") << 404 << QByteArray(R"({"error":"Not found"})");
        QTest::newRow("500 text") << 500 << QByteArray("design bytes?");
        // A redirect status counts as an error like the others: the call must report 302 itself.
        QTest::newRow("302 empty") << 302 << QByteArray();
    }

    void downloadErrorsAreNeverContent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_adapter->script("GET", "/api/download", FakeResponse::text(status, body, "application/json"));
        const Result<QByteArray> r = download(QStringLiteral("a.pes"));
        QVERIFY(!r);
        QCOMPARE(r.error().kind, Error::Kind::Http);
        QCOMPARE(r.error().code, status);
        // The sentence depends on the status alone. Even the 404 row's envelope text "Not found"
        // is not passed on, unlike in a failed upload.
        QCOMPARE(r.error().message, TransportErrorText::forStatus(status));
    }

    void downloadOfMissingFileFromTree()
    {
        // Nothing is scripted or stored, so the fake answers from its empty tree.
        const Result<QByteArray> r = download(QStringLiteral("missing.pes"));
        QVERIFY(!r);
        QCOMPARE(r.error().message, QStringLiteral("The item was not found on the device."));
    }

    // The download to disk: the same bytes and request; an error reply writes nothing.
    void downloadToFileWritesIdenticalBytes_data() { downloadReturnsIdenticalBytes_data(); }
    void downloadToFileWritesIdenticalBytes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, target);
        QVERIFY(m_adapter->tree.addFile(path, content));
        const QString local = m_local->filePath(QStringLiteral("download"));
        auto r = syncWait(m_client->downloadToFile(m_adapter->host(), path, local), 60s);
        QVERIFY(r);
        QVERIFY2(*r, qPrintable(*r ? QString() : r->error().message));
        // The call's value is the number of bytes written, 0 for the empty file. The first star
        // opens the wait's optional, the second the result.
        QCOMPARE(**r, qint64(content.size()));
        QFile written(local);
        // Opening must succeed for the empty row too, so a download without content still has to
        // leave a file.
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll() == content);
        QCOMPARE(m_adapter->requests().first().target, target);
    }

    void downloadToFileErrorsAreNeverContent_data() { downloadErrorsAreNeverContent_data(); }
    void downloadToFileErrorsAreNeverContent()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_adapter->script("GET", "/api/download", FakeResponse::text(status, body, "application/json"));
        const QString local = m_local->filePath(QStringLiteral("download"));
        auto r = syncWait(m_client->downloadToFile(m_adapter->host(), QStringLiteral("a.pes"), local), 60s);
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().code, status);
        QCOMPARE(r->error().message, TransportErrorText::forStatus(status));
        // QFileInfo gives size 0 for a missing file as well as for an empty one, so either may
        // remain after an error.
        QCOMPARE(QFileInfo(local).size(), qint64(0));
    }

    void downloadToFileIntoMissingFolder()
    {
        QVERIFY(m_adapter->tree.addFile(QStringLiteral("a.pes"), "x"));
        const QString local = m_local->filePath(QStringLiteral("no/such/folder/download"));
        auto r = syncWait(m_client->downloadToFile(m_adapter->host(), QStringLiteral("a.pes"), local), 60s);
        QVERIFY(r);
        QVERIFY(!*r);
        QCOMPARE(r->error().kind, Error::Kind::Io);
        // The local file has to be opened before the request is sent; otherwise the adapter would
        // have seen a request whose bytes have nowhere to go.
        QVERIFY(m_adapter->requests().isEmpty());
    }

    // At the program's quit the file on its way has its grace to be answered; then its request
    // is cut (also one that would never be answered), so the session's end fits in the bound.
    void quitGivesTheFileItsGrace_data()
    {
        QTest::addColumn<int>("answerMs"); // after the adapter stored the file; -1: never
        QTest::addColumn<bool>("sent");
        QTest::newRow("answered within the grace") << 50 << true;
        QTest::newRow("answered after it") << 3000 << false;
        QTest::newRow("never answered") << -1 << false;
    }
    void quitGivesTheFileItsGrace()
    {
        QFETCH(int, answerMs);
        QFETCH(bool, sent);
        constexpr auto grace = 400ms;
        m_adapter->uploadDelayMs = answerMs;
        QElapsedTimer sinceQuit;
        // The quit begins when the adapter has the request, so the file is surely on its way. The
        // timer is captured by reference and the connection lasts until cleanup(), so no further
        // request may come after this function returns.
        connect(m_adapter, &FakeAdapter::requestReceived, this, [this, &sinceQuit] {
            sinceQuit.start();
            m_client->beginQuit(grace, 200ms);
        });
        const Result<UploadFileResponse> r = upload(localFile("stitches"), QStringLiteral("f.pes"), QString());
        QCOMPARE(bool(r), sent);
        // The bound is 400 + 1000 = 1400 ms, well under the 3000 ms of the late answer, so a
        // client that waited for that answer would fail here.
        QVERIFY(sinceQuit.elapsed() < grace.count() + 1000);
        if (sent)
            return;
        QCOMPARE(r.error().kind, Error::Kind::Cancelled);
        // The lower bound shows that the request was not cut before its 400 ms were over.
        QVERIFY(sinceQuit.elapsed() >= grace.count());
    }

    // Once the quit began no request leaves but the end of an upload session, which has a short
    // limit of its own.
    void quitLetsOnlySessionEndsOut()
    {
        // The long grace is for requests already under way; it must not let new ones out.
        m_client->beginQuit(10s, 300ms);
        const Result<FileListResponse> listing = *syncWait(m_client->listFiles(m_adapter->host(), QString()), 10s);
        QVERIFY(!listing);
        QCOMPARE(listing.error().kind, Error::Kind::Cancelled);
        const Result<UploadFileResponse> file = upload(localFile("stitches"), QStringLiteral("f.pes"), QString());
        QVERIFY(!file);
        QCOMPARE(file.error().kind, Error::Kind::Cancelled);
        // Both calls above were refused within the client, without reaching the adapter.
        QVERIFY(m_adapter->requests().isEmpty());
        QVERIFY(*syncWait(m_client->endUploadSession(m_adapter->host()), 10s));
        // The first session end was answered by the fake itself; this one gets no answer, so it
        // has to run into the 300 ms limit.
        m_adapter->script("DELETE", QStringLiteral("/api/upload/session"), FakeResponse::never());
        QElapsedTimer took;
        took.start();
        const Result<LoomSimpleSuccessResponse> silent = *syncWait(m_client->endUploadSession(m_adapter->host()), 10s);
        QVERIFY(!silent);
        QCOMPARE(silent.error().kind, Error::Kind::TimedOut);
        // 3000 ms leaves room for a slow machine and is still far below the 10 s grace, so it
        // proves that the session end follows its own limit.
        QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
        // Two requests in all, the two session ends.
        QCOMPARE(m_adapter->requests().size(), 2);
    }
};

// Gives the tests an event loop without needing a display. The class is declared in a .cpp, so its
// moc output has to be included after it.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
