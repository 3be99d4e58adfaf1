// Text from outside as a log line carries it: one line, of bounded length, every control,
// bidirectional and invisible format character written as a visible mark.
#include "common/VisibleName.h"

#include <QTest>

using namespace loomcast;

// Runs loggedText() on short strings paired with their exact log form, then on one very long
// string where only the properties of the result are checked. The table pins down which characters
// become ⟨U+XXXX⟩ marks and where a long text is cut.
class TestLoggedText : public QObject
{
    Q_OBJECT

private slots:
    void loggedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::newRow("plain") << QStringLiteral("rose.pes") << QStringLiteral("rose.pes");
        QTest::newRow("escape sequence and newline")
            << QStringLiteral("\x1b[31mred\nrose.pes") << QStringLiteral("⟨U+001B⟩[31mred⟨U+000A⟩rose.pes");
        QTest::newRow("carriage return and tab") << QStringLiteral("a\rb\tc") << QStringLiteral("a⟨U+000D⟩b⟨U+0009⟩c");
        QTest::newRow("right-to-left override, not isolated")
            << QStringLiteral("rtl\u202Egnp.pes") << QStringLiteral("rtl⟨U+202E⟩gnp.pes");
        QTest::newRow("right-to-left letters as they are") << QStringLiteral("وردة.pes") << QStringLiteral("وردة.pes");
        QTest::newRow("zero-width joiner and line separator")
            << QStringLiteral("a\u200D\u2028b") << QStringLiteral("a⟨U+200D⟩⟨U+2028⟩b");
        // The opening bracket is itself written as a mark, so a text that already looks like a
        // mark cannot pass for one; the closing bracket stays.
        QTest::newRow("a mark's own bracket") << QStringLiteral("⟨U+0041⟩") << QStringLiteral("⟨U+27E8⟩U+0041⟩");
        // 99 + 1 + 100 gives 200 characters: the ellipsis takes the place of the last a and the m.
        QTest::newRow("201 characters, cut in the middle")
            << QString(100, u'a') + u'm' + QString(100, u'z') << QString(99, u'a') + u'…' + QString(100, u'z');
    }
    void loggedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        // The namespace is needed: inside this class the bare name finds the test slot, which
        // hides the free function.
        QCOMPARE(loomcast::loggedText(text), logged);
    }

    // A name of a million characters full of escapes: a short line, its start and end kept.
    void longTextIsBounded()
    {
        QString text = QStringLiteral("start");
        for (int i = 0; i < 100'000; ++i)
            text += QStringLiteral("\x1b[2J\n");
        text += QStringLiteral("end.pes");
        const QString logged = loomcast::loggedText(text);
        // One character such as U+001B grows into a mark of eight, so the bound allows several
        // times the limit.
        QVERIFY2(logged.size() <= 10 * maxLoggedTextLength, qPrintable(QString::number(logged.size())));
        QVERIFY(logged.startsWith(QStringLiteral("start⟨U+001B⟩[2J⟨U+000A⟩")));
        QVERIFY(logged.endsWith(QStringLiteral("⟨U+000A⟩end.pes")));
        // A newline is a control character too, so this also checks that no line feed is left.
        for (const QChar c : logged)
            QVERIFY(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format);
    }
};

QTEST_APPLESS_MAIN(TestLoggedText)
#include "tst_logged_text.moc"
