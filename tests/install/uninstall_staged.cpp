// uninstall-staged STAGE [PREFIX]: runs the uninstaller's removal over an installation in the
// staging root STAGE (made with `cmake --install` and DESTDIR=STAGE), as root would on the real
// system: the build's own places (or those of a build for PREFIX, as `cmake --install --prefix
// PREFIX` installs them: its helper and that helper's polkit action), each
// below STAGE, and nothing that needs the administrator step.
// Prints each path it could not remove; exit 0 when there is none.
#include "Uninstaller.h"
#include "helper/HelperProtocol.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace loomcast::uninstaller;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fputs("usage: uninstall-staged STAGE [PREFIX]\n", stderr);
        return 64;
    }
    const QString stage = QDir::cleanPath(QFile::decodeName(argv[1]));
    UninstallerConfig config = UninstallerConfig::defaults();
    if (argc == 3) {
        // The places of the build configured for PREFIX: its helper, and that helper's own action.
        const QString prefix = QDir::cleanPath(QFile::decodeName(argv[2]));
        config.installedHelper.replace(0, config.installPrefix.size(), prefix);
        config.installedPolicy = QStringLiteral("/usr/share/polkit-1/actions/%1.policy")
                                     .arg(loomcast::HelperProtocol::polkitActionFor(config.installedHelper));
        config.installPrefix = prefix;
    }
    config.installPrefix = stage + config.installPrefix;
    config.systemPrefix = stage + config.systemPrefix;
    config.installedHelper = stage + config.installedHelper;
    config.installedPolicy = stage + config.installedPolicy;
    config.stagingFolder = stage + QStringLiteral("/home/.local/share/Loomcast/Staging");
    config.pkexec = stage + QStringLiteral("/no-pkexec");
    config.needsAdmin = [](const QString &) { return false; };
    Uninstaller uninstaller(config);
    uninstaller.scanComponents();
    QObject::connect(&uninstaller, &Uninstaller::finished, &app, &QCoreApplication::quit);
    uninstaller.uninstall();
    if (uninstaller.phase() != Phase::Done)
        app.exec();
    for (const QString &path : uninstaller.failedItems())
        std::fprintf(stderr, "not removed: %s\n", qUtf8Printable(path));
    return uninstaller.failedItems().isEmpty() ? 0 : 1;
}
