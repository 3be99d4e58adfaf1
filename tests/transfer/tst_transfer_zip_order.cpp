// The order of a ZIP listing is the collator's, whatever shortcut the sort takes: every row sorts
// names with ZIPEntryItem::sortForDisplay and with the collator's sort keys alone (numeric,
// case-insensitive, ties by the exact path) in the row's language, from several starting orders.

#include "transfer/ZIPEntryItem.h"

#include <QCollator>
#include <QLocale>
#include <QTest>

#include <algorithm>
#include <random>
#include <vector>

using namespace loomcast;

namespace {

// The order by the collator's keys alone: what the listing showed before it took any shortcut.
QStringList collatorOrder(QStringList names)
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English);
    QCollator collator(locale);
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(names.begin(), names.end(), [&](const QString &a, const QString &b) {
        const int order = collator.sortKey(a).compare(collator.sortKey(b));
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

QStringList sortedForDisplay(const QStringList &names, ZIPEntryItem::DisplaySort &outcome)
{
    QList<ZIPEntryItem> items;
    for (const QString &name : names)
        items.append(ZIPEntryItem{QUuid(), name.section(u'/', -1), name.section(u'/', 0, -2), name});
    outcome = ZIPEntryItem::sortForDisplay(items);
    QStringList out;
    for (const ZIPEntryItem &item : items)
        out << item.relativePath;
    return out;
}

// `count` names made of pieces chosen at random (fixed seed) from `pieces`.
QStringList randomNames(const QStringList &pieces, int count, unsigned seed)
{
    std::mt19937 random(seed);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        QString name;
        const int length = 1 + int(random() % 6);
        for (int k = 0; k < length; ++k)
            name += pieces[qsizetype(random() % std::uint32_t(pieces.size()))];
        if (!names.contains(name))
            names << name;
    }
    return names;
}

QStringList printableAscii()
{
    QStringList out;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        out << QString(QChar(c));
    return out;
}

// How the sort is expected to go.
enum class Path {
    Quick,       // no collator key, no second sort
    Keys,        // some names needed the collator's keys
    SortedAgain, // the quick order was not the collator's and the list was sorted again
    Any,         // whichever: the order is what counts
};

} // namespace

Q_DECLARE_METATYPE(Path)

class TestZipOrder : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }
    void matchesTheCollator_data();
    void matchesTheCollator();
};

void TestZipOrder::matchesTheCollator_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Path>("path");

    // Names split at " | ", which none of them holds.
    const QStringList awkwardAscii =
        QStringLiteral(
            "file2.pes | file10.pes | File1.pes | file01.pes | file1.pes | file001.pes | FILE1.PES | "
            "file 1.pes | file_1.pes | file-1.pes | file.1.pes | file1 | file1. | file | file10 | file2 | "
            "file.pes | File.pes | a/b.pes | a b/c.pes | a-b/c.pes | a_b/c.pes | A/b.pes | aB.pes | a.pes | "
            "a0.pes | a00.pes | a0b.pes | a00b.pes | 0.pes | 00.pes | 9.pes | 09.pes | 10.pes | 1.5.pes | "
            "1.10.pes | 1,5.pes | x (1).pes | x (10).pes | x (2).pes | x[1].pes | x{1}.pes | !x.pes | #x.pes | "
            "~x.pes | 'x.pes | \"x\".pes | @x.pes | x+y.pes | x=y.pes | x&y.pes | x%y.pes | x$y.pes | "
            "x^y.pes | x`y.pes | x|y.pes | x;y.pes | x:y.pes | x<y.pes | x>y.pes | x?y.pes | x*y.pes | "
            "x\\y.pes | ./a.pes | ../a.pes | /abs/a.pes |  lead.pes | trail .pes | two  spaces.pes | "
            "a1b2c3.pes | a1b2c10.pes | a1b10c3.pes | v.pes | w.pes | aa.pes | ab.pes | ch.pes | cz.pes | "
            "h.pes | i.pes | I.pes | y.pes | j.pes | z.pes | s.pes | t.pes | dz.pes | d.pes | e.pes | 1 | 9 | "
            "1a1 | 9a9a9a9 | 1 1 1 1 | 1.1.1.1 | 0a0a0")
            .split(QStringLiteral(" | "))
        << QString(64, u'7') + ".pes" << QString(63, u'7') + "8.pes" << QString(63, u'0') + "1.pes";
    // Numbers the collator cuts into parts, and numbers just short of that.
    const QStringList longNumbers{QString(70, u'7') + ".pes",        QString(70, u'7') + "8.pes",
                                  QString(65, u'0') + "1.pes",       "1" + QString(64, u'0') + ".pes",
                                  "1" + QString(300, u'0') + ".pes", QString(300, u'9') + ".pes",
                                  QString(64, u'7') + "6.pes"};
    const QStringList nonAscii{
        QStringLiteral("Rosé.pes"),    QStringLiteral("Rose.pes"),      QStringLiteral("rosé.pes"),
        QStringLiteral("Röse.pes"),    QStringLiteral("Rosf.pes"),      QStringLiteral("Straße.pes"),
        QStringLiteral("Strasse.pes"), QStringLiteral("Ærø.pes"),       QStringLiteral("Åse.pes"),
        QStringLiteral("Ölfleck.pes"), QStringLiteral("Zebra.pes"),     QStringLiteral("ıi.pes"),
        QStringLiteral("İi.pes"),      QStringLiteral("Ii.pes"),        QStringLiteral("šalle.pes"),
        QStringLiteral("Ѐлка.pes"),    QStringLiteral("елка 2.pes"),    QStringLiteral("елка 10.pes"),
        QStringLiteral("花 2.pes"),    QStringLiteral("花 10.pes"),     QStringLiteral("٣.pes"),
        QStringLiteral("file２.pes"),  QStringLiteral("tab\tname.pes"), QStringLiteral("e\u0301.pes"),
        QStringLiteral("é.pes")};
    const QStringList mixed = awkwardAscii + longNumbers + nonAscii;
    const QStringList asciiPieces =
        printableAscii() + QStringList{"0", "00", "1", "10", "2", "9", "99", "a", "A", "b", "B", "z", "Z", "."};
    const QStringList randomAscii = randomNames(asciiPieces, 3000, 7);
    const QStringList randomMixed = randomNames(
        asciiPieces + QStringList{"é", "E\u0301", "ß", "Å", "aa", "ch", "ı", "İ", "ü", "ø", "ж", "花", "\u00a0"}, 3000,
        11);

    QTest::newRow("C locale, awkward ASCII") << "C" << awkwardAscii << Path::Quick;
    QTest::newRow("English, awkward ASCII") << "en_US" << awkwardAscii << Path::Quick;
    QTest::newRow("English, random ASCII") << "en_US" << randomAscii << Path::Quick;
    QTest::newRow("English, mixed") << "en_US" << mixed << Path::Keys;
    QTest::newRow("English, random mixed") << "en_US" << randomMixed << Path::Keys;
    QTest::newRow("English, only non-ASCII") << "en_US" << nonAscii << Path::Keys;
    QTest::newRow("English, long numbers") << "en_US" << awkwardAscii + longNumbers << Path::Keys;
    // Danish sorts "aa" as "å", after "z": the quick order is caught and the list sorted again.
    QTest::newRow("Danish aa") << "da_DK" << QStringList{"aa.pes", "ab.pes", "z.pes", "Aa.pes"} << Path::SortedAgain;
    // Languages that order letters their own way or join two into one, and some that do not.
    for (const char *language :
         {"de_DE", "fr_FR", "es_ES", "nl_NL", "it_IT", "pt_BR", "ja_JP", "ru_RU", "pl_PL", "da_DK", "nb_NO", "sv_SE",
          "fi_FI", "cs_CZ", "sk_SK", "hu_HU", "hr_HR", "lt_LT", "et_EE", "tr_TR", "cy_GB", "sq_AL", "vi_VN", "zh_CN"}) {
        QTest::addRow("%s, awkward ASCII", language) << language << awkwardAscii << Path::Any;
        QTest::addRow("%s, random ASCII", language) << language << randomAscii << Path::Any;
        QTest::addRow("%s, random mixed", language) << language << randomMixed << Path::Any;
    }
}

void TestZipOrder::matchesTheCollator()
{
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    QFETCH(Path, path);
    QLocale::setDefault(QLocale(language));

    const QStringList expected = collatorOrder(names);
    // From the given order, its reverse, the expected order and two shuffles: the outcome never
    // depends on where the names start.
    QList<QStringList> starts{names, QStringList(names.rbegin(), names.rend()), expected};
    for (unsigned seed : {1u, 2u}) {
        QStringList shuffled = names;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
        starts << shuffled;
    }
    for (const QStringList &start : starts) {
        ZIPEntryItem::DisplaySort outcome;
        const QStringList sorted = sortedForDisplay(start, outcome);
        QCOMPARE(sorted, expected);
        switch (path) {
        case Path::Quick:
            QCOMPARE(outcome.keysMade, 0);
            QVERIFY(!outcome.redone);
            break;
        case Path::Keys:
            QVERIFY(outcome.keysMade > 0);
            QVERIFY(!outcome.redone);
            break;
        case Path::SortedAgain:
            QVERIFY(outcome.redone);
            break;
        case Path::Any:
            break;
        }
    }
}

QTEST_GUILESS_MAIN(TestZipOrder)
#include "tst_transfer_zip_order.moc"
