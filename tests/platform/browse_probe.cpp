// Browses the adapter service types for a few seconds with the program's DNS-SD browser and
// prints every resolved service as "name|type|host|address".
#include "platform/ServiceBrowser.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 4;
    auto browser = loomcast::ServiceBrowser::create();
    QObject::connect(browser.get(), &loomcast::ServiceBrowser::serviceResolved, [](const loomcast::ResolvedService &s) {
        QTextStream(stdout) << s.name << '|' << s.type << '|' << s.hostName << '|' << s.address.toString() << '\n'
                            << Qt::flush;
    });
    browser->start({QStringLiteral("_workstation._tcp."), QStringLiteral("_ssh._tcp.")}, QStringLiteral("local."));
    QTimer::singleShot(seconds * 1000, &app, [&] {
        browser->stop();
        app.quit();
    });
    return app.exec();
}
