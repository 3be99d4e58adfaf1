// Sends the share inbox to the adapter at argv[1] with the device store, like the program does
// after a start, and keeps running until it is killed. Prints "picking up" once the pickup has
// started. Used to end a program in the middle of a share batch.
#include "DeviceTestSupport.h"
#include "JobWorld.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    loomcast::LoomAPIClient client(QString::fromLocal8Bit(argv[2]));
    loomcast::DeviceEvents events;
    loomcast::test::JobWorld work;
    loomcast::DeviceStore store(&client, &events, work.services());
    const QString address = QString::fromLocal8Bit(argv[1]);
    loomcast::test::stateOf(store).setDevices(
        {loomcast::DiscoveredDevice{QStringLiteral("loomcast-a.local"), {address}, {}}});
    loomcast::test::stateOf(store).markScanned();
    store.checkShareInbox();
    QTextStream(stdout) << "picking up\n";
    return app.exec();
}
