/*
 * Checks the text rules behind device hosts, file names, device names, extensions, time-outs and
 * counted phrases. In most cases a slot ending in _data fills a table, and Qt Test runs the slot
 * of the same base name once for each row, which fetches the columns by name. The rows are the
 * specification: input beside the exact text expected. The slots share no members, but the plural
 * test changes the process-wide default locale and installs a translator in the application
 * object, so it puts the locale back itself.
 */
#include "adapter_api/LoomAPIClientError.h"
#include "common/EnglishPlurals.h"
#include "devices/DeviceText.h"
#include "devices/DiscoveredDevice.h"

#include <QtTest>

using namespace loomcast;

// Qt Test keeps each table cell in a QVariant, so Error must be a known meta type before a column
// can hold it, as the time-out table does.
Q_DECLARE_METATYPE(loomcast::Error)

class TestText : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives the input, the normal form, which keeps the writer's capitals, and the key,
    // which is that same form in lower case. Two spellings of one host thus differ in the normal
    // form but share a key.
    void normalizeHost_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("key");
        // The outer blanks have to go before the trailing dot can be seen at the end. The suffix
        // is then found in place, so .local is not added twice.
        QTest::newRow("blanks and trailing dot") << " Loomcast-1A2B.local. "
                                                 << "Loomcast-1A2B.local"
                                                 << "loomcast-1a2b.local";
        QTest::newRow("bare name") << "loomcast-1a2b"
                                   << "loomcast-1a2b.local"
                                   << "loomcast-1a2b.local";
        QTest::newRow("capitals, no suffix") << "Loomcast-1A2B"
                                             << "Loomcast-1A2B.local"
                                             << "loomcast-1a2b.local";
        QTest::newRow("trailing dot") << "loomcast-1a2b.local."
                                      << "loomcast-1a2b.local"
                                      << "loomcast-1a2b.local";
        // A dotted IPv4 address is recognised and gets no .local suffix.
        QTest::newRow("ipv4 unchanged") << "192.168.1.20"
                                        << "192.168.1.20"
                                        << "192.168.1.20";
        // Empty input is not refused: the suffix is added to nothing, so callers get ".local" and
        // not an empty string.
        QTest::newRow("empty") << ""
                               << ".local"
                               << ".local";
        QTest::newRow("three dots") << "..."
                                    << ".local"
                                    << ".local";
        QTest::newRow("newlines and tabs") << "\n\tShop-Pi\r\n"
                                           << "Shop-Pi.local"
                                           << "shop-pi.local";
        // This fixes the order of steps. The text has no outer blanks, so the first trim changes
        // nothing; then the dots at both ends go and leave " a ", whose blanks are not trimmed a
        // second time.
        QTest::newRow("dots then blanks stay") << ". a ."
                                               << " a .local"
                                               << " a .local";
        // Normalising knows IPv4 only, so an IPv6 literal is handled as a name here. The
        // requestHost rows below expect the same literal back without a suffix.
        QTest::newRow("ipv6 literal as a name") << "::1"
                                                << "::1.local"
                                                << "::1.local";
    }

    void requestHost_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("host");
        QTest::newRow("name") << "loomcast-1a2b"
                              << "loomcast-1a2b.local";
        // The blanks and the dot are cleaned off first, and what remains is recognised as an
        // address.
        QTest::newRow("ipv4") << " 192.168.1.20. "
                              << "192.168.1.20";
        QTest::newRow("ipv6 literal called as it is") << " ::1 "
                                                      << "::1";
        QTest::newRow("ipv6 link-local") << "fe80::1"
                                         << "fe80::1";
        // A colon alone does not make an IPv6 address. Text that does not parse as one still gets
        // the suffix.
        QTest::newRow("not an address") << "a:b"
                                        << "a:b.local";
    }

    void requestHost()
    {
        QFETCH(QString, input);
        QFETCH(QString, host);
        // The namespace is needed because the slot has the same name: an unqualified call would
        // find the member, which takes no arguments. The same holds for the other slots named
        // after the function they test.
        QCOMPARE(loomcast::requestHost(input), host);
    }

    void normalizeHost()
    {
        QFETCH(QString, input);
        QFETCH(QString, normal);
        QFETCH(QString, key);
        QCOMPARE(loomcast::normalizeHost(input), normal);
        QCOMPARE(hostKey(input), key);
    }

    // A taken name gets a number, starting at 2, before its last extension. Names are compared
    // without regard to case, while the result keeps the capitals of the name asked for.
    void uniqueFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("case-insensitive clash") << "Design.PES" << QStringList{"design.pes"} << "Design (2).PES";
        // "a.pes" is taken, and "a (2).pes" clashes with "A (2).PES" once case is ignored, so the
        // counter goes on to 3.
        QTest::newRow("counter skips taken") << "a.pes" << QStringList{"a.pes", "A (2).PES"} << "a (3).pes";
        QTest::newRow("no extension") << "README" << QStringList{"readme"} << "README (2)";
        // Whole names are compared, extension included, so the same stem with another extension is
        // free.
        QTest::newRow("free name unchanged") << "rose.vp4" << QStringList{"rose.pes"} << "rose.vp4";
        QTest::newRow("empty list") << "x.dst" << QStringList{} << "x.dst";
        QTest::newRow("last extension only")
            << "archive.tar.gz" << QStringList{"archive.tar.gz"} << "archive.tar (2).gz";
        // A dot in first place starts the stem, so the number goes at the end and not before
        // "hidden".
        QTest::newRow("leading dot is no extension") << ".hidden" << QStringList{".hidden"} << ".hidden (2)";
        QTest::newRow("many taken") << "b.jef" << QStringList{"b.jef", "b (2).jef", "b (3).jef", "B (4).JEF"}
                                    << "b (5).jef";
    }

    void uniqueFileName()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QCOMPARE(loomcast::uniqueFileName(name, existing), expected);
    }

    // The Unicode categories Cc and Cf both count as control characters. Format characters such as
    // the zero width joiner are invisible, yet they are caught as the bell is; combining marks are
    // not.
    void controlCharacters_data()
    {
        QTest::addColumn<QString>("character");
        QTest::addColumn<bool>("control");
        QTest::newRow("letter") << "a" << false;
        QTest::newRow("space") << " " << false;
        QTest::newRow("bell (Cc)") << "\u0007" << true;
        QTest::newRow("delete (Cc)") << "\u007f" << true;
        QTest::newRow("zero width joiner (Cf)") << "\u200d" << true;
        QTest::newRow("e with combining accent") << "e\u0301" << false;
        // This code point lies outside the basic plane, so a QString holds it as two surrogates.
        // Neither half may be taken for a control character.
        QTest::newRow("emoji (surrogate pair)") << QString::fromUcs4(U"\U0001F9F5") << false;
    }

    void controlCharacters()
    {
        QFETCH(QString, character);
        QFETCH(bool, control);
        QCOMPARE(containsControlCharacter(character), control);
    }

    void sanitizeDeviceName_data()
    {
        // A table cell cannot tell a missing name from an empty one, so this flag decides whether
        // the test passes the text or no value at all.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("clean");
        QTest::newRow("no name") << false << ""
                                 << "";
        QTest::newRow("only spaces") << true << "   "
                                     << "";
        QTest::newRow("only angle brackets") << true << "<<>>"
                                             << "";
        QTest::newRow("only control characters") << true << "\u0007\u0001"
                                                 << "";
        // The bell is removed and not replaced by a blank: "Shop", bell, " Pi" becomes "Shop Pi"
        // with the one blank that was there.
        QTest::newRow("brackets, blanks and a bell") << true << "  <Shop\u0007 Pi>  "
                                                     << "Shop Pi";
        QTest::newRow("inner spaces stay") << true << "Sewing  Room"
                                           << "Sewing  Room";
        // Taking out the brackets leaves " Studio ", so the trim must come after the removal.
        QTest::newRow("blank left after removal is trimmed") << true << "< Studio >"
                                                             << "Studio";
        QTest::newRow("umlaut kept") << true << "Nähzimmer"
                                     << "Nähzimmer";
    }

    void sanitizeDeviceName()
    {
        QFETCH(bool, present);
        QFETCH(QString, name);
        QFETCH(QString, clean);
        QCOMPARE(loomcast::sanitizeDeviceName(present ? std::optional(name) : std::nullopt), clean);
    }

    void normalizeExtensions()
    {
        const QStringList out = loomcast::normalizeExtensions(
            {QStringLiteral(" .PES "), QStringLiteral("dst."), QStringLiteral("\tVp4\n")});
        // Comparing as sets leaves the order of the result open. The extra parentheses keep the
        // commas inside the braces from splitting the macro's arguments.
        QCOMPARE(QSet<QString>(out.begin(), out.end()), (QSet<QString>{"pes", "dst", "vp4"}));
        // A set would hide a repeated extension, so the length of the list is checked as well.
        QCOMPARE(out.size(), 3);
    }

    void timeoutRule_data()
    {
        QTest::addColumn<Error>("error");
        QTest::addColumn<bool>("timeout");
        QTest::newRow("time-out") << LoomAPIClientError::timedOut() << true;
        QTest::newRow("plain timed-out error") << Error::timedOut() << true;
        QTest::newRow("refused connection") << LoomAPIClientError::network("Connection refused") << false;
        QTest::newRow("cancelled") << LoomAPIClientError::cancelled() << false;
        // Status 504 means a gateway timed out, but a reply did arrive, so it does not count as a
        // time-out of the request.
        QTest::newRow("HTTP status") << LoomAPIClientError::httpError(504, "HTTP 504") << false;
        QTest::newRow("unreadable reply") << LoomAPIClientError::decodingFailed() << false;
        QTest::newRow("invalid address") << LoomAPIClientError::invalidBaseURL() << false;
    }

    void timeoutRule()
    {
        QFETCH(Error, error);
        QFETCH(bool, timeout);
        QCOMPARE(isTimeoutError(error), timeout);
    }

    // The id is the lower-case host key. The endpoint is the first IPv4 address, or the normalised
    // host with its capitals when there is none.
    void discoveredDevice_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QStringList>("ipv4");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("first IPv4") << "Loomcast-1A2B.local" << QStringList{"192.168.1.20", "192.168.1.3"}
                                    << "loomcast-1a2b.local"
                                    << "192.168.1.20";
        QTest::newRow("no IPv4") << "Loomcast-1A2B" << QStringList{} << "loomcast-1a2b.local"
                                 << "Loomcast-1A2B.local";
        QTest::newRow("empty first IPv4") << "shop-pi." << QStringList{"", "10.0.0.7"} << "shop-pi.local"
                                          << "shop-pi.local";
    }

    void discoveredDevice()
    {
        QFETCH(QString, host);
        QFETCH(QStringList, ipv4);
        QFETCH(QString, id);
        QFETCH(QString, endpoint);
        // An IPv6 address is given in each row to show that it never becomes the endpoint, not
        // even when the IPv4 list is empty.
        const DiscoveredDevice d{host, ipv4, {QStringLiteral("fe80::1")}};
        QCOMPARE(d.id(), id);
        QCOMPARE(d.endpoint(), endpoint);
    }

    // The id depends on the host alone, without regard to case, while equality also compares the
    // addresses. Devices a and b are the same device at a new address: same id, different values.
    void identityIsNotEquality()
    {
        const DiscoveredDevice a{QStringLiteral("loomcast-1a2b.local"), {QStringLiteral("192.168.1.20")}, {}};
        const DiscoveredDevice b{QStringLiteral("loomcast-1a2b.local"), {QStringLiteral("192.168.1.21")}, {}};
        const DiscoveredDevice c{QStringLiteral("Loomcast-1A2B.local"), {QStringLiteral("192.168.1.20")}, {}};
        QCOMPARE(a.id(), b.id());
        QVERIFY(a != b);
        QCOMPARE(a.id(), c.id());
        QVERIFY(a != c); // hosts compare case-sensitively
        QCOMPARE(a, (DiscoveredDevice{a.host, a.ipv4, {}}));
        // Equal values must hash alike, or a QHash or QSet would store the same device twice.
        QCOMPARE(qHash(a), qHash(DiscoveredDevice{a.host, a.ipv4, {}}));
    }

    // The count texts read as English, in the singular for exactly one, whatever the locale the
    // program runs under (there are no other translations); other texts are left alone.
    void englishPlurals_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("text");
        const QByteArray store = "loomcast::DeviceStore";
        const QByteArray found = "%n devices found";
        for (const char *locale : {"C", "en_US", "de_DE", "fr_FR"}) {
            const QString l = QString::fromLatin1(locale);
            QTest::addRow("%s, one", locale) << l << store << found << 1 << "1 device found";
            QTest::addRow("%s, two", locale) << l << store << found << 2 << "2 devices found";
            // French grammar counts zero as singular, so under fr_FR this row would show a plural
            // rule taken from the locale.
            QTest::addRow("%s, none", locale) << l << store << found << 0 << "0 devices found";
            // Only exactly one is singular. Some languages use the singular form for 21 too, which
            // must not happen here.
            QTest::addRow("%s, twenty-one", locale) << l << store << found << 21 << "21 devices found";
        }
        // The context is part of the match. Under another one the number is still filled in, but
        // the plural wording stays even for 1.
        QTest::newRow("same text elsewhere") << "C" << QByteArray("Other") << found << 1 << "1 devices found";
        // Only %n is replaced by the translation call; %1 stays for the caller to fill in later.
        QTest::newRow("other text") << "C" << QByteArray("FileBrowserView") << QByteArray("Failed: %1 and %n more") << 1
                                    << "Failed: %1 and 1 more";
    }

    void englishPlurals()
    {
        QFETCH(QString, locale);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, source);
        QFETCH(int, n);
        QFETCH(QString, text);
        EnglishPlurals::install();
        EnglishPlurals::install(); // once only
        // A default-constructed QLocale is a copy of the current default, kept here so that it can
        // be put back.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const QString got = QCoreApplication::translate(context.constData(), source.constData(), nullptr, n);
        // The locale is restored before the comparison, because a failing QCOMPARE returns at once
        // and would leave the changed locale to the rows that follow.
        QLocale::setDefault(before);
        QCOMPARE(got, text);
        // The translator is a child of the application object, so counting children shows that the
        // second install added nothing.
        QCOMPARE(QCoreApplication::instance()->findChildren<EnglishPlurals *>().size(), 1);
    }
};

// This main creates a QCoreApplication, which the plural test needs as the translator's parent.
QTEST_GUILESS_MAIN(TestText)
#include "tst_text.moc"
