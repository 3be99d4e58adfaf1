/*
 * Checks how adapter JSON turns into records and how requests turn into JSON, without any network.
 * Most tests come in pairs: a function ending in _data fills a table, and Qt Test runs its partner
 * once for each row, which fetches the columns by name. An empty optional from fromJson means the
 * whole record is unreadable; file entries and listings replace many bad fields with defaults,
 * while the session, upload and delete records refuse them. The ownership tests also reach
 * ClientIdentity, whose secret store init replaces with a fresh one in memory.
 */
#include "adapter_api/AdapterText.h"
#include "adapter_api/ClientIdentity.h"
#include "adapter_api/FileRecords.h"

#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace loomcast;

namespace {

// Aborts the run on bad test JSON. Otherwise a typing error in a row could pass for a record that
// is rightly unreadable.
QJsonObject parse(const QByteArray &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject())
        qFatal("test JSON does not parse: %s", text.constData());
    return doc.object();
}

// For constants in the tests. The text should carry a Z or an offset, since Qt reads an ISO time
// without one as local time.
QDateTime utc(const char *text)
{
    QDateTime t = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return t.toUTC();
}

// A secret store in memory that may refuse writes.
class MemoryStore : public SecretStore
{
public:
    // There is one slot for everything: read and write ignore their two name arguments.
    QByteArray value;
    // Kept apart from value, so a stored empty value differs from nothing stored.
    bool present = false;
    bool acceptWrites = true;
    ReadResult read(const QString &, const QString &) override
    {
        return present ? ReadResult{Status::Ok, value} : ReadResult{Status::NotFound, {}};
    }
    bool write(const QString &, const QString &, const QByteArray &data) override
    {
        // A refused write returns before touching anything, so an earlier value stays readable.
        if (!acceptWrites)
            return false;
        value = data;
        present = true;
        return true;
    }
};

} // namespace

// The store is shared with ClientIdentity, so a test can plant an identity before a call or look
// afterwards at what was written.
class TestFileRecords : public QObject
{
    Q_OBJECT
    std::shared_ptr<MemoryStore> m_store;

private slots:
    void init()
    {
        m_store = std::make_shared<MemoryStore>();
        // Qt Test calls init before each row as well as each plain test, so an identity stored by
        // one run is not found by the next.
        ClientIdentity::setStore(m_store);
    }

    // Values in a row must match the columns in order and exact type, which is why sizes are
    // written as long long literals. Where readable is false the later columns are mere filler,
    // since entry stops before fetching them.
    void entry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size"); // -1: none
        QTest::addColumn<bool>("isDirectory");
        QTest::addColumn<QDateTime>("modifiedAt"); // invalid: none

        const QDateTime t = utc("2024-05-01T10:20:30Z");
        const QDateTime none;
        // The name alone is enough: the path falls back to it, the size and time stay unknown, and
        // the entry counts as a file.
        QTest::newRow("only name") << QByteArray(R"({"name":"a.pes"})") << true << "a.pes" << -1LL << false << none;
        QTest::newRow("full")
            << QByteArray(
                   R"({"name":"a.pes","path":"D/a.pes","size":12,"is_dir":false,"modified_at":"2024-05-01T10:20:30Z"})")
            << true << "D/a.pes" << 12LL << false << t;
        // The name is the one required field. Missing, null or of the wrong type, it makes the
        // entry unreadable even if a path is given.
        QTest::newRow("no name") << QByteArray(R"({"path":"x"})") << false << "" << -1LL << false << none;
        QTest::newRow("name null") << QByteArray(R"({"name":null})") << false << "" << -1LL << false << none;
        QTest::newRow("name number") << QByteArray(R"({"name":5})") << false << "" << -1LL << false << none;
        QTest::newRow("path number falls back to name")
            << QByteArray(R"({"name":"n","path":7})") << true << "n" << -1LL << false << none;
        // Text is not converted to a number. A bad size costs just the size, not the entry.
        QTest::newRow("size string") << QByteArray(R"({"name":"n","size":"12"})") << true << "n" << -1LL << false
                                     << none;
        QTest::newRow("size fractional") << QByteArray(R"({"name":"n","size":12.5})") << true << "n" << -1LL << false
                                         << none;
        // This is 2 to the power 32, plus 1; cut to 32 bits it would come out as 1.
        QTest::newRow("size large") << QByteArray(R"({"name":"n","size":4294967297})") << true << "n" << 4294967297LL
                                    << false << none;
        // A size is a count of bytes no card exceeds; anything else is unknown.
        QTest::newRow("size zero") << QByteArray(R"({"name":"n","size":0})") << true << "n" << 0LL << false << none;
        // The upper limit itself, 2 to the power 41 bytes, is still accepted. The last value in
        // the loop below is one byte more and counts as unknown.
        QTest::newRow("size of the largest card")
            << QByteArray(R"({"name":"n","size":2199023255552})") << true << "n" << 2199023255552LL << false << none;
        // Covers negative numbers, numbers beyond a signed 64-bit integer, and numbers that would
        // fit but exceed the limit. The entry stays readable in each case.
        for (const char *size :
             {"-1", "-9223372036854775808", "18446744073709551615", "1e308", "9000000000000", "2199023255553"})
            QTest::addRow("size %s", size)
                << (QByteArray(R"({"name":"n","size":)") + size + '}') << true << "n" << -1LL << false << none;
        // A boolean is_dir settles the question even when it is false; isDir and type are not
        // consulted after it.
        QTest::newRow("is_dir false beats type")
            << QByteArray(R"({"name":"n","is_dir":false,"type":"directory"})") << true << "n" << -1LL << false << none;
        QTest::newRow("is_dir beats isDir")
            << QByteArray(R"({"name":"n","is_dir":false,"isDir":true})") << true << "n" << -1LL << false << none;
        QTest::newRow("isDir true") << QByteArray(R"({"name":"n","isDir":true})") << true << "n" << -1LL << true
                                    << none;
        // A value of the wrong type counts as missing rather than as false, so type gets its turn.
        QTest::newRow("is_dir string ignored")
            << QByteArray(R"({"name":"n","is_dir":"yes","type":"dir"})") << true << "n" << -1LL << true << none;
        QTest::newRow("type directory") << QByteArray(R"({"name":"n","type":"directory"})") << true << "n" << -1LL
                                        << true << none;
        QTest::newRow("type folder") << QByteArray(R"({"name":"n","type":"folder"})") << true << "n" << -1LL << true
                                     << none;
        // The words dir, directory and folder match in lower case; this spelling is not recognised
        // and leaves a file.
        QTest::newRow("type Directory") << QByteArray(R"({"name":"n","type":"Directory"})") << true << "n" << -1LL
                                        << false << none;
        QTest::newRow("type file") << QByteArray(R"({"name":"n","type":"file"})") << true << "n" << -1LL << false
                                   << none;
        QTest::newRow("type number") << QByteArray(R"({"name":"n","type":1})") << true << "n" << -1LL << false << none;
        // 12:20:30 at two hours ahead of UTC is 10:20:30 UTC, the moment held in t. The next row
        // reaches the same moment from the other side, 08:20:30 plus two hours.
        QTest::newRow("time offset") << QByteArray(R"({"name":"n","modified_at":"2024-05-01T12:20:30+02:00"})") << true
                                     << "n" << -1LL << false << t;
        QTest::newRow("time negative offset") << QByteArray(R"({"name":"n","modified_at":"2024-05-01T08:20:30-02:00"})")
                                              << true << "n" << -1LL << false << t;
        // Reading it as local time would make the result depend on the zone of the computer that
        // runs it.
        QTest::newRow("time without zone is UTC")
            << QByteArray(R"({"name":"n","modified_at":"2024-05-01T10:20:30"})") << true << "n" << -1LL << false << t;
        // Text with a fraction gives no time, whereas a number with a fraction, further down,
        // keeps it.
        QTest::newRow("time fractional seconds")
            << QByteArray(R"({"name":"n","modified_at":"2024-05-01T10:20:30.123Z"})") << true << "n" << -1LL << false
            << none;
        QTest::newRow("date only") << QByteArray(R"({"name":"n","modified_at":"2024-05-01"})") << true << "n" << -1LL
                                   << false << none;
        // Treated as no time at all, not as midnight of the following day.
        QTest::newRow("hour 24") << QByteArray(R"({"name":"n","modified_at":"2024-05-01T24:00:00Z"})") << true << "n"
                                 << -1LL << false << none;
        // Offset minutes end at 59, so this is refused instead of being carried over into two
        // hours.
        QTest::newRow("offset minutes 60") << QByteArray(R"({"name":"n","modified_at":"2024-05-01T10:20:30+01:60"})")
                                           << true << "n" << -1LL << false << none;
        // The hour is written in Arabic-Indic digits. Unicode classes them as digits, but they do
        // not count here.
        QTest::newRow("digits of another script")
            << QByteArray("{\"name\":\"n\",\"modified_at\":\"2024-05-01T\u0661\u0660:20:30Z\"}") << true << "n" << -1LL
            << false << none;
        QTest::newRow("word") << QByteArray(R"({"name":"n","modified_at":"yesterday"})") << true << "n" << -1LL << false
                              << none;
        // February has no 30th, and the date is not rolled over into March.
        QTest::newRow("impossible date") << QByteArray(R"({"name":"n","modified_at":"2024-02-30T10:20:30Z"})") << true
                                         << "n" << -1LL << false << none;
        // A number means seconds since 1970 in UTC; this one is the same moment as t.
        QTest::newRow("seconds number") << QByteArray(R"({"name":"n","modified_at":1714558830})") << true << "n" << -1LL
                                        << false << t;
        // The half second survives as 500 milliseconds.
        QTest::newRow("fractional seconds number") << QByteArray(R"({"name":"n","modified_at":1714558830.5})") << true
                                                   << "n" << -1LL << false << t.addMSecs(500);
        // Far beyond what a date can hold, so the time is unknown and the entry still stands.
        QTest::newRow("huge number") << QByteArray(R"({"name":"n","modified_at":1e300})") << true << "n" << -1LL
                                     << false << none;
        // A number is accepted under modified_at but not under this spelling, which takes text
        // alone.
        QTest::newRow("number under modifiedAt")
            << QByteArray(R"({"name":"n","modifiedAt":1714558830})") << true << "n" << -1LL << false << none;
        QTest::newRow("text under modifiedAt")
            << QByteArray(R"({"name":"n","modifiedAt":"2024-05-01T10:20:30Z"})") << true << "n" << -1LL << false << t;
        // Text under modified_at ends the search even when it is no time, so the good value beside
        // it is not used.
        QTest::newRow("bad modified_at text wins")
            << QByteArray(R"({"name":"n","modified_at":"nope","modifiedAt":"2024-05-01T10:20:30Z"})") << true << "n"
            << -1LL << false << none;
        // The 5 alone would be a time five seconds into 1970. Text under either key goes before a
        // number, so modifiedAt wins.
        QTest::newRow("number then text")
            << QByteArray(R"({"name":"n","modified_at":5,"modifiedAt":"2024-05-01T10:20:30Z"})") << true << "n" << -1LL
            << false << t;
    }

    void entry()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        const std::optional<RemoteFileItem> item = RemoteFileItem::fromJson(parse(json));
        QCOMPARE(item.has_value(), readable);
        // The optional is empty for these rows and must not be dereferenced below.
        if (!readable)
            return;
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(bool, isDirectory);
        QFETCH(QDateTime, modifiedAt);
        QCOMPARE(item->path, path);
        QCOMPARE(item->size.value_or(-1), size);
        // The comparison above would also accept a stored -1, so this one checks that an unknown
        // size is truly absent.
        QCOMPARE(item->size.has_value(), size >= 0);
        QCOMPARE(item->isDirectory, isDirectory);
        // Must pass before the next step, which dereferences the time.
        QCOMPARE(item->modifiedAt.has_value(), modifiedAt.isValid());
        if (modifiedAt.isValid())
            QCOMPARE(item->modifiedAt->toMSecsSinceEpoch(), modifiedAt.toMSecsSinceEpoch());
    }

    // A name longer than any file system allows is what the screens show cut (start, "…", end
    // with its extension); the path for requests stays whole, also when it is the name.
    void longNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withPath");
        QTest::addColumn<QString>("shown");

        // The limit less four, plus the four characters of ".pes", lands exactly on the limit, so
        // nothing is cut.
        const QString kept = QString(maxDisplayedNameLength - 4, QLatin1Char('a')) + QStringLiteral(".pes");
        QTest::newRow("1,024 characters") << kept << true << kept;
        // One character too many: 511 from the start, the ellipsis, and 512 from the end make
        // 1,024 again.
        const QString over = QStringLiteral("b") + kept;
        QTest::newRow("1,025 characters")
            << over << true << over.left(511) + QChar(0x2026) + over.right(maxDisplayedNameLength - 512);
        const QString huge = QString(10'000'000, QLatin1Char('c')) + QStringLiteral(".dst");
        QTest::newRow("10,000,000 characters") << huge << true << huge.left(511) + QChar(0x2026) + huge.right(512);
        // Without a path the name doubles as the path, so the shown name is cut while the path
        // keeps its full length.
        QTest::newRow("10,000,000 characters, no path")
            << huge << false << huge.left(511) + QChar(0x2026) + huge.right(512);
        // Pairs of UTF-16 units on both sides of the cut: neither side keeps half of one.
        const QString faces =
            QStringLiteral("xx") + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2000) + QStringLiteral("y");
        // The text has 4,003 units. A start of 511 would hold "xx", 254 pairs and half a pair, so
        // it shrinks to 510. An end of 512 would hold half a pair, 255 pairs and "y", so it
        // shrinks to 511. The result has 1,022 units, two below the limit.
        QTest::newRow("surrogate pairs at the cut")
            << faces << true << faces.left(510) + QChar(0x2026) + faces.right(511);
    }

    void longNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, withPath);
        QFETCH(QString, shown);
        QJsonObject object{{"name", name}, {"size", 3}};
        if (withPath)
            object.insert(QStringLiteral("path"), QStringLiteral("Designs/") + name);
        const std::optional<RemoteFileItem> item = RemoteFileItem::fromJson(object);
        QVERIFY(item);
        // The lengths are compared with QCOMPARE but the texts with QVERIFY, which prints the
        // expression and not its operands; those reach ten million characters here.
        QCOMPARE(item->name.size(), shown.size());
        QVERIFY(item->name == shown);
        QVERIFY(item->name.size() <= maxDisplayedNameLength);
        // Half of a surrogate pair left at the cut would make this fail.
        QVERIFY(QStringView(item->name).isValidUtf16());
        QVERIFY(item->path == (withPath ? QStringLiteral("Designs/") + name : name));
    }

    void entryEqualityAndHash()
    {
        const auto a = RemoteFileItem::fromJson(parse(R"({"name":"n","size":0})"));
        const auto b = RemoteFileItem::fromJson(parse(R"({"name":"n"})"));
        // Spells out what a gets by default, a path equal to the name and the type of a file, so
        // the two must be equal.
        const auto c = RemoteFileItem::fromJson(parse(R"({"name":"n","path":"n","size":0,"type":"file"})"));
        QVERIFY(a && b && c);
        QVERIFY(!(*a == *b)); // an absent size equals only an absent one
        QVERIFY(*a == *c);
        // Equal items need equal hashes, or a QSet could keep both.
        QCOMPARE(qHash(*a), qHash(*c));
        QSet<RemoteFileItem> set{*a, *b, *c};
        // a and c fall together and b stays apart because its size is unknown, which leaves two.
        QCOMPARE(set.size(), 2);
    }

    // Two outcomes must stay distinct: a readable listing with no items, and no listing at all.
    // The readable column tells them apart, since names is empty in both.
    void listing_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("readable");

        // With every key missing, success defaults to true and the path to empty, and the listing
        // is readable.
        QTest::newRow("empty object") << QByteArray("{}") << true << "" << QStringList{} << true;
        QTest::newRow("items in order") << QByteArray(
                                               R"({"success":false,"path":"D","items":[{"name":"b"},{"name":"a"}]})")
                                        << false << "D" << QStringList{"b", "a"} << true;
        // A list spoilt by one entry, with no other list to fall back to, is no listing at all:
        // never an empty folder.
        QTest::newRow("bad entry spoils the listing")
            << QByteArray(R"({"items":[{"name":"a"},{"size":1}]})") << true << "" << QStringList{} << false;
        // An element that is not an object spoils its list just as an entry without a name does.
        QTest::newRow("only a non-object element")
            << QByteArray(R"({"files":[{"name":"a"},7]})") << true << "" << QStringList{} << false;
        // The list under items has an entry without a name, so the reader moves on to files and
        // takes that one whole.
        QTest::newRow("falls to files") << QByteArray(R"({"items":[{"size":1}],"files":[{"name":"f"}]})") << true << ""
                                        << QStringList{"f"} << true;
        QTest::newRow("entries") << QByteArray(R"({"entries":[{"name":"e"}]})") << true << "" << QStringList{"e"}
                                 << true;
        // An object is not a list, so data is passed over. No list was found, but none was spoilt
        // either, and the result is a readable empty folder.
        QTest::newRow("data object, no other key")
            << QByteArray(R"({"data":{"name":"x"}})") << true << "" << QStringList{} << true;
        QTest::newRow("list after null data")
            << QByteArray(R"({"data":null,"list":[{"name":"l"}]})") << true << "" << QStringList{"l"} << true;
        // An empty list is a valid answer and ends the search; files is not used to fill it.
        QTest::newRow("empty items counts")
            << QByteArray(R"({"items":[],"files":[{"name":"f"}]})") << true << "" << QStringList{} << true;
        QTest::newRow("non-object element")
            << QByteArray(R"({"items":["a"],"list":[{"name":"l"}]})") << true << "" << QStringList{"l"} << true;
        // Values of the wrong type give the same defaults as missing ones.
        QTest::newRow("mistyped success and path")
            << QByteArray(R"({"success":"no","path":3})") << true << "" << QStringList{} << true;
    }

    void listing()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, success);
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        QFETCH(bool, readable);
        const std::optional<FileListResponse> r = FileListResponse::fromJson(parse(json));
        QCOMPARE(r.has_value(), readable);
        // An unreadable listing has no fields to compare, so the row ends here.
        if (!r)
            return;
        QCOMPARE(r->success, success);
        QCOMPARE(r->path, path);
        QStringList got;
        for (const RemoteFileItem &i : r->items)
            got.append(i.name);
        // Comparing the names as a list checks their order too, which must be the order in the
        // JSON and not a sorted one.
        QCOMPARE(got, names);
    }

    // These readers are strict, unlike those for entries and listings: a required field that is
    // missing, or a field of the wrong type, rejects the whole record.
    void strictRecords_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");

        QTest::newRow("session only active") << "session" << QByteArray(R"({"active":false})") << true;
        QTest::newRow("session without active") << "session" << QByteArray(R"({"is_owner":true})") << false;
        // An optional field may be left out, but if it is present as text instead of a boolean the
        // record is refused.
        QTest::newRow("session owner string")
            << "session" << QByteArray(R"({"active":true,"is_owner":"yes"})") << false;
        QTest::newRow("start ok") << "start" << QByteArray(R"({"success":true,"session_id":"s"})") << true;
        QTest::newRow("start without success") << "start" << QByteArray(R"({"session_id":"s"})") << false;
        // A reported failure is still a readable record; success false is data here, not a parsing
        // error.
        QTest::newRow("upload ok") << "upload" << QByteArray(R"({"success":false,"error":"full"})") << true;
        QTest::newRow("upload error number") << "upload" << QByteArray(R"({"success":true,"error":1})") << false;
        QTest::newRow("delete full")
            << "delete"
            << QByteArray(
                   R"({"success":false,"deleted_count":1,"failed_count":1,"deleted":["a"],"failed":[{"path":"b","error":"Not found"}]})")
            << true;
        // The failed list is required even when failed_count is 0.
        QTest::newRow("delete without failed")
            << "delete" << QByteArray(R"({"success":true,"deleted_count":1,"failed_count":0,"deleted":["a"]})")
            << false;
        // A fault inside one element of the failed list rejects the outer record as well.
        QTest::newRow("delete failure without error")
            << "delete"
            << QByteArray(
                   R"({"success":false,"deleted_count":0,"failed_count":1,"deleted":[],"failed":[{"path":"b"}]})")
            << false;
        // A count has to be a whole number; 1.5 is refused, not rounded.
        QTest::newRow("delete fractional count")
            << "delete"
            << QByteArray(R"({"success":true,"deleted_count":1.5,"failed_count":0,"deleted":[],"failed":[]})") << false;
    }

    void strictRecords()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        const QJsonObject o = parse(json);
        // Stays false if the record name matches none of the branches, so a misspelt name makes a
        // row that expects a readable record fail.
        bool got = false;
        if (record == "session")
            got = UploadSessionResponse::fromJson(o).has_value();
        else if (record == "start")
            got = UploadSessionStartResponse::fromJson(o).has_value();
        else if (record == "upload")
            got = UploadFileResponse::fromJson(o).has_value();
        else if (record == "delete")
            got = BulkDeleteResponse::fromJson(o).has_value();
        QCOMPARE(got, readable);
    }

    void requestBodies()
    {
        const auto compact = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        QCOMPARE(compact(FolderCreateRequest{QStringLiteral("A B/C")}.toJson()), QByteArray(R"({"path":"A B/C"})"));
        // QJsonObject keeps its keys sorted, so the bytes are predictable: destination, overwrite,
        // source, although the fields are given as source, destination, overwrite.
        QCOMPARE(compact(FileMoveRequest{QStringLiteral("a"), QStringLiteral("b/a"), false}.toJson()),
                 QByteArray(R"({"destination":"b/a","overwrite":false,"source":"a"})"));
        // An empty list is still written as an empty array under its key.
        QCOMPARE(compact(BulkDeleteRequest{QStringList{}}.toJson()), QByteArray(R"({"paths":[]})"));
    }

    // A boolean is_owner decides alone. Without one, the session's client_id is compared with this
    // computer's identity, and with neither the answer is no.
    void ownership_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("owned");
        // "$me" is replaced by this computer's identity.
        QTest::newRow("only active") << QByteArray(R"({"active":true})") << false;
        QTest::newRow("is_owner true, other client")
            << QByteArray(R"({"active":true,"is_owner":true,"client_id":"macos-other"})") << true;
        // The adapter's word wins even against a matching identity.
        QTest::newRow("is_owner false, my client")
            << QByteArray(R"({"active":true,"is_owner":false,"client_id":"$me"})") << false;
        QTest::newRow("my client, no is_owner") << QByteArray(R"({"active":true,"client_id":"$me"})") << true;
        QTest::newRow("other client, no is_owner")
            << QByteArray(R"({"active":true,"client_id":"macos-other"})") << false;
        // The placeholder in capitals becomes the identity in capitals, which must not match: the
        // comparison is exact.
        QTest::newRow("letter case differs") << QByteArray(R"({"active":true,"client_id":"$ME"})") << false;
        // Null counts as missing, so the decision passes to client_id.
        QTest::newRow("is_owner null, my client")
            << QByteArray(R"({"active":true,"is_owner":null,"client_id":"$me"})") << true;
    }

    void ownership()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, owned);
        const QString me = QStringLiteral("macos-0a1b2c3d-0000-4000-8000-00000000abcd");
        // Planted before the question is asked, so ClientIdentity finds this identity and has no
        // need to make one.
        m_store->value = me.toUtf8();
        m_store->present = true;
        // The replacement is case-sensitive, so the first call leaves "$ME" for the second.
        json.replace("$me", me.toUtf8()).replace("$ME", me.toUpper().toUtf8());
        const auto r = UploadSessionResponse::fromJson(parse(json));
        QVERIFY(r);
        QCOMPARE(r->isOwnedByCurrentClient(), owned);
    }

    void ownershipMakesIdentityWhenNoneStored()
    {
        const auto r = UploadSessionResponse::fromJson(parse(R"({"active":true,"client_id":"macos-someone"})"));
        QVERIFY(r);
        // Parsing a session neither looks up nor makes an identity, so the store is still empty
        // here.
        QVERIFY(!m_store->present);
        // This call needs an identity to compare with client_id. None is stored, so one is made
        // and written, which the next two checks confirm; they have to come after it.
        QVERIFY(!r->isOwnedByCurrentClient());
        QVERIFY(m_store->present);
        QVERIFY(m_store->value.startsWith("macos-"));
        // Once stored, a session holding that identity is ours.
        const auto mine = UploadSessionResponse::fromJson(
            QJsonObject{{"active", true}, {"client_id", QString::fromUtf8(m_store->value)}});
        QVERIFY(mine && mine->isOwnedByCurrentClient());
    }

    void ownershipWithoutIdentityLookupWhenSaid()
    {
        // Neither is_owner nor client_id: the identity is not even looked up.
        const auto r = UploadSessionResponse::fromJson(parse(R"({"active":true,"session_id":"s"})"));
        QVERIFY(r && !r->isOwnedByCurrentClient());
        // The test above shows that a lookup in an empty store writes an identity, so a store
        // still empty means none took place.
        QVERIFY(!m_store->present);
    }
};

QTEST_GUILESS_MAIN(TestFileRecords)
#include "tst_filerecords.moc"
