// Prints the client identity this computer sends to adapters (made and stored on first use).
#include "adapter_api/ClientIdentity.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream(stdout) << loomcast::loadOrCreateClientID() << '\n';
    return 0;
}
