// Runs one network scan with the device store and prints the accepted result: one line per
// adapter as "host|ipv4,...|ipv6,...", then the status line.
#include "JobWorld.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/EnglishPlurals.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"

#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    loomcast::EnglishPlurals::install(); // as the program does
    loomcast::LoomAPIClient client(QStringLiteral("macos-scan-probe"));
    loomcast::DeviceEvents events;
    loomcast::test::JobWorld work;
    loomcast::DeviceStore store(&client, &events, work.services());
    QObject::connect(&store, &loomcast::DeviceStore::isScanningChanged, &app, [&] {
        if (store.isScanning())
            return;
        // The result is complete once the store has finished handling it.
        QTimer::singleShot(0, &app, [&] {
            QTextStream out(stdout);
            for (const loomcast::DiscoveredDevice &d : store.devices())
                out << d.host << '|' << d.ipv4.join(',') << '|' << d.ipv6.join(',') << '\n';
            out << "status: " << store.statusMessage() << '\n';
            app.quit();
        });
    });
    QTimer::singleShot(20'000, &app, [&] { app.exit(1); });
    store.startScan(false);
    return app.exec();
}
