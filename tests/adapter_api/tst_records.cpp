/*
 * Checks how the device records are read from JSON and written back, using literal JSON texts and
 * no network. Most reading rules sit in one table: each row names a record, and a map from that
 * name to a reader turns the text into a plain yes or no. Further tests look at the values
 * themselves: absent fields, large integers, the written form and a read after a write. The
 * extensions reply has its own table, because its reader tolerates input the other readers refuse.
 */
#include "adapter_api/DeviceRecords.h"

#include <QJsonDocument>
#include <QtTest>

#include <functional>

using namespace loomcast;

namespace {

// Text that is not valid JSON, or not an object at the top, comes out as an empty object without
// any error. A typing slip in a test's JSON therefore looks like a record with no fields.
QJsonObject parse(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Reduces a record type to one question, whether fromJson gave a value, so that readers of
// different types fit the same function signature in the map below.
template <typename R> bool readable(const QByteArray &text)
{
    return R::fromJson(parse(text)).has_value();
}

// The test data can carry a name but not a type, so this map leads from the name to the
// instantiated reader. A name missing here yields an empty std::function, and calling that throws
// std::bad_function_call; a new record needs its entry before its rows.
const QHash<QString, std::function<bool(const QByteArray &)>> &readers()
{
    static const QHash<QString, std::function<bool(const QByteArray &)>> map{
        {"device", readable<LoomDeviceResponse>},
        {"sdcard", readable<SDCardResponse>},
        {"storage", readable<StorageResponse>},
        {"nameSet", readable<LoomDeviceNameSetResponse>},
        {"extSet", readable<LoomExtensionsSetResponse>},
        {"syncStart", readable<LoomSyncStartResponse>},
        {"syncState", readable<LoomSyncJobState>},
        {"updateCheck", readable<LoomUpdateCheckResponse>},
        {"updateTrigger", readable<LoomUpdateTriggerResponse>},
        {"updateStatus", readable<LoomUpdateStatusResponse>},
        {"wifi", readable<WiFiSetResponse>},
        {"quote", readable<HHGTTGResponse>},
        {"simple", readable<LoomSimpleSuccessResponse>},
        {"envelope", readable<LoomAPIErrorEnvelope>},
    };
    return map;
}

// Left without its closing brace on purpose: a row appends either "}" or further fields that start
// with a comma and end with the brace. All the fields in it are needed for the minimal device row
// to be readable.
const QByteArray kDevice =
    R"({"device_id":"d1","usb_ready":true,"hostname":"loomcast-a","display_name":"A","has_custom_name":false)";

} // namespace

// Holds no members and needs no setup, so the tests can run in any order or singly.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    void readingRules_data()
    {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");

        QTest::newRow("device minimal") << "device" << kDevice + "}" << true;
        // For an optional field, null counts the same as a missing key. The usb_ready rows below
        // show that a required field accepts neither.
        QTest::newRow("device null model, no platform") << "device" << kDevice + R"(,"model":null})" << true;
        // An optional field may be absent, but when present with the wrong type it makes the whole
        // record unreadable rather than being dropped.
        QTest::newRow("device firmware number") << "device" << kDevice + R"(,"firmware_version":3})" << false;
        QTest::newRow("device unknown keys") << "device" << kDevice + R"(,"extra":1,"flags":[1,2]})" << true;
        QTest::newRow("device missing usb_ready")
            << "device" << QByteArray(R"({"device_id":"d","hostname":"h","display_name":"n","has_custom_name":true})")
            << false;
        QTest::newRow("device usb_ready null")
            << "device"
            << QByteArray(
                   R"({"device_id":"d","usb_ready":null,"hostname":"h","display_name":"n","has_custom_name":true})")
            << false;
        QTest::newRow("device bool as string")
            << "device"
            << QByteArray(
                   R"({"device_id":"d","usb_ready":"true","hostname":"h","display_name":"n","has_custom_name":true})")
            << false;
        QTest::newRow("sdcard status only") << "sdcard" << QByteArray(R"({"status":"ok"})") << true;
        QTest::newRow("sdcard empty baseline") << "sdcard" << QByteArray(R"({"status":"ok","baseline":{}})") << true;
        // The status is taken as free text, so a word the client does not know must not cost the
        // rest of the record.
        QTest::newRow("sdcard unknown status word") << "sdcard" << QByteArray(R"({"status":"melting"})") << true;
        // An optional object may be left out, but once sent it must be complete. The empty
        // baseline above passes because nothing inside it is required.
        QTest::newRow("sdcard disk lacks used_percent")
            << "sdcard" << QByteArray(R"({"status":"ok","disk":{}})") << false;
        QTest::newRow("sdcard disk not object") << "sdcard" << QByteArray(R"({"status":"ok","disk":5})") << false;
        QTest::newRow("storage null filesystem")
            << "storage" << QByteArray(R"({"drop":{"used_bytes":5},"filesystem":null})") << true;
        QTest::newRow("storage without drop") << "storage" << QByteArray(R"({"filesystem":null})") << false;
        QTest::newRow("storage fractional used_bytes")
            << "storage" << QByteArray(R"({"drop":{"used_bytes":1.5}})") << false;
        // What counts is the number's value, not its spelling: 2.0 is a whole number and passes,
        // 1.5 is refused instead of rounded.
        QTest::newRow("storage integral double used_bytes")
            << "storage" << QByteArray(R"({"drop":{"used_bytes":2.0}})") << true;
        QTest::newRow("storage filesystem incomplete")
            << "storage" << QByteArray(R"({"drop":{"used_bytes":1},"filesystem":{"total_bytes":1}})") << false;
        QTest::newRow("sync copied as string")
            << "syncState" << QByteArray(R"({"success":true,"running":false,"has_job":true,"copied":"3"})") << false;
        QTest::newRow("sync with counters")
            << "syncState" << QByteArray(R"({"success":true,"running":false,"has_job":true,"copied":3,"deleted":0})")
            << true;
        QTest::newRow("simple without success") << "simple" << QByteArray(R"({})") << false;
        QTest::newRow("simple success string") << "simple" << QByteArray(R"({"success":"true"})") << false;
        // Readable does not mean successful: a reply reporting failure is still a well-formed
        // record. Only a missing or non-boolean success is refused.
        QTest::newRow("simple success false") << "simple" << QByteArray(R"({"success":false})") << true;
        QTest::newRow("envelope with error") << "envelope" << QByteArray(R"({"error":"Not found"})") << true;
        QTest::newRow("envelope other key") << "envelope" << QByteArray(R"({"message":"Not found"})") << false;
        QTest::newRow("envelope numeric error") << "envelope" << QByteArray(R"({"error":5})") << false;
        // One incomplete list entry refuses the whole record; the entry is not skipped.
        QTest::newRow("update changed file without size")
            << "updateCheck"
            << QByteArray(
                   R"({"success":true,"update_available":true,"current_version":"1","changed_files":[{"name":"a"}]})")
            << false;
        QTest::newRow("update without changed files")
            << "updateCheck" << QByteArray(R"({"success":true,"update_available":false,"current_version":"1"})")
            << true;
        QTest::newRow("update status missing version")
            << "updateStatus" << QByteArray(R"({"success":true,"firmware_version":"1","firmware_update_state":"done"})")
            << false;
        QTest::newRow("name set minimal") << "nameSet" << QByteArray(R"({"success":true,"is_custom":true})") << true;
        QTest::newRow("name set without is_custom") << "nameSet" << QByteArray(R"({"success":true})") << false;
        QTest::newRow("extensions set list of numbers")
            << "extSet" << QByteArray(R"({"success":true,"additional":[1]})") << false;
        QTest::newRow("sync start job id")
            << "syncStart" << QByteArray(R"({"success":true,"started":true,"job_id":"j"})") << true;
        QTest::newRow("trigger msg") << "updateTrigger"
                                     << QByteArray(R"({"success":false,"error":"update_already_running"})") << true;
        QTest::newRow("wifi minimal") << "wifi" << QByteArray(R"({"success":true})") << true;
        QTest::newRow("quote missing") << "quote" << QByteArray(R"({"q":"x"})") << false;
    }

    void readingRules()
    {
        QFETCH(QString, record);
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        // Guards the rows themselves: parse() would turn broken JSON into an empty object, and a
        // row expecting false would then pass for the wrong reason.
        QVERIFY2(QJsonDocument::fromJson(json).isObject(), json.constData());
        // Here `readable` is the fetched column, which hides the function template of the same
        // name.
        QCOMPARE(readers().value(record)(json), readable);
    }

    // Absent and empty must stay distinct after reading: an empty baseline object is present with
    // no speed in it, and an empty changed_files list is present with no entries, while a missing
    // key leaves the optional unset.
    void optionalFieldsStayAbsent()
    {
        auto d = LoomDeviceResponse::fromJson(parse(kDevice + R"(,"model":null})"));
        QVERIFY(d);
        QVERIFY(!d->model);
        QVERIFY(!d->platform);
        auto sd = SDCardResponse::fromJson(parse(R"({"status":"ok","baseline":{}})"));
        QVERIFY(sd && sd->baseline && !sd->baseline->writeSpeedMbs && !sd->disk && !sd->message);
        auto up = LoomUpdateCheckResponse::fromJson(
            parse(R"({"success":true,"update_available":false,"current_version":"1"})"));
        QVERIFY(up && !up->changedFiles);
        auto upEmpty = LoomUpdateCheckResponse::fromJson(
            parse(R"({"success":true,"update_available":false,"current_version":"1","changed_files":[]})"));
        QVERIFY(upEmpty && upEmpty->changedFiles && upEmpty->changedFiles->isEmpty());
    }

    void largeIntegersKeepPrecision()
    {
        // The value needs more than 32 bits, so narrowing on the way would change it. It lies
        // below 2^53, so a double still holds it exactly.
        auto s = StorageResponse::fromJson(parse(R"({"drop":{"used_bytes":123456789012345}})"));
        QVERIFY(s);
        QCOMPARE(s->drop.usedBytes, qint64(123456789012345));
    }

    // The comparison is between JSON objects, so key order and spacing do not matter, but an unset
    // field written as null would be an extra key and fail.
    void writingOmitsAbsentFields()
    {
        QCOMPARE(LoomSyncStartRequest{false}.toJson(), parse(R"({"dry_run":false})"));
        LoomSyncJobState state;
        state.success = true;
        state.running = false;
        state.hasJob = true;
        QCOMPARE(state.toJson(), parse(R"({"success":true,"running":false,"has_job":true})"));
        state.copied = 3;
        QCOMPARE(state.toJson(), parse(R"({"success":true,"running":false,"has_job":true,"copied":3})"));
        QCOMPARE(LoomDeviceNameSetRequest{QStringLiteral("Näh")}.toJson(), parse(R"({"display_name":"Näh"})"));
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments; the list below gets a variable of its own for the same reason.
        QCOMPARE((WiFiSetRequest{QStringLiteral("home"), QStringLiteral("pw")}.toJson()),
                 parse(R"({"ssid":"home","password":"pw"})"));
        const LoomExtensionsSetRequest ext{QStringList{QStringLiteral("pes"), QStringLiteral("dst")}};
        QCOMPARE(ext.toJson(), parse(R"({"additional":["pes","dst"]})"));
    }

    void roundTrips()
    {
        auto d = LoomDeviceResponse::fromJson(parse(kDevice + R"(,"platform":"linux/armv6"})"));
        // Needed before the comparison: two failed reads would be two empty optionals and compare
        // equal.
        QVERIFY(d);
        QCOMPARE(LoomDeviceResponse::fromJson(d->toJson()), d);
        auto u = LoomUpdateCheckResponse::fromJson(parse(
            R"({"success":true,"update_available":true,"current_version":"1","changed_files":[{"name":"a","size":4}],"total_files":1})"));
        QVERIFY(u);
        QCOMPARE(LoomUpdateCheckResponse::fromJson(u->toJson()), u);
    }

    // For each list, the first accepted key that holds an array of strings wins, even when the
    // array is empty. Values of the wrong type are passed over instead of refusing the record. A
    // null error text in a row means that no error is expected.
    void extensionsForgiving_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QStringList>("defaults");
        QTest::addColumn<QStringList>("additional");
        QTest::addColumn<QString>("error");

        QTest::newRow("empty object") << QByteArray("{}") << true << QStringList{} << QStringList{} << QString();
        QTest::newRow("false, default and custom")
            << QByteArray(R"({"success":false,"default":["pes"],"custom":["dst"]})") << false << QStringList{"pes"}
            << QStringList{"dst"} << QString();
        QTest::newRow("defaults string, default list") << QByteArray(R"({"defaults":"pes","default":["jef"]})") << true
                                                       << QStringList{"jef"} << QStringList{} << QString();
        QTest::newRow("empty additional wins over extras") << QByteArray(R"({"additional":[],"extras":["exp"]})")
                                                           << true << QStringList{} << QStringList{} << QString();
        QTest::newRow("empty defaults wins over default") << QByteArray(R"({"defaults":[],"default":["exp"]})") << true
                                                          << QStringList{} << QStringList{} << QString();
        // The array is passed over as a whole because of the 1: "a" is not kept, and the result is
        // "b" from the next key.
        QTest::newRow("mixed array falls through") << QByteArray(R"({"additional":["a",1],"extras":["b"]})") << true
                                                   << QStringList{} << QStringList{"b"} << QString();
        // No trimming, lower-casing or removal of dots happens while reading. The success value
        // "yes" is no boolean, so it counts as true, just as a missing one does.
        QTest::newRow("texts kept as sent") << QByteArray(R"({"defaults":[".PES"," dst"],"error":"e","success":"yes"})")
                                            << true << QStringList{".PES", " dst"} << QStringList{} << QString("e");
        QTest::newRow("error not a string")
            << QByteArray(R"({"error":5})") << true << QStringList{} << QStringList{} << QString();
    }

    void extensionsForgiving()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, success);
        QFETCH(QStringList, defaults);
        QFETCH(QStringList, additional);
        QFETCH(QString, error);
        auto r = LoomExtensionsGetResponse::fromJson(parse(json));
        QVERIFY(r);
        QCOMPARE(r->success, success);
        QCOMPARE(r->defaults, defaults);
        QCOMPARE(r->additional, additional);
        QCOMPARE(r->error.value_or(QString()), error);
        // The line above cannot tell an absent error from an empty one, since a null and an empty
        // QString compare equal; this one can.
        QCOMPARE(r->error.has_value(), !error.isNull());
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
