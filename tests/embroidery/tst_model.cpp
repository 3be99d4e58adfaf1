/*
 * Checks the building blocks shared by the embroidery readers: the pattern with its bounds and
 * validity, the stitch flags, the colour with its JSON form, and the cursor that reads numbers
 * from a byte buffer. Patterns are filled stitch by stitch and get their bounds only when
 * updateBounds is called, which also judges validity. The cursor slots pin down one rule
 * throughout: a read that does not fit returns nothing and leaves the offset where it was.
 */
#include "embroidery/ByteCursor.h"
#include "embroidery/EmbPattern.h"
#include "embroidery/JsonValue.h"
#include "support/embroidery/EmbTestHelpers.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace loomcast;

class TestModel : public QObject
{
    Q_OBJECT

private slots:
    void newPattern()
    {
        EmbPattern p;
        QVERIFY(p.stitches.empty());
        QVERIFY(p.threadColors.empty());
        QCOMPARE(p.minX, 0.f);
        QCOMPARE(p.maxX, 0.f);
        QCOMPARE(p.minY, 0.f);
        QCOMPARE(p.maxY, 0.f);
        QVERIFY(!p.headerWidth && !p.headerHeight);
        QVERIFY(p.isValid);
        // With no stitches there is nothing to measure: the bounds stay at zero and the pattern
        // stays valid, although a single stitch, also without extent, is invalid.
        p.updateBounds();
        QCOMPARE(p.maxX, 0.f);
        QVERIFY(p.isValid);
    }

    void bounds_data()
    {
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<QRectF>("bounds"); // minX, minY, width, height
        QTest::addColumn<bool>("valid");
        // A pattern needs both a width and a height above zero, so one point fails, and so does
        // the flat line in the "zero height" row.
        QTest::newRow("single stitch") << QList<QPointF>{{10, 10}} << QRectF(10, 10, 0, 0) << false;
        QTest::newRow("too wide") << QList<QPointF>{{0, 0}, {500000, 10}} << QRectF(0, 0, 500000, 10) << false;
        // Units are tenths of a millimetre, so 50000 is 5 m and still accepted, while the 500000
        // of the row above is refused.
        QTest::newRow("5 m wide") << QList<QPointF>{{0, 0}, {50000, 1}} << QRectF(0, 0, 50000, 1) << true;
        QTest::newRow("zero height") << QList<QPointF>{{0, 5}, {10, 5}} << QRectF(0, 5, 10, 0) << false;
        // The box runs from -5 to 3 and from -7 to 2, giving 8 by 9. The last point lies inside
        // and must not change it.
        QTest::newRow("negative") << QList<QPointF>{{-5, -7}, {3, 2}, {1, 1}} << QRectF(-5, -7, 8, 9) << true;
    }
    void bounds()
    {
        QFETCH(QList<QPointF>, points);
        QFETCH(QRectF, bounds);
        QFETCH(bool, valid);
        EmbPattern p;
        // The bounds are not kept up to date while stitches are added; the call after the loop
        // computes them from the whole list.
        for (const QPointF &pt : points)
            p.addStitch(float(pt.x()), float(pt.y()));
        p.updateBounds();
        QCOMPARE(p.minX, float(bounds.left()));
        QCOMPARE(p.minY, float(bounds.top()));
        QCOMPARE(p.width(), float(bounds.width()));
        QCOMPARE(p.height(), float(bounds.height()));
        QCOMPARE(p.isValid, valid);
    }

    void everyKindWidensBounds_data()
    {
        QTest::addColumn<int>("flags");
        QTest::newRow("jump") << int(StitchFlags::jump.rawValue);
        QTest::newRow("trim") << int(StitchFlags::trim.rawValue);
        QTest::newRow("end") << int(StitchFlags::end.rawValue);
        QTest::newRow("colour change") << int(StitchFlags::colorChange.rawValue);
    }
    void everyKindWidensBounds()
    {
        QFETCH(int, flags);
        EmbPattern p;
        p.addStitch(0, 0);
        p.addStitch(10, 10);
        // The flags travel through the table as a plain integer and are rebuilt from their raw
        // value. The point lies outside the box of the two plain stitches, so it shows in the
        // bounds only if its kind is counted.
        p.addStitch(-20, 30, StitchFlags(std::uint8_t(flags)));
        p.updateBounds();
        QCOMPARE(p.minX, -20.f);
        QCOMPARE(p.maxY, 30.f);
    }

    void notANumberIsIgnored()
    {
        EmbPattern p;
        // The axes are handled separately: the first stitch still gives y = 4 and the second x =
        // 1. With 3,8 added, the box is 1 to 3 by 4 to 8, and the pattern remains valid.
        p.addStitch(std::nanf(""), 4);
        p.addStitch(1, std::nanf(""));
        p.addStitch(3, 8);
        p.updateBounds();
        QCOMPARE(p.minX, 1.f);
        QCOMPARE(p.maxX, 3.f);
        QCOMPARE(p.minY, 4.f);
        QCOMPARE(p.maxY, 8.f);
        QVERIFY(p.isValid);
    }

    void validateNeverSets()
    {
        EmbPattern p;
        p.addStitch(0, 0);
        p.addStitch(10, 10);
        // A reader may have marked the pattern as bad for reasons the bounds do not show. Good
        // bounds must therefore not turn the flag back on; validate can only clear it.
        p.isValid = false;
        p.updateBounds();
        QVERIFY(!p.isValid);
        // An infinite edge makes the width infinite, so validate must clear the flag even though
        // the stitches themselves are fine.
        p.maxX = std::numeric_limits<float>::infinity();
        p.isValid = true;
        p.validate();
        QVERIFY(!p.isValid);
    }

    void flagsSetOperations()
    {
        const StitchFlags jt{StitchFlags::jump, StitchFlags::trim};
        QCOMPARE(jt.rawValue, 0x03);
        QVERIFY(jt.contains(StitchFlags::jump));
        QVERIFY(!jt.contains(StitchFlags::end));
        QVERIFY(StitchFlags::trim.isSubset(jt));
        QVERIFY(jt.isDisjoint(StitchFlags::colorChange | StitchFlags::end));
        // Trim is in both sets and cancels out, which leaves jump (1) and end (8), together 9.
        QCOMPARE((jt ^ StitchFlags{StitchFlags::trim, StitchFlags::end}).rawValue, 0x09);
        QCOMPARE((jt & StitchFlags::trim), StitchFlags::trim);
        StitchFlags f;
        QVERIFY(f.isEmpty());
        f.insert(StitchFlags::colorChange);
        f.insert(StitchFlags::end);
        f.remove(StitchFlags::end);
        QCOMPARE(f, StitchFlags::colorChange);
        // Jump and trim are travel, a colour change is not.
        QVERIFY(jt.isTravel() && !f.isTravel());
    }

    void colorEqualityAndHash()
    {
        QCOMPARE(EmbColor(1, 2, 3), EmbColor::fromRgb(0x010203));
        QVERIFY(EmbColor(1, 2, 3) != EmbColor(1, 2, 4));
        QCOMPARE(std::hash<EmbColor>{}(EmbColor(9, 8, 7)), std::hash<EmbColor>{}(EmbColor(9, 8, 7)));
        // The order of the channels must matter to the hash: simply adding or xoring them would
        // give 1,2,3 and 3,2,1 the same value.
        QVERIFY(std::hash<EmbColor>{}(EmbColor(1, 2, 3)) != std::hash<EmbColor>{}(EmbColor(3, 2, 1)));
    }

    void colorJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("rgb"); // -1: decoding fails
        QTest::newRow("complete") << R"({"r": 255, "g": 0, "b": 7})" << 0xFF0007;
        QTest::newRow("b missing") << R"({"r": 255, "g": 0})" << -1;
        // Channels are whole numbers from 0 to 255. Anything else is refused, not clamped or
        // rounded, as the next rows show.
        QTest::newRow("r 256") << R"({"r": 256, "g": 0, "b": 0})" << -1;
        QTest::newRow("negative") << R"({"r": -1, "g": 0, "b": 0})" << -1;
        QTest::newRow("fraction") << R"({"r": 1.5, "g": 0, "b": 0})" << -1;
        QTest::newRow("text") << R"({"r": "1", "g": 0, "b": 0})" << -1;
        // Members are found by name, so their order is free and unknown ones are ignored.
        QTest::newRow("extra member") << R"({"b": 3, "g": 2, "r": 1, "a": 9})" << 0x010203;
        QTest::newRow("not an object") << "[1, 2, 3]" << -1;
    }
    void colorJson()
    {
        QFETCH(QString, json);
        QFETCH(int, rgb);
        const auto value = JsonValue::parse(json.toStdString());
        // Each text is valid JSON, so a failure must come from the colour decoding. QVERIFY leaves
        // the slot when it fails, so the value is not dereferenced when empty.
        QVERIFY(value);
        const auto color = embColorFromJson(*value);
        QCOMPARE(color ? int(color->rgb()) : -1, rgb);
        // Whatever decodes is written out and decoded again, which ties toJson and
        // embColorFromJson together.
        if (color)
            QCOMPARE(embColorFromJson(*JsonValue::parse(toJson(*color))), color);
    }

    // Fixes the exact text, with r, g, b in that order and no blanks. The metadata's JSON test
    // expects the same form inside its colour list.
    void colorJsonOrder() { QCOMPARE(QString::fromStdString(toJson(EmbColor(1, 2, 3))), R"({"r":1,"g":2,"b":3})"); }

    void cursorReads_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<QString>("read");
        QTest::addColumn<qint64>("value"); // -1 = absent
        QTest::addColumn<qint64>("offsetAfter");
        using fixtures::hex;
        QTest::newRow("u16le") << hex("34 12") << "u16le" << qint64(0x1234) << qint64(2);
        QTest::newRow("u16be") << hex("34 12") << "u16be" << qint64(0x3412) << qint64(2);
        QTest::newRow("u24le") << hex("01 02 03") << "u24le" << qint64(0x030201) << qint64(3);
        // The top bit is set, so the 64-bit column matters: in 32 signed bits the value would be
        // negative, and -1 is reserved for an absent result.
        QTest::newRow("u32le") << hex("01 02 03 84") << "u32le" << qint64(0x84030201) << qint64(4);
        QTest::newRow("u32be") << hex("01 02 03 84") << "u32be" << qint64(0x01020384) << qint64(4);
        QTest::newRow("u8") << hex("FE") << "u8" << qint64(0xFE) << qint64(1);
        QTest::newRow("u16 one byte left") << hex("01") << "u16le" << qint64(-1) << qint64(0);
        QTest::newRow("u16be one byte left") << hex("01") << "u16be" << qint64(-1) << qint64(0);
        QTest::newRow("u24 short") << hex("01 02") << "u24le" << qint64(-1) << qint64(0);
        QTest::newRow("u32 short") << hex("01 02 03") << "u32le" << qint64(-1) << qint64(0);
        QTest::newRow("u32be short") << hex("01 02 03") << "u32be" << qint64(-1) << qint64(0);
        QTest::newRow("u8 empty") << Bytes{} << "u8" << qint64(-1) << qint64(0);
    }
    void cursorReads()
    {
        QFETCH(Bytes, bytes);
        QFETCH(QString, read);
        QFETCH(qint64, value);
        QFETCH(qint64, offsetAfter);
        ByteCursor c(bytes);
        // Results of each width fit into this one optional, and an absent result stays absent when
        // assigned.
        std::optional<std::uint32_t> got;
        if (read == "u8")
            got = c.readUInt8();
        else if (read == "u16le")
            got = c.readUInt16LE();
        else if (read == "u16be")
            got = c.readUInt16BE();
        else if (read == "u24le")
            got = c.readUInt24LE();
        else if (read == "u32le")
            got = c.readUInt32LE();
        else if (read == "u32be")
            got = c.readUInt32BE();
        QCOMPARE(got ? qint64(*got) : qint64(-1), value);
        QCOMPARE(c.offset, offsetAfter);
    }

    void cursorLastByte()
    {
        const Bytes b = fixtures::hex("AA BB CC");
        ByteCursor c(b, 2);
        // Two bytes do not fit at offset 2 of 3. The failed read uses up nothing, so the last byte
        // can still be read on its own.
        QVERIFY(!c.readUInt16LE());
        QCOMPARE(c.offset, 2);
        QCOMPARE(c.readUInt8(), std::optional<std::uint8_t>(0xCC));
        QCOMPARE(c.offset, 3);
    }

    void cursorSkipAndBytes()
    {
        const Bytes b(100, 7);
        ByteCursor c(b, 95);
        // Skipping past the end stops at the end, 100, instead of failing.
        c.skip(1000);
        QCOMPARE(c.offset, 100);
        QVERIFY(!c.readUInt8());
        QVERIFY(!c.readBytes(1));
        // Reading zero bytes succeeds even at the end and gives an empty buffer, which differs
        // from no result.
        QCOMPARE(c.readBytes(0), std::optional<Bytes>(Bytes{}));
        c.seek(10);
        QVERIFY(!c.readBytes(-1));
        QCOMPARE(c.offset, 10);
        QCOMPARE(c.readBytes(3), std::optional<Bytes>(Bytes{7, 7, 7}));
        QCOMPARE(c.offset, 13);
        // From offset 13 there are 87 bytes left, so 88 is one too many.
        QVERIFY(!c.readBytes(88));
        QCOMPARE(c.offset, 13);
        // Adding this to the offset 13 would overflow, so the distance has to be checked against
        // what is left before any addition.
        c.skip(std::numeric_limits<std::int64_t>::max());
        QCOMPARE(c.offset, 100);
        // An offset a reader set outside the buffer reads nothing.
        ByteCursor far(b, std::numeric_limits<std::int64_t>::max() - 1);
        QVERIFY(!far.readUInt32LE());
        ByteCursor negative(b, -1);
        QVERIFY(!negative.readUInt8());
    }
};

QTEST_APPLESS_MAIN(TestModel)
#include "tst_model.moc"
