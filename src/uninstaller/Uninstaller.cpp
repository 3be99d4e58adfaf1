#include "Uninstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace loomcast::uninstaller {

namespace {

QString location(QStandardPaths::StandardLocation where)
{
    return QDir::cleanPath(QStandardPaths::writableLocation(where));
}

// The qualifying entries of one folder, in listing order; none when it cannot be listed.
QStringList qualifyingEntries(const FolderEntries &spec)
{
    QStringList found;
    const QDir dir(spec.folder);
    if (!dir.exists())
        return found;
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        bool ours = spec.names.contains(name, Qt::CaseSensitive);
        for (const QString &prefix : spec.prefixes)
            ours = ours || name.startsWith(prefix, Qt::CaseSensitive);
        ours = ours && !spec.keep.contains(name, Qt::CaseSensitive);
        if (ours)
            found << dir.filePath(name);
    }
    return found;
}

// Something (a file, a folder or a link, even a dangling one) is at `path`.
bool somethingAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes a file, a link (not what it points to) or a folder with its contents.
bool removePath(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink()) {
        QDir dir(path);
        if (!dir.removeRecursively())
            return false;
        return !somethingAt(path);
    }
    if (!somethingAt(path))
        return false;
    return QFile::remove(path);
}

// The script of the administrator step: the first argument names the folders whose desktop
// caches are refreshed, the second the folders of ours removed when they are left empty (each
// joined with newlines); the others are removed. Its status is rm's.
const char *const kAdminScript =
    "shares=$1; emptied=$2; shift 2\n"
    "rm -rf -- \"$@\"; status=$?\n"
    "printf '%s\\n' \"$emptied\" | while IFS= read -r folder; do\n"
    "  [ -n \"$folder\" ] && rmdir -- \"$folder\" 2>/dev/null\n"
    "done\n"
    "printf '%s\\n' \"$shares\" | while IFS= read -r share; do\n"
    "  [ -n \"$share\" ] || continue\n"
    "  [ -d \"$share/mime\" ] && command -v update-mime-database >/dev/null && update-mime-database \"$share/mime\"\n"
    "  [ -d \"$share/applications\" ] && command -v update-desktop-database >/dev/null &&"
    " update-desktop-database -q \"$share/applications\"\n"
    "  [ -d \"$share/icons/hicolor\" ] && command -v gtk-update-icon-cache >/dev/null &&"
    " gtk-update-icon-cache -q -t -f \"$share/icons/hicolor\"\n"
    "done\n"
    "exit $status\n";

// Refreshes the desktop caches of one data folder we may write (after removing our entries).
void refreshCaches(const QString &share)
{
    const QList<QPair<QString, QStringList>> commands{
        {QStringLiteral("update-mime-database"), {share + QStringLiteral("/mime")}},
        {QStringLiteral("update-desktop-database"), {QStringLiteral("-q"), share + QStringLiteral("/applications")}},
        {QStringLiteral("gtk-update-icon-cache"),
         {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("-f"), share + QStringLiteral("/icons/hicolor")}},
    };
    for (const auto &[program, arguments] : commands) {
        const QString path = QStandardPaths::findExecutable(program);
        if (path.isEmpty() || !QFileInfo(arguments.last()).isDir())
            continue;
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(path, arguments);
        if (process.waitForStarted())
            process.waitForFinished(30000);
    }
}

// The data folder ("…/share") an entry lies in, when it is one of `shares`.
QString shareOf(const QString &path, const QStringList &shares)
{
    for (const QString &share : shares) {
        if (path.startsWith(share + QLatin1Char('/')))
            return share;
    }
    return {};
}

} // namespace

namespace {

// The install prefix and the system prefix, each once.
QStringList prefixes(const UninstallerConfig &config)
{
    QStringList roots;
    for (const QString &p : {config.installPrefix, config.systemPrefix}) {
        const QString clean = QDir::cleanPath(p);
        if (!p.isEmpty() && !roots.contains(clean))
            roots << clean;
    }
    return roots;
}

// Our desktop files below one data folder ("~/.local/share", "/usr/local/share").
QList<FolderEntries> desktopEntries(const QString &share)
{
    QList<FolderEntries> entries{
        {share + QStringLiteral("/applications"), {}, {QStringLiteral("loomcast")}, {}},
        {share + QStringLiteral("/mime/packages"), {QStringLiteral("loomcast-embroidery.xml")}, {}, {}},
        {share + QStringLiteral("/thumbnailers"), {QStringLiteral("loomcast.thumbnailer")}, {}, {}},
        {share + QStringLiteral("/kio/servicemenus"), {QStringLiteral("loomcast-share.desktop")}, {}, {}},
        {share + QStringLiteral("/metainfo"), {QStringLiteral("com.loomcast.macos.Loomcast.metainfo.xml")}, {}, {}},
    };
    for (const char *size :
         {"scalable", "symbolic", "16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512"}) {
        entries << FolderEntries{
            share + QStringLiteral("/icons/hicolor/%1/apps").arg(QLatin1String(size)),
            {QStringLiteral("loomcast.svg"), QStringLiteral("loomcast.png"), QStringLiteral("loomcast-symbolic.svg")},
            {},
            {}};
    }
    return entries;
}

} // namespace

QList<RemovalItem> defaultRemovalItems(const UninstallerConfig &config)
{
    const QString data = location(QStandardPaths::GenericDataLocation);
    const QString cache = location(QStandardPaths::GenericCacheLocation);
    const QString configFolder = location(QStandardPaths::GenericConfigLocation);
    const QStringList roots = prefixes(config);

    QList<RemovalItem> items;
    auto add = [&items](QString label, QString path, QList<FolderEntries> entries = {}) -> RemovalItem & {
        RemovalItem item;
        item.label = std::move(label);
        item.path = std::move(path);
        item.entries = std::move(entries);
        items << item;
        return items.last();
    };
    QList<FolderEntries> programs;
    for (const QString &root : roots) {
        programs << FolderEntries{root + QStringLiteral("/bin"),
                                  {QStringLiteral("loomcast"), QStringLiteral("loomcast-share"),
                                   QStringLiteral("loomcast-thumbnailer"), QStringLiteral("loomcast-preview"),
                                   QStringLiteral("loomcast-uninstall")},
                                  {},
                                  {}};
        // The thumbnailer's painter for the sizes it does not draw itself.
        programs << FolderEntries{
            root + QStringLiteral("/libexec/loomcast"), {QStringLiteral("loomcast-thumbnail-painter")}, {}, {}};
    }
    add(QStringLiteral("Loomcast Programs"), roots.value(0) + QStringLiteral("/bin"), programs);
    // The staging folder lies inside the application data; it comes first so that removing the
    // data folder does not make it look like a failure.
    add(QStringLiteral("Staging Folder"), data + QStringLiteral("/Loomcast/Staging"));
    add(QStringLiteral("Application Data"), data,
        {{data, {QStringLiteral("Loomcast"), QStringLiteral("group.com.loomcast.macos")}, {}, {}}});
    add(QStringLiteral("Preview Cache"), cache + QStringLiteral("/Loomcast"));
    // The client identity stays (its fallback file "client_id" lives in the configuration folder).
    add(QStringLiteral("Configuration"), configFolder,
        {{configFolder + QStringLiteral("/Loomcast"), {}, {QString()}, {QStringLiteral("client_id")}},
         // QSettings without an organisation name keeps its file here (shared with other such programs).
         {configFolder + QStringLiteral("/Unknown Organization"), {QStringLiteral("Loomcast.conf")}, {}, {}}});
    QList<FolderEntries> home = desktopEntries(data);
    home << FolderEntries{cache + QStringLiteral("/thumbnails/fail"), {}, {QStringLiteral("loomcast-thumbnailer")}, {}};
    add(QStringLiteral("Desktop Integration"), data + QStringLiteral("/applications"), home);
    QList<FolderEntries> system;
    for (const QString &root : roots)
        system << desktopEntries(root + QStringLiteral("/share"));
    add(QStringLiteral("System Integration"), roots.value(0) + QStringLiteral("/share"), system);
    add(QStringLiteral("Privileged Helper Tool"), config.installedHelper).requiresAdmin = true;
    add(QStringLiteral("Helper Policy"), config.installedPolicy).requiresAdmin = true;
    return items;
}

QString helperFolder(const UninstallerConfig &config)
{
    const QFileInfo helper(config.installedHelper);
    if (config.installedHelper.isEmpty() || helper.dir().dirName() != QLatin1String("loomcast"))
        return {};
    return QDir::cleanPath(helper.absolutePath());
}

QString adminProblemText(int status, const QByteArray &errorOutput)
{
    // pkexec's own verdicts are 126 (not authorised, or the prompt dismissed) and 127 (it could
    // not run the step, e.g. no authentication agent); any other status is the script's.
    QString message;
    const QList<QByteArray> lines = errorOutput.trimmed().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            message = QString::fromLocal8Bit(line.trimmed());
    }
    message.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (message.size() > 200)
        message = message.left(199) + QChar(0x2026);
    const QString what = status == 126   ? Uninstaller::tr("The administrator step was not authorised")
                         : status == 127 ? Uninstaller::tr("The administrator step could not run")
                                         : Uninstaller::tr("The administrator step failed");
    return message.isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + message;
}

QStringList adminCommand(const UninstallerConfig &config, const QStringList &paths, const QStringList &shareFolders)
{
    // pkexec runs one fixed script; every path is its own argument, never part of the script.
    return QStringList{config.pkexec,
                       QStringLiteral("--disable-internal-agent"),
                       config.shell,
                       QStringLiteral("-c"),
                       QString::fromLatin1(kAdminScript),
                       QStringLiteral("loomcast-uninstall"),
                       shareFolders.join(QLatin1Char('\n')),
                       paths.contains(config.installedHelper) ? helperFolder(config) : QString()} +
           paths;
}

Uninstaller::Uninstaller(UninstallerConfig config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

qsizetype Uninstaller::foundCount() const
{
    return std::count_if(m_items.cbegin(), m_items.cend(), [](const RemovalItem &i) { return i.exists; });
}

bool Uninstaller::needsAdmin(const QString &folder) const
{
    if (m_config.needsAdmin)
        return m_config.needsAdmin(folder);
    return ::access(QFile::encodeName(folder).constData(), W_OK) != 0;
}

void Uninstaller::scanComponents()
{
    QList<RemovalItem> items = defaultRemovalItems(m_config);
    for (RemovalItem &item : items) {
        if (!item.entries.isEmpty()) {
            for (const FolderEntries &spec : std::as_const(item.entries)) {
                const QStringList found = qualifyingEntries(spec);
                item.exists = item.exists || !found.isEmpty();
                if (!found.isEmpty() && needsAdmin(spec.folder))
                    item.adminEntries << found;
            }
            item.requiresAdmin = !item.adminEntries.isEmpty();
        } else {
            item.exists = !item.path.isEmpty() && somethingAt(item.path);
            // The administrator is needed only where we may not write (not when running as root).
            if (item.requiresAdmin && item.exists)
                item.requiresAdmin = needsAdmin(QFileInfo(item.path).absolutePath());
        }
    }
    m_items = items;
    emit changed();
}

void Uninstaller::setLabel(const QString &label)
{
    m_currentLabel = label;
    emit changed();
}

void Uninstaller::removeEntries(const RemovalItem &item, QStringList &failures)
{
    for (const FolderEntries &spec : item.entries) {
        for (const QString &entry : qualifyingEntries(spec)) {
            if (!item.adminEntries.contains(entry) && !removePath(entry))
                failures << entry;
        }
    }
}

void Uninstaller::uninstall()
{
    if (m_phase != Phase::Confirm)
        return;
    m_phase = Phase::Running;
    QStringList failures;
    QStringList adminPaths;
    QStringList shares{location(QStandardPaths::GenericDataLocation)};
    for (const QString &root : prefixes(m_config))
        shares << root + QStringLiteral("/share");
    QStringList touchedShares;
    auto touched = [&](const QString &path) {
        const QString share = shareOf(path, shares);
        if (!share.isEmpty() && !touchedShares.contains(share))
            touchedShares << share;
    };
    for (const RemovalItem &item : std::as_const(m_items)) {
        if (!item.exists)
            continue;
        setLabel(tr("Removing %1…").arg(item.label));
        if (!item.entries.isEmpty()) {
            removeEntries(item, failures);
            adminPaths << item.adminEntries;
            for (const FolderEntries &spec : item.entries)
                touched(spec.folder);
        } else if (item.requiresAdmin) {
            adminPaths << item.path;
        } else if (!removePath(item.path)) {
            failures << item.path;
        } else if (item.path == m_config.installedHelper && !helperFolder(m_config).isEmpty()) {
            // The helper's own folder goes with it when nothing else is left in it.
            QDir().rmdir(helperFolder(m_config));
        }
    }
    // The caches we may refresh ourselves (on a worker: the tools take seconds); the others are
    // refreshed in the administrator step.
    QStringList ownShares;
    QStringList adminShares;
    for (const QString &share : std::as_const(touchedShares))
        (needsAdmin(share) ? adminShares : ownShares) << share;
    QThread *worker = QThread::create([ownShares] {
        for (const QString &share : ownShares)
            refreshCaches(share);
    });
    connect(worker, &QThread::finished, this, [this, worker, failures, adminPaths, adminShares] {
        worker->deleteLater();
        runAdminStep(failures, adminPaths, adminShares);
    });
    worker->start();
}

void Uninstaller::runAdminStep(QStringList failures, const QStringList &adminPaths, const QStringList &adminShares)
{
    if (adminPaths.isEmpty()) {
        finish(failures);
        return;
    }
    setLabel(tr("Removing system components (password required)…"));
    // pkexec waits for the password: the window keeps drawing meanwhile.
    const QStringList command = adminCommand(m_config, adminPaths, adminShares);
    auto *process = new QProcess(this);
    process->setStandardOutputFile(QProcess::nullDevice());
    // pkexec says on its error output why the step did not run (no agent, not authorised).
    process->setReadChannel(QProcess::StandardError);
    auto done = [this, process, adminPaths, failures](bool ran) mutable {
        process->deleteLater();
        const int status = ran && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        if (!ran)
            m_adminProblem = tr("The administrator step could not start: %1 was not found.").arg(m_config.pkexec);
        else if (status != 0)
            m_adminProblem = adminProblemText(status, process->readAllStandardError().right(4096));
        // Declined (126/127), failed, or a path still there: the user must remove it by hand.
        for (const QString &path : std::as_const(adminPaths)) {
            if (status != 0 || somethingAt(path))
                failures << path;
        }
        finish(failures);
    };
    // Only the end of pkexec's error output is kept.
    connect(process, &QProcess::readyReadStandardError, this, [process] {
        if (process->bytesAvailable() > 65536)
            process->read(process->bytesAvailable() - 4096);
    });
    connect(process, &QProcess::finished, this, [done]() mutable { done(true); });
    connect(process, &QProcess::errorOccurred, this, [done](QProcess::ProcessError e) mutable {
        if (e == QProcess::FailedToStart)
            done(false);
    });
    process->start(command.first(), command.mid(1));
}

void Uninstaller::finish(QStringList failures)
{
    m_failedItems = std::move(failures);
    m_phase = Phase::Done;
    emit changed();
    emit finished();
}

} // namespace loomcast::uninstaller
