/*
 * Pins down the exact text that the formatters produce for sizes, ages, dates and numbers, and
 * which timestamps the parser accepts. Nearly all tests are tables of input and expected output,
 * with the edge cases of rounding and unit choice as rows of their own. Locales and the current
 * time are passed in explicitly where the result depends on them, so the outcome does not change
 * with the machine. The one test that alters the global default locale puts it back before it
 * checks anything.
 */
#include "ui_kit/Formatters.h"

#include <QTest>

using namespace loomcast;

class TestFormatters : public QObject
{
    Q_OBJECT
private slots:
    void byteCount_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<unsigned>("units");
        QTest::addColumn<QString>("expected");
        // The table column is declared as unsigned, and Qt Test requires the streamed type to
        // match the column type exactly, hence the conversion from the enum.
        const unsigned all = Formatters::AllUnits;
        const unsigned kbToGb = Formatters::KBtoGB;
        QTest::newRow("zero") << qint64(0) << all << "Zero KB";
        QTest::newRow("zero KB-GB") << qint64(0) << kbToGb << "Zero KB";
        QTest::newRow("one byte") << qint64(1) << all << "1 byte";
        QTest::newRow("999 bytes") << qint64(999) << all << "999 bytes";
        // 120 bytes are 0.12 KB and would round to 0. With bytes not among the allowed units, a
        // file that is not empty still shows as 1 KB, so it can't be taken for an empty one.
        QTest::newRow("small file in KB") << qint64(120) << kbToGb << "1 KB";
        QTest::newRow("1 KB") << qint64(1000) << all << "1 KB";
        QTest::newRow("9 KB") << qint64(9000) << all << "9 KB";
        QTest::newRow("KB without decimals") << qint64(9499) << all << "9 KB";
        // 9500 / 1000 = 9.5 rounds up to 10, while 9499 in the row above stays at 9.
        QTest::newRow("KB half rounds up") << qint64(9500) << all << "10 KB";
        QTest::newRow("grouped KB is never shown") << qint64(999'499) << all << "999 KB";
        // The unit is settled after rounding: 999.999 KB would round to 1000 KB, so it moves up to
        // 1 MB. The row above rounds to 999 and stays in KB.
        QTest::newRow("rounds into MB") << qint64(999'999) << all << "1 MB";
        QTest::newRow("1 MB") << qint64(1'000'000) << all << "1 MB";
        QTest::newRow("1.5 MB") << qint64(1'500'000) << all << "1.5 MB";
        // MB keeps at most one decimal (12.345678 gives 12.3) and GB at most two (1.23456789 gives
        // 1.23). Trailing zeros are dropped, so 2.00 GB reads 2 GB.
        QTest::newRow("MB one decimal") << qint64(12'345'678) << all << "12.3 MB";
        QTest::newRow("2.25 GB") << qint64(2'250'000'000) << all << "2.25 GB";
        QTest::newRow("GB two decimals") << qint64(1'234'567'890) << all << "1.23 GB";
        QTest::newRow("2 GB no zeros") << qint64(2'000'000'000) << all << "2 GB";
        // With GB as the largest allowed unit the number keeps growing and gets group separators:
        // 1,500 GB here, against 1.5 TB for the same count when all units are allowed.
        QTest::newRow("GB cap groups") << qint64(1'500'000'000'000) << kbToGb << "1,500 GB";
        QTest::newRow("TB") << qint64(1'500'000'000'000) << all << "1.5 TB";
        QTest::newRow("KB only") << qint64(3'500'000) << unsigned(Formatters::KB) << "3,500 KB";
    }
    void byteCount()
    {
        QFETCH(qint64, bytes);
        QFETCH(unsigned, units);
        QFETCH(QString, expected);
        QCOMPARE(Formatters::byteCount(bytes, units, QLocale(QLocale::English, QLocale::UnitedStates)), expected);
    }

    void byteCountUsesLocale()
    {
        // The decimal separator comes from the locale passed in, a comma for German.
        QCOMPARE(Formatters::byteCount(1'500'000, Formatters::AllUnits, QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("1,5 MB"));
    }

    void relativeTime_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("now") << qint64(0) << "0 sec. ago";
        QTest::newRow("seconds") << qint64(42) << "42 sec. ago";
        QTest::newRow("2 min") << qint64(120) << "2 min. ago";
        // Ages are cut off, not rounded: 179 / 60 is 2.98 and shows as 2 minutes. Likewise 15 days
        // are 2.14 weeks and show as 2.
        QTest::newRow("minutes truncate") << qint64(179) << "2 min. ago";
        QTest::newRow("1 hr") << qint64(3600) << "1 hr. ago";
        QTest::newRow("1 day") << qint64(86400) << "1 day ago";
        QTest::newRow("3 days") << qint64(3 * 86400 + 5) << "3 days ago";
        QTest::newRow("2 wk") << qint64(15 * 86400) << "2 wk. ago";
        QTest::newRow("2 mo") << qint64(61 * 86400) << "2 mo. ago";
        QTest::newRow("1 yr") << qint64(400 * 86400) << "1 yr. ago";
        // A negative age puts the moment 300 seconds after now, which switches the wording from
        // "ago" to "in".
        QTest::newRow("future") << qint64(-300) << "in 5 min.";
    }
    void relativeTime()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // A fixed reference time keeps the rows independent of the clock; the moment under test is
        // derived from it by subtracting the age.
        const QDateTime now(QDate(2024, 5, 25), QTime(12, 0), Qt::UTC);
        QCOMPARE(Formatters::relativeTime(now.addSecs(-secondsAgo), now), expected);
    }

    void isoWriter()
    {
        const QDateTime berlin(QDate(2024, 5, 25), QTime(12, 30, 5, 999), Qt::OffsetFromUTC, 2 * 3600);
        // 12:30:05.999 at +02:00 becomes 10:30:05 in UTC. The milliseconds are cut off; rounding
        // would give 10:30:06.
        QCOMPARE(Formatters::isoUtc(berlin), QStringLiteral("2024-05-25T10:30:05Z"));
        // An invalid date gives an empty string, not an error.
        QCOMPARE(Formatters::isoUtc(QDateTime()), QString());
        QCOMPARE(Formatters::utcDay(berlin), QStringLiteral("2024-05-25"));
    }

    void isoParser_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: refused
        QTest::newRow("zulu") << "2024-05-25T10:30:05Z"
                              << "2024-05-25T10:30:05Z";
        QTest::newRow("offset") << "2024-05-25T12:30:05+02:00"
                                << "2024-05-25T10:30:05Z";
        // The offset is subtracted, so a negative one adds time: 23:00 plus 11:30 is 34:30, which
        // is 10:30 on the next day.
        QTest::newRow("negative offset") << "2024-05-24T23:00:00-11:30"
                                         << "2024-05-25T10:30:00Z";
        // Refused although it is valid ISO 8601. The parser accepts only the form with whole
        // seconds and an explicit zone, as the following rows spell out.
        QTest::newRow("fractional seconds") << "2024-05-25T10:30:05.123Z"
                                            << "";
        QTest::newRow("missing zone") << "2024-05-25T10:30:05"
                                      << "";
        QTest::newRow("space for T") << "2024-05-25 10:30:05Z"
                                     << "";
        QTest::newRow("no seconds") << "2024-05-25T10:30Z"
                                    << "";
        QTest::newRow("offset without colon") << "2024-05-25T10:30:05+0200"
                                              << "";
        QTest::newRow("bad month") << "2024-13-25T10:30:05Z"
                                   << "";
        // 2023 is not a leap year, so the date itself must be checked, not just the digit pattern.
        QTest::newRow("bad day") << "2023-02-29T10:30:05Z"
                                 << "";
        QTest::newRow("bad hour") << "2024-05-25T24:00:00Z"
                                  << "";
        QTest::newRow("bad offset") << "2024-05-25T10:30:05+24:00"
                                    << "";
        QTest::newRow("trailing text") << "2024-05-25T10:30:05Z "
                                       << "";
        QTest::newRow("lower case z") << "2024-05-25T10:30:05z"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void isoParser()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> parsed = Formatters::parseIsoStrict(text);
        if (utc.isEmpty()) {
            QVERIFY(!parsed);
        } else {
            QVERIFY(parsed);
            // The result is compared after being written back as UTC, so one expected text covers
            // inputs with different offsets.
            QCOMPARE(Formatters::isoUtc(*parsed), utc);
        }
    }

    void abbreviatedDate_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << "May 25, 2024";
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany) << "25. Mai 2024";
    }
    void abbreviatedDate()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(Formatters::abbreviatedDate(QDate(2024, 5, 25), locale), expected);
    }

    void numbers()
    {
        QCOMPARE(Formatters::grouped(12345, QLocale(QLocale::English, QLocale::UnitedStates)),
                 QStringLiteral("12,345"));
        QCOMPARE(Formatters::grouped(12345, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("12.345"));
        QLocale omitting(QLocale::English, QLocale::UnitedStates);
        // A locale can carry an option that suppresses group separators. grouped() must show them
        // regardless, so this result equals the plain en_US one.
        omitting.setNumberOptions(QLocale::OmitGroupSeparator);
        QCOMPARE(Formatters::grouped(12345, omitting), QStringLiteral("12,345"));
    }

    void fixedIgnoresLocale_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("expected");
        QTest::newRow("speed") << 23.456 << 1 << "23.5";
        QTest::newRow("size mm") << 126.44 << 1 << "126.4";
        QTest::newRow("whole mm") << 98.0 << 0 << "98";
        QTest::newRow("no grouping") << 1234567.0 << 0 << "1234567";
        // The half goes up: 0.05 with one decimal gives 0.1, not 0.0.
        QTest::newRow("MB progress") << 0.05 << 1 << "0.1";
    }
    void fixedIgnoresLocale()
    {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, expected);
        const QLocale saved;
        // German would write 23,5 and 1.234.567, so a formatter that used the default locale would
        // fail these rows.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = Formatters::fixed(value, decimals);
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave German as the default for the tests that follow.
        QLocale::setDefault(saved);
        QCOMPARE(text, expected);
    }

    void roundHalfAway_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("37.2") << 37.2 << qint64(37);
        QTest::newRow("89.6") << 89.6 << qint64(90);
        QTest::newRow("94.5") << 94.5 << qint64(95);
        QTest::newRow("0.5") << 0.5 << qint64(1);
        // Halves go away from zero: 2.5 gives 3, where rounding to even would give 2, and -2.5
        // gives -3.
        QTest::newRow("2.5 not even") << 2.5 << qint64(3);
        QTest::newRow("-0.5") << -0.5 << qint64(-1);
        QTest::newRow("-2.5") << -2.5 << qint64(-3);
        QTest::newRow("100") << 100.0 << qint64(100);
        // Although the result type is 64 bits wide, values are limited to the 32-bit range.
        // Converting 1e300 to an integer without a limit is undefined behaviour in C++.
        QTest::newRow("huge clamps") << 1e300 << qint64(std::numeric_limits<qint32>::max());
        QTest::newRow("tiny clamps") << -1e300 << qint64(std::numeric_limits<qint32>::min());
        // NaN compares false with every bound, so clamping alone would not catch it; the expected
        // answer is 0.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << qint64(0);
    }
    void roundHalfAway()
    {
        QFETCH(double, value);
        QFETCH(qint64, expected);
        QCOMPARE(Formatters::roundHalfAway(value), expected);
    }

    void roundHalfAwayRange()
    {
        // The optional bounds replace the 32-bit limits: 140.2 ends at 100, and -3 at 0.
        QCOMPARE(Formatters::roundHalfAway(140.2, 0, 100), qint64(100));
        QCOMPARE(Formatters::roundHalfAway(-3, 0, 100), qint64(0));
    }
};

// No widgets or fonts are involved, so a core application without a display is enough.
QTEST_GUILESS_MAIN(TestFormatters)
#include "tst_formatters.moc"
