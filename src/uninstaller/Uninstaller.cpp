#include "Uninstaller.h"

#include "common/Paths.h"
#include "common/SettingsLocation.h"

#include <QDir>
#include <QFile>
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
    if (names.isEmpty() && spec.emptyFolderIsOurs)
        return {QDir::cleanPath(spec.folder)};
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

// The script of the administrator step, and of the tidying we may do ourselves. The first
// argument names the data folders ("…/share") that held our removed files, the second the
// folders to remove when they are left empty, deepest first (each joined with newlines); the
// others are removed. In each data folder a desktop cache that existed is refreshed, or removed
// when nothing is left that it could describe (a MIME database without packages, an entry cache
// without entries, an icon cache without icons), so that no cache of ours alone stays and none
// is made where there was none. A failed removal is said on the error output with the step's
// name ("loomcast-uninstall: removing files: …"), the caches' own complaints are not: the status
// and the last such line are the removal's.
const char *const kTidyScript =
    "shares=$1; emptied=$2; shift 2\n"
    "status=0\n"
    "if [ $# -gt 0 ]; then\n"
    "  out=$(rm -rf -- \"$@\" 2>&1) || status=$?\n"
    "  [ \"$status\" -eq 0 ] || printf '%s\\n' \"$out\" | sed 's/^/loomcast-uninstall: removing files: /' >&2\n"
    "fi\n"
    "printf '%s\\n' \"$shares\" | while IFS= read -r share; do\n"
    "  [ -n \"$share\" ] || continue\n"
    "  mime=$share/mime\n"
    "  if [ -d \"$mime/packages\" ] && [ -z \"$(ls -A \"$mime/packages\")\" ]; then\n"
    "    for f in aliases generic-icons globs globs2 icons magic mime.cache subclasses treemagic types version"
    " XMLnamespaces; do rm -f \"$mime/$f\"; done\n"
    "    for d in \"$mime\"/*/; do\n"
    "      [ \"$d\" = \"$mime/packages/\" ] || { rm -f \"$d\"*.xml; rmdir \"$d\"; }\n"
    "    done 2>/dev/null\n"
    "  elif [ -d \"$mime/packages\" ] && command -v update-mime-database >/dev/null; then\n"
    "    update-mime-database \"$mime\" >/dev/null 2>&1\n"
    "  fi\n"
    "  apps=$share/applications\n"
    "  if [ -f \"$apps/mimeinfo.cache\" ]; then\n"
    "    if [ -z \"$(find \"$apps\" -name '*.desktop' -print | head -n 1)\" ]; then rm -f \"$apps/mimeinfo.cache\"\n"
    "    elif command -v update-desktop-database >/dev/null; then update-desktop-database -q \"$apps\" >/dev/null "
    "2>&1\n"
    "    fi\n"
    "  fi\n"
    "  icons=$share/icons/hicolor\n"
    "  if [ -f \"$icons/icon-theme.cache\" ]; then\n"
    "    if [ -z \"$(find \"$icons\" -type f ! -name icon-theme.cache -print | head -n 1)\" ]; then\n"
    "      rm -f \"$icons/icon-theme.cache\"\n"
    "    elif command -v gtk-update-icon-cache >/dev/null; then\n"
    "      gtk-update-icon-cache -q -t -f \"$icons\" >/dev/null 2>&1\n"
    "    fi\n"
    "  fi\n"
    "done\n"
    "printf '%s\\n' \"$emptied\" | while IFS= read -r folder; do\n"
    "  [ -n \"$folder\" ] && rmdir -- \"$folder\" 2>/dev/null\n"
    "done\n"
    "exit $status\n";

// The tag the script puts before the lines of a failed removal.
constexpr char kRemovalFailedTag[] = "loomcast-uninstall: removing files: ";

// The depth of a path, for removing folders deepest first.
qsizetype depth(const QString &path)
{
    return path.count(QLatin1Char('/'));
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
    // Each of our own folders as the programs name them.
    const QFileInfo appData(QDir::cleanPath(Paths::applicationSupport()));
    const QFileInfo appGroup(QDir::cleanPath(Paths::appGroupContainer()));
    const QString configFolder = QDir::cleanPath(Paths::configFolder());
    const QFileInfo legacySettings(SettingsLocation::legacyFilePath());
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
    // The staging folder usually lies inside the application data; it comes first so that
    // removing the data folder does not make it look like a failure.
    add(QStringLiteral("Staging Folder"), QDir::cleanPath(config.stagingFolder));
    // Our own folders in the data folder, named as such (the data folder itself stays).
    QList<FolderEntries> dataEntries{{appData.absolutePath(), {appData.fileName()}, {}, {}}};
    QString dataShown = appData.filePath();
    if (!appGroup.filePath().isEmpty() && appGroup.filePath() != QLatin1String(".")) {
        if (appGroup.absolutePath() == appData.absolutePath()) {
            dataEntries.first().names << appGroup.fileName();
            dataShown =
                QStringLiteral("%1/{%2, %3}").arg(appData.absolutePath(), appData.fileName(), appGroup.fileName());
        } else {
            dataEntries << FolderEntries{appGroup.absolutePath(), {appGroup.fileName()}, {}, {}};
            dataShown += QStringLiteral(", ") + appGroup.filePath();
        }
    }
    add(QStringLiteral("Application Data"), dataShown, dataEntries);
    add(QStringLiteral("Preview Cache"), QDir::cleanPath(Paths::cacheFolder()));
    // The client identity stays (its fallback file "client_id" lives in the configuration folder);
    // the folder is ours to remove when nothing is left in it, also when it was empty to begin with.
    add(QStringLiteral("Configuration"), configFolder,
        {{configFolder, {}, {QString()}, {QStringLiteral("client_id")}, true},
         // The settings file of versions without an organisation name (in a folder shared with other such programs).
         {legacySettings.absolutePath(), {legacySettings.fileName()}, {}, {}}});
    QList<FolderEntries> home = desktopEntries(data);
    home << FolderEntries{cache + QStringLiteral("/thumbnails/fail"), {}, {QStringLiteral("loomcast-thumbnailer")}, {}};
    add(QStringLiteral("Desktop Integration"), data + QStringLiteral("/applications"), home);
    QList<FolderEntries> system;
    for (const QString &root : roots)
        system << desktopEntries(root + QStringLiteral("/share"));
    // The install rules' record of the folders they made (read by the scan beforehand).
    const QFileInfo record(madeFoldersRecord(config));
    system << FolderEntries{record.absolutePath(), {record.fileName()}, {}, {}};
    add(QStringLiteral("System Integration"), roots.value(0) + QStringLiteral("/share"), system);
    add(QStringLiteral("Privileged Helper Tool"), config.installedHelper).requiresAdmin = true;
    add(QStringLiteral("Helper Policy"), config.installedPolicy).requiresAdmin = true;
    return items;
}

QString madeFoldersRecord(const UninstallerConfig &config)
{
    return QDir::cleanPath(config.installPrefix) + QStringLiteral("/share/loomcast/made-folders");
}

namespace {

// `folder` is `other` or lies below it.
bool within(const QString &folder, const QString &other)
{
    return folder == other || folder.startsWith(other + QLatin1Char('/'));
}

// A folder the installation under `prefix` may have made: the prefix, one below it, one above it,
// or one on the way to the helper or the polkit action (never the root).
bool installationFolder(const UninstallerConfig &config, const QString &prefix, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return false;
    if (within(folder, prefix) || within(prefix, folder))
        return true;
    for (const QString &file : {config.installedHelper, config.installedPolicy}) {
        if (!file.isEmpty() && within(QFileInfo(QDir::cleanPath(file)).absolutePath(), folder))
            return true;
    }
    return false;
}

// A line of the record as the install rules write it: relative and clean (so ".." stands only at
// its start).
bool recordLine(const QString &line)
{
    return !line.isEmpty() && !line.startsWith(QLatin1Char('/')) && QDir::cleanPath(line) == line;
}

} // namespace

QStringList recordedMadeFolders(const UninstallerConfig &config)
{
    const QString prefix = QDir::cleanPath(config.installPrefix);
    if (config.installPrefix.isEmpty() || prefix == QLatin1String("/"))
        return {};
    QFile record(madeFoldersRecord(config));
    if (!record.open(QIODevice::ReadOnly))
        return {};
    QStringList made;
    for (const QByteArray &raw : record.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(raw.trimmed());
        if (!recordLine(line))
            continue;
        const QString folder = QDir::cleanPath(prefix + QLatin1Char('/') + line);
        if (installationFolder(config, prefix, folder) && !made.contains(folder))
            made << folder;
    }
    return made;
}

QStringList emptiedFolders(const UninstallerConfig &config, const QStringList &removed, const QStringList &made)
{
    const QString staging = QDir::cleanPath(config.stagingFolder);
    const QString configuration = QDir::cleanPath(Paths::configFolder());
    QStringList folders = made;
    for (const QString &path : removed) {
        const QString clean = QDir::cleanPath(path);
        // The configuration folder goes once nothing is left in it: no client identity kept there.
        if (QFileInfo(clean).absolutePath() == configuration && !folders.contains(configuration))
            folders << configuration;
        if (!config.stagingFolder.isEmpty() && clean == staging) {
            const QFileInfo parent(QFileInfo(staging).absolutePath());
            if (parent.fileName() == QLatin1String("Loomcast") && !folders.contains(parent.filePath()))
                folders << parent.filePath();
        }
    }
    std::stable_sort(folders.begin(), folders.end(),
                     [](const QString &a, const QString &b) { return depth(a) > depth(b); });
    return folders;
}

QString adminProblemText(int status, const QByteArray &errorOutput)
{
    // pkexec's own verdicts are 126 (not authorised, or the prompt dismissed) and 127 (it could
    // not run the step, e.g. no authentication agent); any other status is the script's, whose
    // tagged lines say what its removal could not do (anything else, such as a cache tool's
    // warning, is no reason).
    QString message;
    QString removal;
    const QList<QByteArray> lines = errorOutput.trimmed().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        message = QString::fromLocal8Bit(trimmed);
        if (trimmed.startsWith(kRemovalFailedTag))
            removal = QString::fromLocal8Bit(trimmed.mid(qsizetype(sizeof(kRemovalFailedTag)) - 1));
    }
    const bool pkexecVerdict = status == 126 || status == 127;
    if (!pkexecVerdict && !removal.isEmpty())
        message = removal;
    message.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (message.size() > 200)
        message = message.left(199) + QChar(0x2026);
    const QString what = status == 126        ? Uninstaller::tr("The administrator step was not authorised")
                         : status == 127      ? Uninstaller::tr("The administrator step could not run")
                         : !removal.isEmpty() ? Uninstaller::tr("The administrator step could not remove the files")
                                              : Uninstaller::tr("The administrator step failed");
    return message.isEmpty() ? what + QLatin1Char('.') : what + QStringLiteral(": ") + message;
}

QStringList tidyCommand(const UninstallerConfig &config, const QStringList &shareFolders, const QStringList &folders)
{
    return QStringList{config.shell,
                       QStringLiteral("-c"),
                       QString::fromLatin1(kTidyScript),
                       QStringLiteral("loomcast-uninstall"),
                       shareFolders.join(QLatin1Char('\n')),
                       folders.join(QLatin1Char('\n'))};
}

QStringList adminCommand(const UninstallerConfig &config, const QStringList &paths, const QStringList &shareFolders,
                         const QStringList &folders)
{
    // pkexec runs one fixed script; every path is its own argument, never part of the script.
    return QStringList{config.pkexec, QStringLiteral("--disable-internal-agent")} +
           tidyCommand(config, shareFolders, folders) + paths;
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
    // The record goes with the installation: read it before anything is removed.
    m_madeFolders = recordedMadeFolders(m_config);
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

void Uninstaller::removeEntries(const RemovalItem &item, QStringList &failures, QStringList &removed)
{
    for (const FolderEntries &spec : item.entries) {
        for (const QString &entry : qualifyingEntries(spec)) {
            if (item.adminEntries.contains(entry))
                continue;
            if (removePath(entry))
                removed << entry;
            else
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
    QStringList removed; // by us, for the folders they may leave empty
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
            // The desktop caches to tidy are those of the data folders our entries left.
            const qsizetype before = removed.size();
            removeEntries(item, failures, removed);
            for (const QString &entry : removed.mid(before) + item.adminEntries)
                touched(entry);
            adminPaths << item.adminEntries;
        } else if (item.requiresAdmin) {
            adminPaths << item.path;
        } else if (!removePath(item.path)) {
            failures << item.path;
        } else {
            removed << item.path;
        }
    }
    // What we may tidy ourselves (on a worker: the cache tools take seconds); the rest is tidied
    // in the administrator step.
    QStringList ownShares;
    QStringList adminShares;
    for (const QString &share : std::as_const(touchedShares))
        (needsAdmin(share) ? adminShares : ownShares) << share;
    QStringList ownFolders;
    QStringList adminFolders;
    for (const QString &folder : emptiedFolders(m_config, removed + adminPaths, m_madeFolders))
        (needsAdmin(QFileInfo(folder).absolutePath()) ? adminFolders : ownFolders) << folder;
    const QStringList tidy = tidyCommand(m_config, ownShares, ownFolders);
    QThread *worker = QThread::create([tidy, run = !ownShares.isEmpty() || !ownFolders.isEmpty()] {
        if (!run)
            return;
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start(tidy.first(), tidy.mid(1));
        if (process.waitForStarted())
            process.waitForFinished(60000);
    });
    connect(worker, &QThread::finished, this, [this, worker, failures, adminPaths, adminShares, adminFolders] {
        worker->deleteLater();
        runAdminStep(failures, adminPaths, adminShares, adminFolders);
    });
    worker->start();
}

void Uninstaller::runAdminStep(QStringList failures, const QStringList &adminPaths, const QStringList &adminShares,
                               const QStringList &adminFolders)
{
    if (adminPaths.isEmpty()) {
        finish(failures);
        return;
    }
    setLabel(tr("Removing system components (password required)…"));
    // pkexec waits for the password: the window keeps drawing meanwhile.
    const QStringList command = adminCommand(m_config, adminPaths, adminShares, adminFolders);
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
