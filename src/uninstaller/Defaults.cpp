// The installed program's own places and the desktop's secret store.
#include "Uninstaller.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

namespace loomcast::uninstaller {

namespace {

constexpr auto kService = "com.loomcast.macos";
constexpr auto kAccount = "client_id";

// Runs one keychain job to its end; true when it ended with `accepted` (or without error).
bool runJob(QKeychain::Job *job, QKeychain::Error accepted)
{
    job->setAutoDelete(false);
    job->setKey(QLatin1String(kAccount));
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    const QKeychain::Error error = job->error();
    delete job;
    return error == QKeychain::NoError || error == accepted;
}

} // namespace

UninstallerConfig UninstallerConfig::defaults()
{
    UninstallerConfig c;
    c.installPrefix = QStringLiteral(LOOMCAST_INSTALL_PREFIX);
    c.installedHelper = QStringLiteral(LOOMCAST_HELPER_INSTALLED_PATH);
    c.installedPolicy =
        QStringLiteral("/usr/share/polkit-1/actions/%1.policy").arg(QLatin1String(LOOMCAST_HELPER_POLKIT_ACTION));
    c.secret.exists = [] {
        return runJob(new QKeychain::ReadPasswordJob(QLatin1String(kService)), QKeychain::NoError);
    };
    c.secret.remove = [] {
        // An item already gone counts as removed.
        return runJob(new QKeychain::DeletePasswordJob(QLatin1String(kService)), QKeychain::EntryNotFound);
    };
    return c;
}

} // namespace loomcast::uninstaller
