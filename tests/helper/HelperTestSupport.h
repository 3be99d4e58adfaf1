#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace loomcast::test {

// Image bytes: runs of pseudo-random data and zeros, like a card image. With
// `withPartitionTable`, the first sector holds an MBR with one FAT32 partition at 1 MiB.
QByteArray makeImageBytes(qint64 size, quint32 seed, bool withPartitionTable = false);
// Writes `data` gzip-compressed to `path` (mode 0644); false on failure.
bool writeGzip(const QString &path, const QByteArray &data, int level = 1);
// Writes `data` to `path` and sets its mode.
bool writeFile(const QString &path, const QByteArray &data, int mode = 0644);

// A fake sysfs, procfs and /dev below one folder.
class FakeKernelTree
{
public:
    struct Mount
    {
        QString devNumber;
        QString mountPoint;
        QString source;
    };

    explicit FakeKernelTree(const QString &root);
    QString sysfsRoot() const { return m_root + QStringLiteral("/sys"); }
    QString procRoot() const { return m_root + QStringLiteral("/proc"); }
    QString devRoot() const { return m_root + QStringLiteral("/dev"); }

    // A whole disk below `busPath` (e.g. "pci0000:00/0000:00:14.0/usb1/1-1/host0"), with a
    // regular file as its /dev node.
    void addDisk(const QString &name, const QString &devNumber, const QString &busPath, bool removable,
                 bool readOnly = false);
    void addPartition(const QString &disk, const QString &partition, const QString &devNumber);
    // Writes one sysfs attribute of a block device, e.g. "size" (512-byte sectors) or
    // "device/type" ("SD", "MMC").
    void setAttribute(const QString &name, const QString &attribute, const QByteArray &value);
    void setMounts(const QList<Mount> &mounts);
    void setSwaps(const QStringList &devices);

private:
    QString m_root;
};

// The real loomcast-helper on a socketpair, as the application starts it through pkexec.
class HelperClient
{
public:
    HelperClient() = default;
    ~HelperClient();
    HelperClient(const HelperClient &) = delete;
    HelperClient &operator=(const HelperClient &) = delete;

    // `pkexecUid` unset: no PKEXEC_UID at all.
    bool start(const QString &binary, const std::optional<QString> &pkexecUid);
    bool sendRaw(const QByteArray &bytes);
    bool send(const QJsonObject &message);
    // The next message, or nothing on time-out or when the helper closed the connection.
    std::optional<QJsonObject> next(int timeoutMs);
    // Messages until (and including) the finish message; empty list on time-out.
    QList<QJsonObject> untilFinish(int timeoutMs);
    // Half-closes the connection and waits for the helper to exit; its exit status or -1.
    int closeAndWait(int timeoutMs);
    bool isClosedByPeer() const { return m_eof; }

private:
    int m_fd = -1;
    pid_t m_pid = -1;
    QByteArray m_pending;
    bool m_eof = false;
};

// A loop device attached to an image file; detached (with its partitions) on destruction.
class LoopDevice
{
public:
    ~LoopDevice();
    static bool toolsAvailable();
    bool attach(const QString &imageFile);
    QString path() const { return m_path; }
    QString name() const { return m_path.mid(5); }

private:
    QString m_path;
};

// Runs a program; its exit status (-1 when it could not run), output into `output`.
int run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

// The root-owned helper test configuration; removed again (with its folder when this object
// made it) on destruction.
class TestHelperConfig
{
public:
    ~TestHelperConfig();
    bool write(const QByteArray &content);
    void remove();

private:
    bool m_madeFolder = false;
    bool m_written = false;
};

QString helperBinary();

} // namespace loomcast::test
