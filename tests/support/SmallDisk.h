#pragma once

// Small, full file systems for tests of what a write does when the disk is full. The test program
// moves into a mount namespace of its own before main, while it has a single thread, so every
// thread it starts later sees the same mounts; nobody else sees them, and they go away with the
// program. Needs root; elsewhere (or in a chroot, whose root is no mount point) `unavailable`
// says why, for a QSKIP.
//
//     LOOMCAST_PRIVATE_MOUNTS();               // once, at file scope of the test program
//     ...
//     if (!SmallDisk::unavailable().isEmpty())
//         QSKIP(qPrintable(SmallDisk::unavailable()));
//     SmallDisk disk;
//     QVERIFY2(disk.mount(64 * 1024), qPrintable(disk.error()));
//     disk.fill();                             // no byte left

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace loomcast::test {

class SmallDisk
{
public:
    // Why no small file system can be mounted here; empty when it can.
    static QString &unavailable()
    {
        static QString why = QStringLiteral("the program did not ask for private mounts");
        return why;
    }

    // Moves the program into a private mount namespace; called before main.
    static bool enterPrivateMounts()
    {
        QString &why = unavailable();
        if (::geteuid() != 0) {
            why = QStringLiteral("mounting a small tmpfs needs root");
            return false;
        }
        if (threads() != 1) {
            why = QStringLiteral("the program already runs threads");
            return false;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            why = QStringLiteral("no mount namespace here: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = QStringLiteral("no private mount namespace here (a chroot?): ") +
                  QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        why.clear();
        return true;
    }

    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder.path()).constData(), MNT_DETACH);
    }

    // Mounts a tmpfs of `bytes` on a new temporary folder.
    bool mount(qint64 bytes)
    {
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (!m_folder.isValid()) {
            m_error = m_folder.errorString();
            return false;
        }
        if (::mount("tmpfs", QFile::encodeName(m_folder.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_error = QStringLiteral("mount: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        m_mounted = true;
        return true;
    }

    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }
    QString error() const { return m_error; }

    // Takes every byte still free with a file of its own (".filler"); false when the disk did not
    // end up full.
    bool fill()
    {
        QFile filler(filePath(QStringLiteral(".filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        // A last partial block, byte by byte.
        while (filler.write("f", 1) == 1) {
        }
        return filler.error() != QFileDevice::NoError;
    }

private:
    static int threads()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Threads:", 0) == 0)
                return std::stoi(line.substr(8));
        }
        return -1;
    }

    QTemporaryDir m_folder;
    QString m_error;
    bool m_mounted = false;
};

// The whole content of a file, or "<missing>".
inline QByteArray readWholeFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Writes `data` as the file's whole content, every byte checked.
inline bool writeWholeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

// Every name in `folder` (hidden ones too) but a small disk's filler.
inline QStringList namesBesideFiller(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

} // namespace loomcast::test

// Asks for private mounts for the whole test program (before main, at file scope).
#define LOOMCAST_PRIVATE_MOUNTS()                                                                                      \
    [[maybe_unused]] static const bool loomcastPrivateMounts = loomcast::test::SmallDisk::enterPrivateMounts()
