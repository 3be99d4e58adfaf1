// A fake adapter to try the program against by hand:
//   fake-adapter [--address 127.0.0.2] [--file Folder/name.pes ...]
#include "FakeAdapter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

// Runs a fake adapter as a console program until its event loop ends. The address is checked, the
// storage filled and only then does the adapter listen, so the first client already finds the
// files named by --file. Each request the adapter reports is printed as one line, method and
// target. The exit status is 2 for a bad address or path, 1 when listening fails, and otherwise
// the event loop's own.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a fake adapter API on port 5303 of a loopback address."));
    parser.addHelpOption();
    QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Loopback address to listen on."),
                               QStringLiteral("address"), QStringLiteral("127.0.0.2"));
    parser.addOption(address);
    QCommandLineOption file(QStringLiteral("file"), QStringLiteral("A small file in the storage (folders made)."),
                            QStringLiteral("path"));
    parser.addOption(file);
    QCommandLineOption uploadDelay(QStringLiteral("upload-delay-ms"),
                                   QStringLiteral("Answer each upload this long after storing it (-1: never)."),
                                   QStringLiteral("ms"), QStringLiteral("0"));
    parser.addOption(uploadDelay);
    parser.process(app);

    // QHostAddress parses literal addresses and looks no names up: "localhost" gives a null
    // address and is refused like any other bad text.
    const QHostAddress where(parser.value(address));
    if (where.isNull() || !where.isLoopback()) {
        QTextStream(stderr) << "fake-adapter: " << parser.value(address) << " is not a loopback address\n";
        return 2;
    }
    loomcast::test::FakeAdapter adapter;
    // Text that is not a number becomes 0 here, the same as the default.
    adapter.uploadDelayMs = parser.value(uploadDelay).toInt();
    for (const QString &path : parser.values(file)) {
        if (!adapter.tree.addFile(path, QByteArrayLiteral("fake design"))) {
            QTextStream(stderr) << "fake-adapter: cannot add " << path << '\n';
            return 2;
        }
    }
    if (!adapter.listen(where)) {
        QTextStream(stderr) << "fake-adapter: cannot listen on " << where.toString() << ":5303\n";
        return 1;
    }
    QObject::connect(&adapter, &loomcast::test::FakeAdapter::requestReceived, [](const loomcast::test::FakeRequest &r) {
        // Flushed line by line so that requests show at once even when the output goes to a pipe.
        QTextStream(stdout) << r.method << ' ' << r.target << '\n' << Qt::flush;
    });
    QTextStream(stdout) << "fake adapter on http://" << where.toString() << ":5303\n" << Qt::flush;
    return app.exec();
}
