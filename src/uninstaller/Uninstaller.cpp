#include "Uninstaller.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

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

// Runs one program with an argument vector and waits for it; output goes to the null device.
int runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted())
        return -1;
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

} // namespace

QList<RemovalItem> defaultRemovalItems(const UninstallerConfig &config)
{
    const QString data = location(QStandardPaths::GenericDataLocation);
    const QString cache = location(QStandardPaths::GenericCacheLocation);
    const QString configFolder = location(QStandardPaths::GenericConfigLocation);
    const QString bin = QDir::cleanPath(config.installPrefix + QStringLiteral("/bin"));

    QList<RemovalItem> items;
    auto add = [&items](QString label, QString path, QList<FolderEntries> entries = {}) -> RemovalItem & {
        RemovalItem item;
        item.label = std::move(label);
        item.path = std::move(path);
        item.entries = std::move(entries);
        items << item;
        return items.last();
    };
    add(QStringLiteral("Loomcast Programs"), bin,
        {{bin,
          {QStringLiteral("loomcast"), QStringLiteral("loomcast-share"), QStringLiteral("loomcast-thumbnailer"),
           QStringLiteral("loomcast-preview")},
          {}}});
    // The staging folder lies inside the application data; it comes first so that removing the
    // data folder does not make it look like a failure.
    add(QStringLiteral("Staging Folder"), data + QStringLiteral("/Loomcast/Staging"));
    add(QStringLiteral("Application Data"), data,
        {{data, {QStringLiteral("Loomcast"), QStringLiteral("group.com.loomcast.macos")}, {}}});
    add(QStringLiteral("Preview Cache"), cache + QStringLiteral("/Loomcast"));
    add(QStringLiteral("Configuration"), configFolder,
        {{configFolder, {QStringLiteral("Loomcast")}, {}},
         // QSettings without an organisation name keeps its file here (shared with other such programs).
         {configFolder + QStringLiteral("/Unknown Organization"), {QStringLiteral("Loomcast.conf")}, {}}});
    add(QStringLiteral("Client Identity"), QStringLiteral("Secret Service: com.loomcast.macos / client_id"))
        .secretItem = true;
    add(QStringLiteral("Desktop Integration"), data + QStringLiteral("/applications"),
        {{data + QStringLiteral("/applications"), {}, {QStringLiteral("loomcast")}},
         {data + QStringLiteral("/mime/packages"), {QStringLiteral("loomcast-embroidery.xml")}, {}},
         {data + QStringLiteral("/thumbnailers"), {QStringLiteral("loomcast.thumbnailer")}, {}},
         {cache + QStringLiteral("/thumbnails/fail"), {}, {QStringLiteral("loomcast-thumbnailer")}}});
    add(QStringLiteral("Privileged Helper Tool"), config.installedHelper).requiresAdmin = true;
    add(QStringLiteral("Helper Policy"), config.installedPolicy).requiresAdmin = true;
    return items;
}

QStringList adminCommand(const UninstallerConfig &config, const QStringList &paths)
{
    // pkexec runs one fixed, root-owned program; every path is its own argument after "--".
    return QStringList{config.pkexec, QStringLiteral("--disable-internal-agent"), config.removeProgram,
                       QStringLiteral("-f"), QStringLiteral("--")} +
           paths;
}

Uninstaller::Uninstaller(UninstallerConfig config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

qsizetype Uninstaller::foundCount() const
{
    return std::count_if(m_items.cbegin(), m_items.cend(), [](const RemovalItem &i) { return i.exists; });
}

void Uninstaller::scanComponents()
{
    QList<RemovalItem> items = defaultRemovalItems(m_config);
    for (RemovalItem &item : items) {
        if (item.secretItem) {
            item.exists = m_config.secret.exists && m_config.secret.exists();
        } else if (!item.entries.isEmpty()) {
            for (const FolderEntries &spec : std::as_const(item.entries))
                item.exists = item.exists || !qualifyingEntries(spec).isEmpty();
        } else {
            item.exists = !item.path.isEmpty() && somethingAt(item.path);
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
            if (!removePath(entry))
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
    for (const RemovalItem &item : std::as_const(m_items)) {
        if (!item.exists)
            continue;
        setLabel(tr("Removing %1…").arg(item.label));
        if (item.requiresAdmin) {
            adminPaths << item.path;
        } else if (item.secretItem) {
            if (!m_config.secret.remove || !m_config.secret.remove())
                failures << item.path;
        } else if (!item.entries.isEmpty()) {
            removeEntries(item, failures);
        } else if (!removePath(item.path)) {
            failures << item.path;
        }
    }
    if (!adminPaths.isEmpty()) {
        setLabel(tr("Removing system components (password required)…"));
        const QStringList command = adminCommand(m_config, adminPaths);
        const int status = runProcess(command.first(), command.mid(1));
        // Declined (126/127), failed, or a path still there: the user must remove it by hand.
        for (const QString &path : std::as_const(adminPaths)) {
            if (status != 0 || somethingAt(path))
                failures << path;
        }
    }
    m_failedItems = failures;
    m_phase = Phase::Done;
    emit changed();
}

} // namespace loomcast::uninstaller
