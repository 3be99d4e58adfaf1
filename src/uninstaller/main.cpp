#include "UninstallerView.h"
#include "ui_kit/AppIcon.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("loomcast-uninstall"));
    QApplication::setApplicationDisplayName(QObject::tr("Uninstall Loomcast"));
    QApplication::setWindowIcon(loomcast::AppIcon::application());
    loomcast::uninstaller::UninstallerView view(loomcast::uninstaller::UninstallerConfig::defaults());
    QObject::connect(&view, &loomcast::uninstaller::UninstallerView::quitRequested, &app, &QApplication::quit);
    view.show();
    return app.exec();
}
