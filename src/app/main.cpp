#include "MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loomcast"));
    QApplication::setApplicationVersion(QStringLiteral(LOOMCAST_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("loomcast"));

    loomcast::MainWindow window;
    window.show();
    return app.exec();
}
