/*
 * Pins the exact strings and JSON used to talk to the helper, without starting a helper process.
 * Errors are turned into finish strings in one test and finish strings back into outcomes and user
 * messages in another, so the two tables together fix both directions of the format. Further tests
 * cover the JSON messages, the errno text, and the agreement between the polkit policy file, the
 * compiled-in action id and the install path. Qt Test calls a _data slot first and then runs the
 * slot of the same name once per row; the tests share no state, so their order does not matter.
 */
#include "HelperProtocol.h"

#include <QFile>
#include <QJsonDocument>
#include <QXmlStreamReader>
#include <QtTest>

using namespace loomcast;
using namespace loomcast::HelperProtocol;

class TestHelperProtocol : public QObject
{
    Q_OBJECT

private slots:
    void finishStringOfEachError_data();
    void finishStringOfEachError();
    void readFinishString_data();
    void readFinishString();
    void messageForEveryCode_data();
    void messageForEveryCode();
    void messagesRoundTrip();
    void flashRequestWithMistypedFields();
    void errnoDescriptionForms();
    void polkitPolicyNamesTheHelper();
    void polkitActionPerInstalledHelper_data();
    void polkitActionPerInstalledHelper();
};

void TestHelperProtocol::finishStringOfEachError_data()
{
    // Column names and types must match the QFETCH lines of the test exactly. The enum travels as
    // an int, which spares registering it as a metatype.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("cancelled") << int(HelperError::Kind::Cancelled) << 0 << QString() << QStringLiteral("cancelled");
    QTest::newRow("coded 21") << int(HelperError::Kind::Coded) << 21
                              << QStringLiteral("Failed to open target disk after 4 attempts: x")
                              << QStringLiteral("HELPERCODE:21|Failed to open target disk after 4 attempts: x");
    // The text goes out unescaped even when it holds the separator, so a reader has to split at
    // the first bar: 23, then "Write failed: a|b".
    QTest::newRow("coded text with bar") << int(HelperError::Kind::Coded) << 23 << QStringLiteral("Write failed: a|b")
                                         << QStringLiteral("HELPERCODE:23|Write failed: a|b");
    QTest::newRow("plain") << int(HelperError::Kind::Plain) << 0 << QStringLiteral("Could not start /usr/bin/umount: x")
                           << QStringLiteral("Could not start /usr/bin/umount: x");
}

void TestHelperProtocol::finishStringOfEachError()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    HelperError error;
    // Goes through the factory functions rather than setting fields, so the test also covers how
    // they fill the error. The code and text columns are unused for a cancelled error, and the
    // code column for a plain one.
    if (kind == int(HelperError::Kind::Cancelled))
        error = HelperError::cancelled();
    else if (kind == int(HelperError::Kind::Coded))
        error = HelperError::coded(code, text);
    else
        error = HelperError::plain(text);
    QCOMPARE(finishString(error), expected);
}

void TestHelperProtocol::readFinishString_data()
{
    QTest::addColumn<QString>("finish");
    QTest::addColumn<bool>("isNull");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("message");
    const int failed = int(FinishReading::Outcome::Failed);
    const QString generic = genericMessage();
    // The isNull flag stands for a missing finish string, which means success. A QString column
    // cannot hold std::nullopt, so the test builds it from this flag.
    QTest::newRow("null") << QString() << true << int(FinishReading::Outcome::Success) << QString();
    QTest::newRow("cancelled") << QStringLiteral("cancelled") << false << int(FinishReading::Outcome::Cancelled)
                               << QStringLiteral("Cancelled.");
    // Surrounding white space and letter case do not matter for the cancelled marker.
    QTest::newRow("CANCELLED spaced") << QStringLiteral("  CANCELLED \n") << false
                                      << int(FinishReading::Outcome::Cancelled) << QStringLiteral("Cancelled.");
    // The user message depends on the code alone; the technical text with its errno does not reach
    // the user.
    QTest::newRow("code 21")
        << QStringLiteral(
               "HELPERCODE:21|Failed to open target disk after 4 attempts: Device or resource busy (errno=16)")
        << false << failed << QStringLiteral("Could not access the SD card. Please re-insert it and try again.");
    QTest::newRow("code 21, bar in text")
        << QStringLiteral("HELPERCODE:21|a|b") << false << failed
        << QStringLiteral("Could not access the SD card. Please re-insert it and try again.");
    QTest::newRow("code 106") << QStringLiteral("HELPERCODE:106|Source file permissions too permissive") << false
                              << failed
                              << QStringLiteral("The image file could not be verified. Please download it again.");
    // From here on the prefix is present but the rest is malformed or unknown, and the reading
    // must still be a failure with the generic message, never a success.
    QTest::newRow("empty code") << QStringLiteral("HELPERCODE:|x") << false << failed << generic;
    // Codes 2 and 21 have messages of their own, so a parser that stopped at the letter, skipped
    // the space or did without the bar would return one of those instead of the generic text.
    QTest::newRow("code not decimal") << QStringLiteral("HELPERCODE:2a|x") << false << failed << generic;
    QTest::newRow("code with space") << QStringLiteral("HELPERCODE: 2|x") << false << failed << generic;
    QTest::newRow("no bar") << QStringLiteral("HELPERCODE:21") << false << failed << generic;
    // A well-formed code without a message of its own also ends in the generic text.
    QTest::newRow("code 999") << QStringLiteral("HELPERCODE:999|x") << false << failed << generic;
    QTest::newRow("plain text") << QStringLiteral("Could not start /usr/bin/umount") << false << failed << generic;
}

void TestHelperProtocol::readFinishString()
{
    QFETCH(QString, finish);
    QFETCH(bool, isNull);
    QFETCH(int, outcome);
    QFETCH(QString, message);
    const FinishReading reading =
        HelperProtocol::readFinishString(isNull ? std::nullopt : std::optional<QString>(finish));
    QCOMPARE(int(reading.outcome), outcome);
    QCOMPARE(reading.userMessage, message);
}

void TestHelperProtocol::messageForEveryCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Several codes share one sentence, for example 101 and 104 to 107 the unverified one. Naming
    // the shared texts keeps those rows from drifting apart.
    const QString unverified = QStringLiteral("The image file could not be verified. Please download it again.");
    const QString unopened = QStringLiteral("The image file could not be opened. Please download it again.");
    const QString fileSystem = QStringLiteral("A file system error occurred. Please try again.");
    QTest::newRow("2") << 2 << QStringLiteral("Invalid SD card selected. Please re-scan and try again.");
    QTest::newRow("3") << 3 << QStringLiteral("The image file appears to be corrupt. Please download it again.");
    QTest::newRow("10") << 10
                        << QStringLiteral(
                               "Could not unmount the SD card. Please close any apps using it and try again.");
    QTest::newRow("20") << 20 << unopened;
    QTest::newRow("21") << 21 << QStringLiteral("Could not access the SD card. Please re-insert it and try again.");
    QTest::newRow("22") << 22 << QStringLiteral("Reading the image file failed. Please download it again.");
    QTest::newRow("23") << 23
                        << QStringLiteral("Writing to the SD card failed. The card may be damaged or write-protected.");
    QTest::newRow("24") << 24 << QStringLiteral("Could not finalize the SD card. Please try again.");
    QTest::newRow("101") << 101 << unverified;
    QTest::newRow("102") << 102 << unopened;
    QTest::newRow("103") << 103 << fileSystem;
    QTest::newRow("104") << 104 << unverified;
    QTest::newRow("105") << 105 << unverified;
    QTest::newRow("106") << 106 << unverified;
    QTest::newRow("107") << 107 << unverified;
    QTest::newRow("110") << 110 << fileSystem;
    // Zero and negative numbers are no known codes; the lookup must give the fallback for them
    // too.
    QTest::newRow("0") << 0 << genericMessage();
    QTest::newRow("-1") << -1 << genericMessage();
}

void TestHelperProtocol::messageForEveryCode()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QCOMPARE(messageForHelperCode(code), message);
}

void TestHelperProtocol::messagesRoundTrip()
{
    // The size lies above the 32-bit range, so a narrowing conversion anywhere on the way would
    // change it. It is far below 2^53, so a JSON number held as a double still carries it exactly.
    const FlashRequest request{QStringLiteral("/home/u/x.img.gz"), QStringLiteral("/dev/sdb"), 8'000'000'123LL};
    const QByteArray line = encode(flashRequest(request));
    // An encoded message must not contain a raw line feed, so that it stays a single line.
    QVERIFY(!line.contains('\n'));
    const FlashRequest read = readFlashRequest(QJsonDocument::fromJson(line).object());
    QCOMPARE(read.source, request.source);
    QCOMPARE(read.target, request.target);
    QCOMPARE(read.expectedImageBytes, request.expectedImageBytes);

    // Compared byte for byte, which works because QJsonObject keeps its keys sorted: "error" comes
    // before "method". Success is sent as an explicit null, not by leaving the key out.
    QCOMPARE(encode(finishMessage(std::nullopt)), QByteArray(R"({"error":null,"method":"flashDidFinishWithError"})"));
    // The version is spelled out here, so a change of the helper's version has to be made in this
    // line as well.
    QCOMPARE(encode(versionReply()), QByteArray(R"({"method":"version","version":"0.6.2"})"));
    const QJsonObject progress =
        QJsonDocument::fromJson(encode(progressMessage(0.5, QStringLiteral("Flashing… 50%")))).object();
    // One half has an exact binary form. The message holds a non-ASCII ellipsis, so the next check
    // also covers the UTF-8 path through the encoder.
    QCOMPARE(progress.value(QStringLiteral("fraction")).toDouble(), 0.5);
    QCOMPARE(progress.value(QStringLiteral("message")).toString(), QStringLiteral("Flashing… 50%"));
}

void TestHelperProtocol::flashRequestWithMistypedFields()
{
    // Each field has the wrong JSON type: a number, a null and a string. Reading must fall back to
    // empty strings and zero rather than convert, so the string "100" gives 0 and not 100.
    const QJsonObject message =
        QJsonDocument::fromJson(R"({"method":"flashGz","source":5,"target":null,"expectedImageBytes":"100"})").object();
    const FlashRequest request = readFlashRequest(message);
    QVERIFY(request.source.isEmpty());
    QVERIFY(request.target.isEmpty());
    QCOMPARE(request.expectedImageBytes, 0);
}

void TestHelperProtocol::errnoDescriptionForms()
{
    // The full text comes from the system's error table and is compared for one errno only; for
    // EBUSY just the appended number is checked.
    QCOMPARE(errnoDescription(ENOENT), QStringLiteral("No such file or directory (errno=2)"));
    QVERIFY(errnoDescription(EBUSY).endsWith(QLatin1String(" (errno=16)")));
}

void TestHelperProtocol::polkitPolicyNamesTheHelper()
{
    // The macro comes from the build and must expand to a string literal, because QStringLiteral
    // accepts nothing else.
    QFile policy(QStringLiteral(LOOMCAST_HELPER_POLICY_FILE));
    QVERIFY(policy.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&policy);
    QStringList actions;
    QString execPath;
    QString allowActive;
    // Scans start tags at any depth, ignoring which action they belong to. A later allow_active or
    // exec.path would overwrite an earlier one, which is harmless only as long as the file holds a
    // single action, as the list comparison below demands.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("action"))
            actions.append(xml.attributes().value(QStringLiteral("id")).toString());
        else if (xml.name() == QLatin1String("allow_active"))
            allowActive = xml.readElementText();
        else if (xml.name() == QLatin1String("annotate") &&
                 xml.attributes().value(QStringLiteral("key")) == QLatin1String("org.freedesktop.policykit.exec.path"))
            execPath = xml.readElementText();
    }
    // atEnd() also becomes true on a parse error, so without this check a truncated file could
    // pass for a complete one.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(actions, QStringList{QString::fromLatin1(kPolkitActionId)});
    // polkit picks the action for pkexec by this path, so it must equal the installed path
    // exactly.
    QCOMPARE(execPath, QString::fromLatin1(kInstalledPath));
    QVERIFY(execPath.endsWith(QLatin1String("/loomcast/loomcast-helper")));
    // An active local session needs administrator authentication, which polkit then remembers for
    // a short while.
    QCOMPARE(allowActive, QStringLiteral("auth_admin_keep"));
    // The build's policy file is named after its action, as the install rules compute it.
    QCOMPARE(QFileInfo(policy.fileName()).fileName(), QString::fromLatin1(kPolkitActionId) + QStringLiteral(".policy"));
    QCOMPARE(polkitActionFor(QString::fromLatin1(kInstalledPath)), QString::fromLatin1(kPolkitActionId));
}

// One action per installed helper: the default prefix's keeps the plain name, every other helper
// path has one of its own (lower-case letters, digits and dots, as polkit takes action ids).
void TestHelperProtocol::polkitActionPerInstalledHelper_data()
{
    QTest::addColumn<QStringList>("helpers");
    // The last path differs from the second in letter case alone, so an id made by merely
    // lower-casing the path would collide.
    QTest::newRow("prefixes") << QStringList{
        "/usr/libexec/loomcast/loomcast-helper", "/opt/x/libexec/loomcast/loomcast-helper",
        "/opt/x/y/libexec/loomcast/loomcast-helper", "/opt/X/libexec/loomcast/loomcast-helper"};
}

void TestHelperProtocol::polkitActionPerInstalledHelper()
{
    QFETCH(QStringList, helpers);
    const QString plain = QStringLiteral("com.loomcast.macos.loomcasthelper");
    QCOMPARE(polkitActionFor(QStringLiteral("/usr/local/libexec/loomcast/loomcast-helper")), plain);
    // Starts with the plain name, so the final count also proves that no other path maps onto it:
    // four distinct helpers plus this one give five.
    QSet<QString> actions{plain};
    for (const QString &helper : helpers) {
        const QString action = polkitActionFor(helper);
        // The anchors make this a check of the whole id: the plain name, a dot, the letter p and
        // exactly twelve lower-case hex digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^com\\.loomcast\\.macos\\.loomcasthelper\\.p[0-9a-f]{12}$"))
                     .match(action)
                     .hasMatch(),
                 qPrintable(action));
        // A second call must give the same id, since a name that varied between calls could not
        // match an installed policy.
        QCOMPARE(polkitActionFor(helper), action);
        actions.insert(action);
    }
    QCOMPARE(actions.size(), helpers.size() + 1);
}

// Runs with a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestHelperProtocol)
#include "tst_helper_protocol.moc"
