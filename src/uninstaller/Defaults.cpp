// The installed program's own places.
#include "Uninstaller.h"

#include "helper/HelperProtocol.h"

#include <unistd.h>

namespace loomcast::uninstaller {

UninstallerConfig UninstallerConfig::defaults()
{
    UninstallerConfig c;
    c.installPrefix = QStringLiteral(LOOMCAST_INSTALL_PREFIX);
    c.installedHelper = QStringLiteral(LOOMCAST_HELPER_INSTALLED_PATH);
    c.installedPolicy =
        QStringLiteral("/usr/share/polkit-1/actions/%1.policy").arg(QLatin1String(LOOMCAST_HELPER_POLKIT_ACTION));
    // The very function the program stages with.
    c.stagingFolder = HelperProtocol::stagingFolderForUid(::getuid());
    return c;
}

} // namespace loomcast::uninstaller
