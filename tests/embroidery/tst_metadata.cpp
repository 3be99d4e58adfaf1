/*
 * Checks how the metadata of a design is put together from its decoded pattern and the raw bytes
 * of its file. Counts, colours and size come from the pattern, while the header bytes supply what
 * stitches cannot tell: a name for DST and PES, a creation date for JEF. Some slots go through
 * extract; others call a header reader directly on an empty metadata object and check that an
 * unreadable field stays absent. The remaining slots turn metadata into JSON and back.
 */
#include "embroidery/EmbroideryMetadata.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QDateTime>
#include <QTest>

using namespace loomcast;
using namespace loomcast::fixtures;

namespace {

// Builds one stitch per flag set along the diagonal, at 10,10 then 20,20 and so on, so that two or
// more stitches have a width and a height. An empty flag set is a plain stitch.
EmbPattern patternWith(std::initializer_list<StitchFlags> flags)
{
    EmbPattern p;
    float x = 0;
    for (StitchFlags f : flags) {
        x += 10;
        p.addStitch(x, x, f);
    }
    p.updateBounds();
    return p;
}

QDateTime toQt(const std::optional<EmbroideryMetadata::Date> &d)
{
    // An absent date becomes an invalid QDateTime. Qt treats two invalid values as equal, so a row
    // can expect "no date" with a default QDateTime().
    if (!d)
        return {};
    // The clock may tick in finer units than seconds, so the cast is needed before Qt can take the
    // value. The comparison is then between moments, whatever the time zone.
    return QDateTime::fromSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::seconds>(d->time_since_epoch()).count());
}

// JSON written with single quotes for readability.
QString J(const char *text)
{
    // Every apostrophe is replaced, so the JSON text itself must not contain one.
    return QString::fromUtf8(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

} // namespace

class TestMetadata : public QObject
{
    Q_OBJECT

private slots:
    void stitchCount()
    {
        const EmbPattern p =
            patternWith({{}, StitchFlags::trim, StitchFlags::colorChange, StitchFlags::jump, StitchFlags::end});
        // Three of the five kinds count. The colour change is among them, since jefCounts gets 2
        // from one plain stitch and one colour change.
        QCOMPARE(EmbroideryMetadata::extract({}, "exp", p).stitchCount, 3);
    }

    void colors_data()
    {
        QTest::addColumn<QList<int>>("rgb");
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("colorChanges");
        QTest::addColumn<int>("colorCount");
        QTest::addColumn<QString>("kept");
        // Closeness is the sum of the channel differences. FF0000 and FA050A differ by 5 + 5 + 10
        // = 20, so the second is dropped; the next row has 10 + 10 + 5 = 25 and keeps both.
        QTest::newRow("near duplicate dropped")
            << QList<int>{0xFF0000, 0xFA050A, 0x0000FF} << "pes" << 2 << 2 << "ff0000 0000ff";
        QTest::newRow("distance 25 kept") << QList<int>{0xFF0000, 0xF50A05} << "pes" << 1 << 2 << "ff0000 f50a05";
        QTest::newRow("exact duplicate") << QList<int>{0x123456, 0x123456} << "jef" << 1 << 1 << "123456";
        // Without a colour list the count falls back to the colour blocks, one more than the
        // changes: 3 changes give 4. DST is the exception and reports 0.
        QTest::newRow("exp without colours") << QList<int>{} << "exp" << 3 << 4 << "";
        QTest::newRow("dst without colours") << QList<int>{} << "dst" << 3 << 0 << "";
        QTest::newRow("hus never lists colours") << QList<int>{0xFF0000, 0x00FF00} << "hus" << 1 << 2 << "";
        // A colour list longer than the colour blocks (as a header may claim) holds colours no
        // stitch is sewn in; a HUS design has one thread per block, however long its list.
        QTest::newRow("colours past the blocks")
            << QList<int>{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00} << "jef" << 1 << 2 << "ff0000 00ff00";
        QTest::newRow("hus, list past the blocks") << QList<int>{0xFF0000, 0x00FF00, 0x0000FF} << "hus" << 1 << 2 << "";
        QTest::newRow("hus, list short of the blocks") << QList<int>{0xFF0000} << "hus" << 3 << 4 << "";
    }
    void colors()
    {
        QFETCH(QList<int>, rgb);
        QFETCH(QString, format);
        QFETCH(int, colorChanges);
        QFETCH(int, colorCount);
        QFETCH(QString, kept);
        EmbPattern p;
        // A stitch before the changes and one after them make sure that the first and last colour
        // blocks are really sewn. The pattern therefore has colorChanges + 1 blocks.
        p.addStitch(0, 0);
        for (int i = 0; i < colorChanges; ++i)
            p.addStitch(0, 0, StitchFlags::colorChange);
        p.addStitch(5, 5);
        for (int c : rgb)
            p.threadColors.push_back(EmbColor::fromRgb(std::uint32_t(c)));
        const EmbroideryMetadata m = EmbroideryMetadata::extract({}, format.toStdString(), p);
        QCOMPARE(m.colorCount, colorCount);
        QCOMPARE(colorsOf(m.threadColors), kept);
    }

    void sizes()
    {
        // Bounds are in tenths of a millimetre. The header width of 1000 wins over the 800
        // measured, giving 100 mm, while the height, with no header value yet, comes from the
        // bounds: 250 gives 25 mm. Each dimension falls back by itself.
        EmbPattern p = patternWith({{}, {}});
        p.minX = 0;
        p.maxX = 800;
        p.minY = 0;
        p.maxY = 250;
        p.headerWidth = 1000;
        EmbroideryMetadata m = EmbroideryMetadata::extract({}, "pes", p);
        QCOMPARE(m.widthMM, 100.f);
        QCOMPARE(m.heightMM, 25.f);
        p.headerHeight = 300;
        QCOMPARE(EmbroideryMetadata::extract({}, "pes", p).heightMM, 30.f);
    }

    void jsonRoundTrip()
    {
        EmbroideryMetadata m;
        m.designName = "Rose \"red\"";
        m.stitchCount = 1234;
        m.colorCount = 2;
        m.widthMM = 10.5f;
        m.heightMM = 3.25f;
        // Dates are written in seconds counted from 978307200 seconds after the clock's epoch, so
        // this moment, one day later, appears as 86400 in the JSON below.
        m.createdDate = EmbroideryMetadata::Date(std::chrono::seconds(978307200 + 86400));
        m.threadColors = {EmbColor(1, 2, 3), EmbColor(255, 0, 0)};
        const std::string json = m.toJson();
        // The exact text is compared, so member order, the absence of blanks and the escaping of
        // quotes are all fixed. 10.5 and 3.25 are exact in binary, which keeps rounding digits out
        // of the numbers.
        QCOMPARE(QString::fromStdString(json),
                 QString::fromUtf8("{\"designName\":\"Rose \\\"red\\\"\",\"stitchCount\":1234,\"colorCount\":2,"
                                   "\"widthMM\":10.5,\"heightMM\":3.25,\"createdDate\":86400,\"threadColors\":"
                                   "[{\"r\":1,\"g\":2,\"b\":3},{\"r\":255,\"g\":0,\"b\":0}]}"));
        QCOMPARE(EmbroideryMetadata::fromJson(json), std::optional<EmbroideryMetadata>(m));
        // The name and the date are optional: a value without them must survive the round trip
        // too, and come back absent rather than empty.
        m.designName.reset();
        m.createdDate.reset();
        QCOMPARE(EmbroideryMetadata::fromJson(m.toJson()), std::optional<EmbroideryMetadata>(m));
    }

    void jsonDecoding_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        // The smallest accepted object: the two counts, the two sizes and the colour list, with no
        // name or date.
        QTest::newRow("minimal") << J("{'stitchCount':1,'colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[]}")
                                 << true;
        QTest::newRow("unknown member")
            << J("{'x':1,'stitchCount':1,'colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[]}") << true;
        QTest::newRow("count missing") << J("{'colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[]}") << false;
        QTest::newRow("count as text")
            << J("{'stitchCount':'1','colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[]}") << false;
        // One malformed colour fails the whole object instead of being left out of the list.
        QTest::newRow("bad colour")
            << J("{'stitchCount':1,'colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[{'r':1}]}") << false;
        // A name may be missing, but if it is there it must be text.
        QTest::newRow("bad name")
            << J("{'designName':5,'stitchCount':1,'colorCount':0,'widthMM':1,'heightMM':2,'threadColors':[]}") << false;
        QTest::newRow("not JSON") << J("{'stitchCount':1,") << false;
        // The parser has to fail on this without using up the stack, which a recursion with no
        // depth limit could do.
        QTest::newRow("deep nesting") << QString(5000, '[') << false;
    }
    void jsonDecoding()
    {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QCOMPARE(EmbroideryMetadata::fromJson(json.toStdString()).has_value(), ok);
    }

    // The name comes from the header; a stitch count ("ST") is what the header claims, and the
    // decoded count stands whatever it says.
    void dstHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("name"); // "-" = absent
        // Each field is a two-letter key, a colon and a value up to the carriage return. Trailing
        // blanks are not part of the name.
        QTest::newRow("name and count") << QByteArray("LA:Rose      \rST:   1234\r") << "Rose";
        // This placeholder, like the row of stars below, counts as no name at all.
        QTest::newRow("noname") << QByteArray("LA:NONAME01\rST:7\r") << "-";
        QTest::newRow("stars") << QByteArray("LA:******\r") << "-";
        // A count that does not parse leaves the name read before it untouched.
        QTest::newRow("bad count") << QByteArray("LA:Rose\rST:12a4\r") << "Rose";
        QTest::newRow("signed count") << QByteArray("ST:+15\r") << "-";
        QTest::newRow("count of the decoded stitches") << QByteArray("ST:2\r") << "-";
        QTest::newRow("empty name") << QByteArray("LA:    \r") << "-";
        QTest::newRow("tab trimmed") << QByteArray("LA:\tTulip\t\r") << "Tulip";
        // The explicit length of 17 is needed because QByteArray would otherwise stop at the zero
        // byte inside the literal. The reader stops the value there too, so xyz is not part of the
        // name.
        QTest::newRow("zero ends a value") << QByteArray("LA:Iris\0xyz\rST:9\r", 17) << "Iris";
        QTest::newRow("line without colon") << QByteArray("garbage line\rLA:Lily\r") << "Lily";
        // The number is above the range of 64 bits, so reading it must neither fail the call nor
        // change the count.
        QTest::newRow("overflowing count") << QByteArray("ST:99999999999999999999\r") << "-";
        QTest::newRow("non-ASCII name") << QByteArray("LA:R\xC3\xB6se\r") << "-";
        // The name starts at byte 520, and only the first 512 bytes are searched.
        QTest::newRow("past 512 bytes") << QByteArray(520, '\r') + "LA:Late\r"
                                        << "-";
    }
    void dstHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, name);
        // Short headers are filled with blanks to the full 512 bytes; longer ones keep their
        // length, as the last row needs.
        Bytes file = padded(Bytes(header.begin(), header.end()), std::max<qsizetype>(512, header.size()), ' ');
        const EmbroideryMetadata m = EmbroideryMetadata::extract(file, "dst", patternWith({{}, {}}));
        // The dash stands for an absent name, which keeps it apart from a name that is present but
        // empty.
        QCOMPARE(m.designName ? QString::fromStdString(*m.designName) : QStringLiteral("-"), name);
        QCOMPARE(m.stitchCount, 2);
        QCOMPARE(m.colorCount, 0);
    }

    // Calls the reader with less than a full header. A key without its colon gives nothing, and a
    // last field needs no carriage return to be accepted.
    void dstHeaderShortData()
    {
        EmbroideryMetadata m;
        EmbroideryMetadata::readDstHeader(ascii("LA"), m);
        QVERIFY(!m.designName);
        EmbroideryMetadata::readDstHeader(ascii("LA:X"), m);
        QCOMPARE(m.designName, std::optional<std::string>("X"));
    }

    void pesHeader_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<QString>("name");
        // The name sits after 16 bytes: the eight of the magic and version, then eight zeros.
        // Blanks fill the file to 60 bytes, so a row fails for its own reason and not for its
        // length.
        const auto pes = [](std::string_view magic, std::string_view name) {
            return padded(concat({ascii(magic), Bytes(8, 0), pesString(name)}), 60, ' ');
        };
        // The same name is read from version 50 up but not from version 40. A version that is not
        // a number also gives no name.
        QTest::newRow("v40 never named") << pes("#PES0040", "Leaf") << "-";
        QTest::newRow("v60 Leaf") << pes("#PES0060", "Leaf") << "Leaf";
        QTest::newRow("letters as version") << pes("#PESABCD", "Leaf") << "-";
        QTest::newRow("trimmed") << pes("#PES0050", " Oak \r\n") << "Oak";
        QTest::newRow("only blanks") << pes("#PES0100", "   ") << "-";
        QTest::newRow("no name") << pes("#PES0060", "") << "-";
        QTest::newRow("UTF-8") << pes("#PES0060", "Bl\xC3\xBCte") << "Blüte";
        // The byte FC cannot start a UTF-8 sequence, so the name is dropped whole rather than
        // repaired.
        QTest::newRow("invalid UTF-8") << pes("#PES0060", "Bl\xFCte") << "-";
        // The four-letter name ends at byte 21, well inside the data; it is the total length below
        // 48 that rules it out.
        QTest::newRow("47 bytes") << padded(pes("#PES0060", "Leaf"), 47) << "-";
        // The length byte promises 60 bytes but 40 follow. At 57 bytes the file is long enough
        // otherwise, so the name's own length check is what refuses it.
        QTest::newRow("name past the end")
            << concat({ascii("#PES0060"), Bytes(8, 0), Bytes{60}, Bytes(40, 'a')}) << "-";
    }
    void pesHeader()
    {
        QFETCH(Bytes, file);
        QFETCH(QString, name);
        EmbroideryMetadata m;
        EmbroideryMetadata::readPesHeader(file, m);
        QCOMPARE(m.designName ? QString::fromStdString(*m.designName) : QStringLiteral("-"), name);
    }

    void jefDate_data()
    {
        QTest::addColumn<QByteArray>("dateBytes");
        QTest::addColumn<QDateTime>("date");
        // The header states no time zone, so its digits are taken as local time, and the expected
        // values are built the same way to hold on a machine in any zone.
        const QDateTime moment(QDate(2024, 3, 15), QTime(14, 30, 0), Qt::LocalTime);
        const QDateTime day(QDate(2024, 3, 15), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("14 digits") << QByteArray("20240315143000\0\0", 16) << moment;
        QTest::newRow("8 digits") << QByteArray("20240315\0\0\0\0\0\0\0\0", 16) << day;
        QTest::newRow("7 digits") << QByteArray("2024031\0\0\0\0\0\0\0\0\0", 16) << QDateTime();
        // Zero bytes between the digits are dropped and the rest closes up to 14 digits. The
        // literal is split because \0 followed directly by 03 would be read as the single octal
        // escape \003.
        QTest::newRow("zeros inside") << QByteArray("2024\0"
                                                    "0315"
                                                    "1430\0"
                                                    "00",
                                                    16)
                                      << moment;
        // Hour 99 is impossible, but the first eight digits are a real day, so the day is kept at
        // midnight. A bad month or day has no such fallback.
        QTest::newRow("bad time falls back to the day") << QByteArray("20240315996100\0\0", 16) << day;
        QTest::newRow("month 13") << QByteArray("20241315\0\0\0\0\0\0\0\0", 16) << QDateTime();
        QTest::newRow("31 February") << QByteArray("20240231\0\0\0\0\0\0\0\0", 16) << QDateTime();
        QTest::newRow("29 February of a leap year")
            << QByteArray("20240229", 8) << QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::LocalTime);
        QTest::newRow("blanks around") << QByteArray(" 20240315 \0\0\0\0\0\0", 16) << day;
        // The eight digits alone would be a date; the foreign bytes after them spoil the whole
        // field.
        QTest::newRow("non-ASCII") << QByteArray("20240315\xC3\xA9\0\0\0\0\0\0", 16) << QDateTime();
        QTest::newRow("letters") << QByteArray("2024MAR15", 9) << QDateTime();
        // Years the clock cannot hold are no date (the sanitizer build traps on a wrong one).
        QTest::newRow("year 9999") << QByteArray("99991231235959\0\0", 16) << QDateTime();
        QTest::newRow("year 0001") << QByteArray("00010101\0\0\0\0\0\0\0\0", 16) << QDateTime();
        QTest::newRow("year 2200") << QByteArray("22000101", 8)
                                   << QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::LocalTime);
    }
    void jefDate()
    {
        QFETCH(QByteArray, dateBytes);
        QFETCH(QDateTime, date);
        // The date field starts at byte 8 and is 16 bytes long. Shorter row values are padded to
        // that width, so the bytes behind them do not move.
        Bytes file = padded(Bytes(8, 0), 8);
        file = concat({file, padded(Bytes(dateBytes.begin(), dateBytes.end()), 16), Bytes(8, 0)});
        EmbroideryMetadata m;
        EmbroideryMetadata::readJefHeader(file, m);
        QCOMPARE(toQt(m.createdDate), date);
    }

    void jefCounts_data()
    {
        QTest::addColumn<int>("headerColors");
        QTest::addColumn<int>("headerStitches");
        QTest::addColumn<bool>("patternHasColors");
        QTest::addColumn<int>("colorCount");
        QTest::addColumn<int>("stitchCount");
        // The header's counts (colours at 24, stitches at 28) are claims: the decoded ones stand.
        QTest::newRow("header counts") << 5 << 900 << false << 2 << 2;
        QTest::newRow("pattern colours win") << 5 << 900 << true << 2 << 2;
        QTest::newRow("zero stitch count") << 5 << 0 << false << 2 << 2;
        QTest::newRow("negative counts") << -1 << -1 << false << 2 << 2;
        QTest::newRow("counts as decoded") << 2 << 2 << false << 2 << 2;
        QTest::newRow("largest counts") << 0x7FFFFFFF << 0x7FFFFFFF << false << 2 << 2;
    }
    void jefCounts()
    {
        QFETCH(int, headerColors);
        QFETCH(int, headerStitches);
        QFETCH(bool, patternHasColors);
        QFETCH(int, colorCount);
        QFETCH(int, stitchCount);
        // The counts from the row go into the header only. The pattern passed to extract is built
        // separately below, with two stitches in two colour blocks, which is why each row expects
        // 2 and 2.
        const Bytes file = jefFile({1, 2}, headerStitches, hex("0A 05 0A 05"), 0, "", headerColors);
        EmbPattern p = patternWith({{}, StitchFlags::colorChange});
        if (patternHasColors)
            p.threadColors = {EmbColor(255, 0, 0), EmbColor(0, 0, 255)};
        const EmbroideryMetadata m = EmbroideryMetadata::extract(file, "jef", p);
        QCOMPARE(m.colorCount, colorCount);
        QCOMPARE(m.stitchCount, stitchCount);
    }

    void husHeader_data()
    {
        QTest::addColumn<Bytes>("file");
        QTest::addColumn<int>("stitchCount");
        QTest::addColumn<int>("colorCount");
        // The stitch count at 4 and the colour count at 8 are claims: the stitches and colour
        // blocks decoded (two each here) stand.
        QTest::newRow("counts") << hex("00000000 E8030000 07000000") << 2 << 2;
        QTest::newRow("counts as decoded") << hex("00000000 02000000 02000000") << 2 << 2;
        QTest::newRow("largest counts") << hex("00000000 FFFFFF7F FFFFFF7F") << 2 << 2;
        // One byte short of the 12 that the two counts need, so the colour count cannot be read in
        // full.
        QTest::newRow("11 bytes") << hex("00000000 E8030000 070000") << 2 << 2;
        QTest::newRow("negative") << hex("00000000 FFFFFFFF 00000000") << 2 << 2;
    }
    void husHeader()
    {
        QFETCH(Bytes, file);
        QFETCH(int, stitchCount);
        QFETCH(int, colorCount);
        EmbPattern p = patternWith({{}, StitchFlags::colorChange});
        // The pattern does have colours here, yet the metadata must list none for HUS.
        p.threadColors = {EmbColor(255, 0, 0), EmbColor(0, 0, 255)};
        const EmbroideryMetadata m = EmbroideryMetadata::extract(file, "hus", p);
        QCOMPARE(m.stitchCount, stitchCount);
        QCOMPARE(m.colorCount, colorCount);
        QVERIFY(m.threadColors.empty());
    }
};

QTEST_APPLESS_MAIN(TestMetadata)
#include "tst_metadata.moc"
