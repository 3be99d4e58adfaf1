// "loomcast.conf": text, country code, mount-point check, value check, marker and atomic write.
#include "FlashTestSupport.h"
#include "flashing/LoomcastConfigWriter.h"

#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;
namespace W = loomcast::LoomcastConfigWriter;

using OptString = std::optional<QString>;
// Lets an optional string serve as a column of test data. An empty optional stands for "no country
// given", which the rows keep apart from an empty string.
Q_DECLARE_METATYPE(OptString)

class TestConfigWriter : public QObject
{
    Q_OBJECT

private:
    // Replaced by init() before each test function and each data row, which deletes the previous
    // folder with its links and files. Rows therefore cannot affect one another.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_base;    // the canonical temporary folder, with a trailing slash
    QString m_root;    // stands in for /media/
    QString m_outside; // a folder next to it
    QString m_boot;    // a mounted boot partition below the root

    // Passed to the writer in place of its default roots, so that the tests can work in a
    // temporary folder. The path has no trailing slash; the refusal message is still expected to
    // show one.
    QStringList roots() const { return {m_root}; }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The validator returns resolved paths. If the temporary folder itself were reached
        // through a link, comparing with the unresolved path would fail.
        m_base = QFileInfo(m_dir->path()).canonicalFilePath() + QLatin1Char('/');
        // canonicalFilePath() gives an empty string when it cannot resolve the path. The base
        // would then be just "/", and the folders below would be made in the file system's root.
        QVERIFY(m_base.size() > 1);
        m_root = m_base + QStringLiteral("media");
        m_outside = m_base + QStringLiteral("elsewhere");
        m_boot = m_root + QStringLiteral("/user/BOOT");
        QVERIFY(QDir().mkpath(m_boot));
        QVERIFY(QDir().mkpath(m_outside));
        // A sibling whose path begins with the same text as the root. It must exist, so that the
        // "root's prefix" row is refused for its place and not because it is missing.
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("2/boot")));
    }

    void makeWiFiConfig_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<OptString>("country");
        QTest::addColumn<QString>("expected");

        // Builds the expected file from values that are already escaped. The three-argument arg()
        // fills all places in one pass, so a "%2" inside a value would not be replaced again.
        const auto conf = [](const char *ssid, const char *psk, const char *country) {
            return QStringLiteral("# LOOMCAST WIFI\nWIFI_SSID=\"%1\"\nWIFI_PSK=\"%2\"\nWIFI_COUNTRY=\"%3\"\n")
                .arg(QString::fromUtf8(ssid), QString::fromUtf8(psk), QString::fromUtf8(country));
        };
        QTest::newRow("plain") << "Home"
                               << "secret123" << OptString("de") << conf("Home", "secret123", "DE");
        QTest::newRow("double quote") << "My \"Net\""
                                      << "p\"w" << OptString("DE") << conf("My \\\"Net\\\"", "p\\\"w", "DE");
        // Shows that backslashes must be doubled before quotes are escaped. The name a\"b becomes
        // a, three backslashes, a quote, b. In the other order the backslash added for the quote
        // would be doubled too, giving four backslashes and a bare quote that ends the value
        // early.
        QTest::newRow("backslash then quote") << "a\\\"b"
                                              << "x\\y" << OptString("fr") << conf("a\\\\\\\"b", "x\\\\y", "FR");
        QTest::newRow("written as they are")
            << "Café = #1 $HOME 'x'"
            << "pa ss=#$'" << OptString("ch") << conf("Café = #1 $HOME 'x'", "pa ss=#$'", "CH");
        // An empty password still gets its WIFI_PSK line, so the file keeps its four lines.
        QTest::newRow("empty password") << "Net"
                                        << "" << OptString("at") << conf("Net", "", "AT");
        QTest::newRow("no country: locale") << "Net"
                                            << "pw" << OptString() << conf("Net", "pw", "NL");
        // A code that is not two letters is not shortened or reported; the locale's region takes
        // its place, just as when no code is given.
        QTest::newRow("bad country: locale") << "Net"
                                             << "pw" << OptString("NLD") << conf("Net", "pw", "NL");
    }

    void makeWiFiConfig()
    {
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QFETCH(OptString, country);
        QFETCH(QString, expected);
        // The locale is fixed, so the rows that fall back to it give NL on any machine.
        const QString text = W::makeWiFiConfig(ssid, password, country, QLocale(QLocale::Dutch, QLocale::Netherlands));
        QCOMPARE(text, expected);
        QCOMPARE(text.count(QLatin1Char('\n')), 4);
        QVERIFY(text.endsWith(QLatin1Char('\n')));
        QVERIFY(!text.contains(QLatin1Char('\r')));
    }

    void wifiCountryCode_data()
    {
        QTest::addColumn<OptString>("code");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("expected");
        const QLocale swiss(QLocale::German, QLocale::Switzerland);
        QTest::newRow("de") << OptString("de") << swiss << "DE";
        // "Letter" is meant in the Unicode sense: two Greek letters are accepted and put in upper
        // case, and the locale is not consulted.
        QTest::newRow("letters of another script") << OptString("ελ") << swiss << "ΕΛ";
        QTest::newRow("three letters") << OptString("deu") << swiss << "CH";
        QTest::newRow("1A") << OptString("1A") << swiss << "CH";
        QTest::newRow("empty") << OptString("") << swiss << "CH";
        QTest::newRow("none") << OptString() << swiss << "CH";
        QTest::newRow("locale without region") << OptString() << QLocale::c() << "US";
        // Latin America's region code is the number 419, which is no two-letter country, so the
        // last resort "US" applies as it does for the C locale.
        QTest::newRow("numeric region") << OptString() << QLocale(QLocale::Spanish, QLocale::LatinAmerica) << "US";
    }

    void wifiCountryCode()
    {
        QFETCH(OptString, code);
        QFETCH(QLocale, locale);
        QFETCH(QString, expected);
        QCOMPARE(W::wifiCountryCode(code, locale), expected);
    }

    void validateBootMountPoint_data()
    {
        QTest::addColumn<QString>("path"); // relative to the temporary folder
        QTest::addColumn<QString>("link"); // made first: link name -> target, both relative
        // The path expected back, relative as well; empty means that the mount point must be
        // refused.
        QTest::addColumn<QString>("resolved");

        QTest::newRow("partition below the root") << "media/user/BOOT"
                                                  << ""
                                                  << "media/user/BOOT";
        QTest::newRow("dot segments and trailing slash") << "media/user/./BOOT/../BOOT/"
                                                         << ""
                                                         << "media/user/BOOT";
        // An accepted link is returned as its target, so the caller goes on with the real folder
        // and not with the link's name.
        QTest::newRow("link inside the root") << "media/boot"
                                              << "media/boot>media/user/BOOT"
                                              << "media/user/BOOT";
        QTest::newRow("the root itself") << "media"
                                         << ""
                                         << "";
        QTest::newRow("root's prefix") << "media2/boot"
                                       << ""
                                       << "";
        QTest::newRow("outside") << "elsewhere"
                                 << ""
                                 << "";
        // As text this path lies below the root; only resolving the link shows that it ends in
        // "elsewhere". The next row does the same with dot-dot segments.
        QTest::newRow("link leading out") << "media/user/evil"
                                          << "media/user/evil>elsewhere"
                                          << "";
        QTest::newRow("dot-dot leading out") << "media/user/../../elsewhere"
                                             << ""
                                             << "";
        QTest::newRow("missing") << "media/user/gone"
                                 << ""
                                 << "";
    }

    void validateBootMountPoint()
    {
        QFETCH(QString, path);
        QFETCH(QString, link);
        QFETCH(QString, resolved);
        const QString &base = m_base;
        // The part after '>' is the target and the part before it the link's name, which is the
        // order QFile::link() takes them in. The link is made here and not in the data function,
        // because init() makes a new folder for each row.
        if (!link.isEmpty())
            QVERIFY(QFile::link(base + link.section('>', 1), base + link.section('>', 0, 0)));

        const auto r = W::validateBootMountPoint(base + path, roots());
        if (!resolved.isEmpty()) {
            QVERIFY2(r.has_value(), flashtest::errorText(r));
            QCOMPARE(*r, base + resolved);
        } else {
            QVERIFY(!r.has_value());
            QCOMPARE(r.error().code, 1);
            // The comparison stops after the base folder, which leaves open in what form the rest
            // of the path is reported.
            QVERIFY2(r.error().message.startsWith("Boot mount point must be under " + m_root + "/, got: " + base),
                     qPrintable(r.error().message));
        }
    }

    void validateBootMountPointDefaultRoots()
    {
        // The folder exists and was accepted with roots(), so here only the default roots can be
        // the reason for the refusal.
        const auto r = W::validateBootMountPoint(m_boot);
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().message, "Boot mount point must be under /media/ or /run/media/, got: " + m_boot);
        QCOMPARE(W::defaultMountRoots(), (QStringList{"/media/", "/run/media/"}));
    }

    void controlCharacters_data()
    {
        QTest::addColumn<QString>("ssid");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("refused");
        // Unchecked, the line feed would end the name's line and put a WIFI_COUNTRY line of the
        // caller's choosing into the file.
        QTest::newRow("line feed in name") << "Net\nWIFI_COUNTRY=\"XX\""
                                           << "pw" << true;
        QTest::newRow("carriage return in password") << "Net"
                                                     << "pw\r" << true;
        // Built from a QChar because a plain C string literal would end at the NUL and give an
        // empty name.
        QTest::newRow("NUL") << QString(QChar(0)) << "pw" << true;
        QTest::newRow("tab") << "Net"
                             << "a\tb" << true;
        QTest::newRow("U+001F") << "Net" << QString(QChar(0x1F)) << true;
        QTest::newRow("DEL") << "Net\x7F"
                             << "pw" << true;
        // The refused range is below U+0020 plus U+007F. U+0080 is a control character in Unicode
        // too, but it passes.
        QTest::newRow("space and U+0080 pass") << "My Net" << QString(QChar(0x80)) << false;
        QTest::newRow("non-ASCII passes") << "Café ☕"
                                          << "pässwörd" << false;
    }

    void controlCharacters()
    {
        QFETCH(QString, ssid);
        QFETCH(QString, password);
        QFETCH(bool, refused);
        QCOMPARE(!W::checkWiFiValues(ssid, password).has_value(), refused);

        // The writer makes the same check itself, so a caller that skips checkWiFiValues() still
        // cannot write such values. Code 2 tells this refusal from code 1, which stands for a bad
        // mount point.
        const auto written = W::writeWiFiConfig(m_boot, ssid, password, roots());
        QCOMPARE(!written.has_value(), refused);
        if (refused) {
            QCOMPARE(written.error().code, 2);
            QVERIFY(flashtest::entries(m_boot).isEmpty()); // nothing written
        }
    }

    void writeWiFiConfig()
    {
        const QString target = m_boot + "/loomcast.conf";
        // Longer than the new text and with six line feeds, so a tail left from the old file would
        // break the count of four below.
        QVERIFY(flashtest::writeFile(target, "old contents that are longer than the new ones\n\n\n\n\n\n"));
        const auto r = W::writeWiFiConfig(m_boot, "Home \"Net\"", "pw\\", roots());
        QVERIFY2(r.has_value(), flashtest::errorText(r));
        QCOMPARE(*r, target);
        const QString text = QString::fromUtf8(flashtest::readFile(target));
        // Stops at the opening quote of the country: no country is passed here, so its value
        // depends on the machine. The password ends in a backslash, which undoubled would escape
        // its closing quote.
        QVERIFY(
            text.startsWith("# LOOMCAST WIFI\nWIFI_SSID=\"Home \\\"Net\\\"\"\nWIFI_PSK=\"pw\\\\\"\nWIFI_COUNTRY=\""));
        QCOMPARE(text.count('\n'), 4);
        QCOMPARE(flashtest::entries(m_boot), QStringList{"loomcast.conf"}); // no temporary left
    }

    void writeWiFiConfigReplacesLink()
    {
        // A link named loomcast.conf on the card is replaced, never followed.
        const QString victim = m_outside + "/victim";
        QVERIFY(flashtest::writeFile(victim, "keep me"));
        QVERIFY(QFile::link(victim, m_boot + "/loomcast.conf"));
        QVERIFY(W::writeWiFiConfig(m_boot, "Net", "pw", roots()).has_value());
        // Had the link been followed, this file outside the card would now hold the Wi-Fi
        // settings.
        QCOMPARE(flashtest::readFile(victim), QByteArray("keep me"));
        QVERIFY(!QFileInfo(m_boot + "/loomcast.conf").isSymLink());
    }

    void writeWiFiConfigRefusesOutside()
    {
        // The link's name lies below the root but its target does not, so the writer must resolve
        // the folder before it creates anything there.
        QVERIFY(QFile::link(m_outside, m_root + "/user/card"));
        const auto r = W::writeWiFiConfig(m_root + "/user/card", "Net", "pw", roots());
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().code, 1);
        QVERIFY(flashtest::entries(m_outside).isEmpty());
    }

    void chooseBootVolume_data()
    {
        QTest::addColumn<QStringList>("mounts");
        QTest::addColumn<QStringList>("marked");
        // Empty means that no volume may be chosen.
        QTest::addColumn<QString>("chosen");
        // "a/boot" comes first and has the fitting name, yet the marker on "a/data" decides. The
        // name counts only when no mount is marked.
        QTest::newRow("marker wins over name") << QStringList{"a/boot", "a/data"} << QStringList{"a/data"} << "a/data";
        QTest::newRow("first marked") << QStringList{"a/x", "a/y"} << QStringList{"a/x", "a/y"} << "a/x";
        QTest::newRow("name in any case") << QStringList{"a/data", "a/BOOT"} << QStringList{} << "a/BOOT";
        QTest::newRow("none") << QStringList{"a/data", "a/root"} << QStringList{} << "";
        QTest::newRow("no mounts") << QStringList{} << QStringList{} << "";
    }

    void chooseBootVolume()
    {
        QFETCH(QStringList, mounts);
        QFETCH(QStringList, marked);
        QFETCH(QString, chosen);
        const QString base = m_outside + QLatin1Char('/');
        QStringList paths;
        for (const QString &m : mounts) {
            QVERIFY(QDir().mkpath(base + m));
            paths << base + m;
        }
        // The marker is written empty: its presence counts, not its contents.
        for (const QString &m : marked)
            QVERIFY(flashtest::writeFile(base + m + "/.hey-here-is-loomcast", {}));
        // Checks the unmarked folders as well, so a marker test that accepted everything would
        // fail here and not only through a wrong choice.
        for (const QString &m : mounts)
            QCOMPARE(W::hasBootMarker(base + m), marked.contains(m));
        const auto r = W::chooseBootVolume(paths);
        QCOMPARE(r.value_or(QString()), chosen.isEmpty() ? QString() : base + chosen);
    }
};

QTEST_GUILESS_MAIN(TestConfigWriter)
#include "tst_flashing_configwriter.moc"
