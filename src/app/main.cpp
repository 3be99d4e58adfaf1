#include "MainWindow.h"

#include "adapter_api/ClientIdentity.h"
#include "adapter_api/LoomAPIClient.h"
#include "devices/DeviceEvents.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loomcast"));
    QApplication::setApplicationVersion(QStringLiteral(LOOMCAST_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("loomcast"));

    // The client identity is read once, here, before anything can talk to an adapter: asking the
    // Secret Service may wait up to 10 s, which must not happen inside a running operation.
    loomcast::LoomAPIClient client(loomcast::loadOrCreateClientID());
    loomcast::LoomAPIClient::setShared(&client);
    loomcast::DeviceEvents events;
    loomcast::DeviceEvents::setShared(&events);

    loomcast::MainWindow window;
    window.show();
    const int status = app.exec();
    loomcast::DeviceEvents::setShared(nullptr);
    loomcast::LoomAPIClient::setShared(nullptr);
    return status;
}
