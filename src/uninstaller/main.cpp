/*
 * Starts the uninstaller: reads the arguments, checks the display, sets up the application and
 * shows the window until it asks to quit. Arguments and display come first because either can end
 * the program before Qt is started.
 */
#include "UninstallerView.h"
#include "common/DisplayCheck.h"
#include "common/SettingsLocation.h"
#include "ui_kit/AppIcon.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] = "Usage: loomcast-uninstall\n"
                          "Removes Loomcast from this computer: its programs, desktop entries and helper, its data,\n"
                          "caches and settings (the client identity stays). It opens a window that lists what it\n"
                          "found and removes it when you click Uninstall; files only the administrator may remove are\n"
                          "removed in one step that asks for the administrator's password.\n"
                          "\n"
                          "  -h, --help  show this help and exit\n";

} // namespace

int main(int argc, char **argv)
{
    // The first argument decides, as both ways through the body return: "-h x" prints the help and
    // exits with 0, "x -h" is an error and exits with 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "loomcast-uninstall: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }
    // Asked before Qt, which aborts without a display that answers.
    if (const auto problem = loomcast::DisplayCheck::problem())
        return loomcast::DisplayCheck::refuse("loomcast-uninstall", "the uninstaller", *problem);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("loomcast-uninstall"));
    loomcast::SettingsLocation::apply();
    QApplication::setApplicationDisplayName(QObject::tr("Uninstall Loomcast"));
    QApplication::setWindowIcon(loomcast::AppIcon::application());
    // Declared after app, so it is destroyed before it; a widget must not outlive the
    // QApplication.
    loomcast::uninstaller::UninstallerView view(loomcast::uninstaller::UninstallerConfig::defaults());
    QObject::connect(&view, &loomcast::uninstaller::UninstallerView::quitRequested, &app, &QApplication::quit);
    view.show();
    return app.exec();
}
