#pragma once

// The uninstaller's components and the removal sequence. Only Qt Core: the window
// (UninstallerView) and the program's main() sit on top.
//
//     Uninstaller u(UninstallerConfig::defaults());
//     u.scanComponents();            // fills items()
//     u.uninstall();                 // finished() once done; phase() is Done then

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace loomcast::uninstaller {

// The entries directly inside `folder` that belong to us: names equal to one of `names` or
// beginning with one of `prefixes` (case-sensitive), except the names in `keep`; with
// `emptyFolderIsOurs`, the folder itself when it is there and empty.
struct FolderEntries
{
    QString folder;
    QStringList names;
    QStringList prefixes;
    QStringList keep;
    bool emptyFolderIsOurs = false;
};

struct RemovalItem
{
    QUuid id = QUuid::createUuid();
    QString label;
    QString path; // shown under the label; the plain rule removes it
    bool requiresAdmin = false;
    bool exists = false;
    QList<FolderEntries> entries; // not empty: the folder-entry rule, `path` itself stays
    QStringList adminEntries;     // set by the scan: found entries only the administrator can remove
};

enum class Phase { Confirm, Running, Done };

struct UninstallerConfig
{
    QString installPrefix;                         // where the programs were installed ("/usr/local")
    QString systemPrefix = QStringLiteral("/usr"); // also searched for our files
    QString installedHelper;                       // root-owned, removed in the administrator step
    QString installedPolicy;
    // The program's staging folder, which lies in the home of the password database whatever
    // XDG_DATA_HOME says (the helper accepts images only from there).
    QString stagingFolder;
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    QString shell = QStringLiteral("/bin/sh"); // runs the fixed administrator script
    // True when only the administrator may remove entries of `folder` (default: the folder is
    // not writable for us).
    std::function<bool(const QString &folder)> needsAdmin;

    // The build's install prefix and helper paths.
    static UninstallerConfig defaults();
};

// The nine components, in order, `exists` false. Home and XDG folders as the environment gives them;
// the programs and desktop files under the install prefix and the system prefix.
QList<RemovalItem> defaultRemovalItems(const UninstallerConfig &config);

// The argument vector of the administrator step (program first): one pkexec run of a fixed
// script that removes `paths` (each its own argument), tidies the desktop caches under the
// `shareFolders` that held our removed files, then removes those of `folders` (deepest first)
// that are left empty.
QStringList adminCommand(const UninstallerConfig &config, const QStringList &paths, const QStringList &shareFolders,
                         const QStringList &folders);
// The same script run without pkexec, for what we may change ourselves: no paths.
QStringList tidyCommand(const UninstallerConfig &config, const QStringList &shareFolders, const QStringList &folders);

// The record in which the install rules name the folders the installation made (its first
// installation, under the prefix): one a line, relative to the prefix ("bin", "libexec/loomcast",
// ".", "..", "../share/polkit-1/actions").
QString madeFoldersRecord(const UninstallerConfig &config);
// The folders that record names, as paths; a line that is not relative and clean, or that names a
// folder the installation cannot have made (one not below or above the prefix, nor on the way to
// the helper or the polkit action, or the root), is ignored. Empty when there is no record.
QStringList recordedMadeFolders(const UninstallerConfig &config);

// The folders that may be left empty once `removed` is gone: those the installation made (`made`,
// recordedMadeFolders read before the removal), and no other folder of the installation, so that a
// folder that was there before the install stays, empty or not; of the home, the "Loomcast"
// folder that holds the staging folder, and the configuration folder once entries of it are
// removed (it stays while it keeps the client identity). Deepest first, each once. Only empty ones
// are ever removed.
QStringList emptiedFolders(const UninstallerConfig &config, const QStringList &removed, const QStringList &made = {});

// Why the administrator step failed, from pkexec's (or the script's) `status` and error output.
QString adminProblemText(int status, const QByteArray &errorOutput);

class Uninstaller : public QObject
{
    Q_OBJECT
public:
    explicit Uninstaller(UninstallerConfig config, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    const QList<RemovalItem> &items() const { return m_items; }
    const QStringList &failedItems() const { return m_failedItems; }
    const QString &currentLabel() const { return m_currentLabel; }
    // Why the administrator step failed ("" when it did not run or succeeded).
    const QString &adminProblem() const { return m_adminProblem; }
    qsizetype foundCount() const;

    void scanComponents();
    // Removes what the scan found. The administrator step runs without blocking the event loop:
    // the removal ends with finished() (phase() is Done then).
    void uninstall();

signals:
    void changed();
    void finished();

private:
    void setLabel(const QString &label);
    void removeEntries(const RemovalItem &item, QStringList &failures, QStringList &removed);
    void runAdminStep(QStringList failures, const QStringList &adminPaths, const QStringList &adminShares,
                      const QStringList &adminFolders);
    void finish(QStringList failures);
    bool needsAdmin(const QString &folder) const;

    UninstallerConfig m_config;
    Phase m_phase = Phase::Confirm;
    QList<RemovalItem> m_items;
    QStringList m_failedItems;
    QString m_currentLabel;
    QString m_adminProblem;
    QStringList m_madeFolders; // recordedMadeFolders(), read by the scan
};

} // namespace loomcast::uninstaller
