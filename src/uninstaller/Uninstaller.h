#pragma once

// The uninstaller's components and the removal sequence. Only Qt Core: the window
// (UninstallerView) and the program's main() sit on top.
//
//     Uninstaller u(UninstallerConfig::defaults());
//     u.scanComponents();            // fills items()
//     u.uninstall();                 // runs to its end; phase() is Done afterwards

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>

namespace loomcast::uninstaller {

// The entries directly inside `folder` that belong to us: names equal to one of `names` or
// beginning with one of `prefixes` (case-sensitive).
struct FolderEntries
{
    QString folder;
    QStringList names;
    QStringList prefixes;
};

struct RemovalItem
{
    QUuid id = QUuid::createUuid();
    QString label;
    QString path; // shown under the label; the plain rule removes it
    bool requiresAdmin = false;
    bool exists = false;
    QList<FolderEntries> entries; // not empty: the folder-entry rule, `path` itself stays
    bool secretItem = false;      // the client identity in the secret store
};

enum class Phase { Confirm, Running, Done };

// The client identity in the desktop's secret store.
struct SecretItemAccess
{
    std::function<bool()> exists;
    std::function<bool()> remove;
};

struct UninstallerConfig
{
    QString installPrefix;   // where the programs were installed ("/usr/local")
    QString installedHelper; // root-owned, removed in the administrator step
    QString installedPolicy;
    QString pkexec = QStringLiteral("/usr/bin/pkexec");
    QString removeProgram = QStringLiteral("/usr/bin/rm"); // the fixed entry pkexec runs
    SecretItemAccess secret;

    // The build's install prefix, helper paths and the desktop's secret store.
    static UninstallerConfig defaults();
};

// The nine components, in order, `exists` false. Home and XDG folders as the environment gives them.
QList<RemovalItem> defaultRemovalItems(const UninstallerConfig &config);

// The argument vector of the administrator step (program first).
QStringList adminCommand(const UninstallerConfig &config, const QStringList &paths);

class Uninstaller : public QObject
{
    Q_OBJECT
public:
    explicit Uninstaller(UninstallerConfig config, QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    const QList<RemovalItem> &items() const { return m_items; }
    const QStringList &failedItems() const { return m_failedItems; }
    const QString &currentLabel() const { return m_currentLabel; }
    qsizetype foundCount() const;

    void scanComponents();
    void uninstall();

signals:
    void changed();

private:
    void setLabel(const QString &label);
    void removeEntries(const RemovalItem &item, QStringList &failures);

    UninstallerConfig m_config;
    Phase m_phase = Phase::Confirm;
    QList<RemovalItem> m_items;
    QStringList m_failedItems;
    QString m_currentLabel;
};

} // namespace loomcast::uninstaller
