/*
 * Builds the surroundings the helper tests need: image data, a fake kernel tree of plain files and
 * links, a running helper with a socket to it, loop devices and a configuration file. Disks must
 * be in the tree before partitions or attributes are added, since both go through the disk's link
 * in class/block. The client has to be started before it can talk. Process, loop device and
 * configuration file are cleaned up by the destructors of their owners.
 */
#include "HelperTestSupport.h"

#include "HelperProtocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char **environ;

namespace loomcast::test {

// The same size and seed give the same bytes again. Runs take turns, noise first; each is 64 KiB
// to just under 576 KiB long, and the last is cut to fit `size`.
QByteArray makeImageBytes(qint64 size, quint32 seed, bool withPartitionTable)
{
    QByteArray data(size, '\0');
    QRandomGenerator random(seed);
    qint64 offset = 0;
    bool noise = true;
    while (offset < size) {
        const qint64 run = qMin<qint64>(size - offset, 64 * 1024 + qint64(random.bounded(512 * 1024)));
        if (noise) {
            for (qint64 i = 0; i + 4 <= run; i += 4) {
                const quint32 value = random.generate();
                std::memcpy(data.data() + offset + i, &value, 4);
            }
        }
        offset += run;
        noise = !noise;
    }
    if (withPartitionTable && size >= 512) {
        std::memset(data.data(), 0, 512);
        unsigned char *entry = reinterpret_cast<unsigned char *>(data.data()) + 446;
        const quint32 start = 2048;
        // The partition reaches from sector 2048 to the end: 8 MiB are 16384 sectors, which leaves
        // 14336. The lower bound keeps small images from giving a negative number that wraps to a
        // huge one.
        const quint32 sectors = quint32(qMax<qint64>(1, (size / 512) - start));
        entry[4] = 0x0c; // FAT32 LBA
        for (int i = 0; i < 4; ++i) {
            entry[8 + i] = (start >> (8 * i)) & 0xff;
            entry[12 + i] = (sectors >> (8 * i)) & 0xff;
        }
        data[510] = char(0x55);
        data[511] = char(0xaa);
    }
    return data;
}

bool writeGzip(const QString &path, const QByteArray &data, int level)
{
    const QByteArray mode = "wb" + QByteArray::number(level);
    gzFile gz = gzopen(QFile::encodeName(path).constData(), mode.constData());
    if (gz == nullptr)
        return false;
    qint64 offset = 0;
    bool ok = true;
    while (ok && offset < data.size()) {
        const unsigned chunk = unsigned(qMin<qint64>(data.size() - offset, 1 << 20));
        ok = gzwrite(gz, data.constData() + offset, chunk) == int(chunk);
        offset += chunk;
    }
    // gzclose() stands first so that it runs after a failed write too. It also writes out what is
    // still buffered, so its result counts.
    ok = gzclose(gz) == Z_OK && ok;
    return ok && ::chmod(QFile::encodeName(path).constData(), 0644) == 0;
}

bool writeFile(const QString &path, const QByteArray &data, int mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        return false;
    file.close();
    // Set after creation because the umask would take bits away there: under umask 022 a wanted
    // 0664 would end up as 0644.
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

FakeKernelTree::FakeKernelTree(const QString &root) : m_root(root)
{
    QDir().mkpath(sysfsRoot() + QStringLiteral("/class/block"));
    QDir().mkpath(procRoot() + QStringLiteral("/self"));
    QDir().mkpath(devRoot());
    setMounts({});
    setSwaps({});
}

void FakeKernelTree::addDisk(const QString &name, const QString &devNumber, const QString &busPath, bool removable,
                             bool readOnly)
{
    const QString relative = QStringLiteral("devices/") + busPath + QStringLiteral("/block/") + name;
    const QString folder = sysfsRoot() + QLatin1Char('/') + relative;
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/dev"), devNumber.toLatin1() + '\n');
    writeFile(folder + QStringLiteral("/removable"), removable ? "1\n" : "0\n");
    writeFile(folder + QStringLiteral("/ro"), readOnly ? "1\n" : "0\n");
    writeFile(folder + QStringLiteral("/size"), "31116288\n"); // a 16 GB card
    // "device" names the parent in the device tree, as in sysfs; an MMC card says what it is.
    QFile::link(QStringLiteral("../.."), folder + QStringLiteral("/device"));
    if (name.startsWith(QLatin1String("mmcblk")))
        writeFile(folder + QStringLiteral("/../../type"), "SD\n");
    QFile::link(QStringLiteral("../../") + relative, sysfsRoot() + QStringLiteral("/class/block/") + name);
    writeFile(devRoot() + QLatin1Char('/') + name, QByteArray(), 0600);
}

void FakeKernelTree::setAttribute(const QString &name, const QString &attribute, const QByteArray &value)
{
    writeFile(sysfsRoot() + QStringLiteral("/class/block/") + name + QLatin1Char('/') + attribute, value + '\n');
}

void FakeKernelTree::addPartition(const QString &disk, const QString &partition, const QString &devNumber)
{
    // Follows the link to the disk's real folder, because a partition's folder belongs inside it.
    // For a disk not yet added the result would be empty, so addDisk() comes first.
    const QString diskFolder = QFileInfo(sysfsRoot() + QStringLiteral("/class/block/") + disk).canonicalFilePath();
    const QString folder = diskFolder + QLatin1Char('/') + partition;
    QDir().mkpath(folder);
    writeFile(folder + QStringLiteral("/dev"), devNumber.toLatin1() + '\n');
    writeFile(folder + QStringLiteral("/partition"), "1\n");
    writeFile(folder + QStringLiteral("/ro"), "0\n");
    QFile::link(folder, sysfsRoot() + QStringLiteral("/class/block/") + partition);
    writeFile(devRoot() + QLatin1Char('/') + partition, QByteArray(), 0600);
}

// Replaces the whole table; the entries for / and /proc stay, so an empty list takes away just
// what an earlier call put in.
void FakeKernelTree::setMounts(const QList<Mount> &mounts)
{
    QByteArray text = "21 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                      "22 21 0:5 / /proc rw,nosuid - proc proc rw\n";
    int id = 30;
    for (const Mount &mount : mounts) {
        QByteArray point = mount.mountPoint.toUtf8();
        // Backslashes go first, or those of the inserted \040 would be escaped again. "/media/my
        // card" becomes "/media/my\040card".
        point.replace("\\", "\\134").replace(" ", "\\040");
        text += QByteArray::number(id++) + " 21 " + mount.devNumber.toLatin1() + " / " + point +
                " rw,nosuid shared:9 - vfat " + mount.source.toUtf8() + " rw\n";
    }
    writeFile(procRoot() + QStringLiteral("/self/mountinfo"), text);
}

void FakeKernelTree::setSwaps(const QStringList &devices)
{
    QByteArray text = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    for (const QString &device : devices)
        text += device.toUtf8() + "                               partition\t1048572\t\t0\t\t-2\n";
    writeFile(procRoot() + QStringLiteral("/swaps"), text);
}

// Kills and reaps a helper that closeAndWait() has not collected, so a test that stops early
// leaves no process behind.
HelperClient::~HelperClient()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

bool HelperClient::start(const QString &binary, const std::optional<QString> &pkexecUid)
{
    int pair[2];
    // Close-on-exec keeps the test's end out of the helper; the copies that dup2 makes as
    // descriptors 0 and 1 do not have the flag and survive.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    std::vector<QByteArray> environment;
    for (char **e = environ; *e != nullptr; ++e) {
        // Drops a value the test itself inherited, so that the unset case really has none and the
        // set case exactly one.
        if (!QByteArray(*e).startsWith("PKEXEC_UID="))
            environment.emplace_back(*e);
    }
    if (pkexecUid)
        environment.push_back("PKEXEC_UID=" + pkexecUid->toUtf8());
    // Holds pointers into `environment`, which must stay unchanged until posix_spawn() has
    // returned.
    std::vector<char *> envp;
    for (QByteArray &item : environment)
        envp.push_back(item.data());
    envp.push_back(nullptr);
    QByteArray program = QFile::encodeName(binary);
    char *argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    const int error = ::posix_spawn(&m_pid, program.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    m_fd = pair[0];
    // The pid is unspecified after a failure; -1 keeps closeAndWait() and the destructor from
    // using it.
    if (error != 0)
        m_pid = -1;
    return error == 0;
}

bool HelperClient::sendRaw(const QByteArray &bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that would end the test.
        const ssize_t n = ::send(m_fd, bytes.constData() + offset, size_t(bytes.size() - offset), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        offset += n;
    }
    return true;
}

bool HelperClient::send(const QJsonObject &message)
{
    return sendRaw(HelperProtocol::encode(message) + '\n');
}

// Looks in the buffer first, so several messages that came in one read are handed out one per
// call, even after the helper has closed. An unfinished line at the end is never returned.
std::optional<QJsonObject> HelperClient::next(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qsizetype newline = m_pending.indexOf('\n');
        if (newline >= 0) {
            const QByteArray line = m_pending.left(newline);
            m_pending.remove(0, newline + 1);
            // A line that is no JSON object comes out as an empty object, not as nothing.
            return QJsonDocument::fromJson(line).object();
        }
        if (m_eof)
            return std::nullopt;
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return std::nullopt;
        struct pollfd p = {m_fd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            m_eof = true;
        else
            m_pending.append(buffer, n);
    }
}

// One time limit covers the whole exchange: of 10000 ms, after 4000 have passed, next() gets 6000.
// If the helper closes early, the messages so far are dropped too.
QList<QJsonObject> HelperClient::untilFinish(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QList<QJsonObject> messages;
    while (timer.elapsed() < timeoutMs) {
        const std::optional<QJsonObject> message = next(int(timeoutMs - timer.elapsed()));
        if (!message)
            break;
        messages.append(*message);
        if (message->value(QStringLiteral("method")).toString() == QLatin1String(HelperProtocol::kMethodFinish))
            return messages;
    }
    return {};
}

// Shutting down only the sending side gives the helper an end of input. A helper ended by a signal
// gives -1; one still running at the time-out is left to the destructor.
int HelperClient::closeAndWait(int timeoutMs)
{
    ::shutdown(m_fd, SHUT_WR);
    QElapsedTimer timer;
    timer.start();
    while (m_pid > 0 && timer.elapsed() < timeoutMs) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        ::usleep(10 * 1000);
    }
    return -1;
}

// `output` gets standard error mixed in and stays untouched when the result is -1, which also
// covers a crash and more than 60 seconds.
int run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

LoopDevice::~LoopDevice()
{
    if (m_path.isEmpty())
        return;
    // Partitions go first, while the device is still attached.
    run(QStringLiteral("partx"), {QStringLiteral("-d"), m_path});
    run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_path});
}

bool LoopDevice::toolsAvailable()
{
    return run(QStringLiteral("losetup"), {QStringLiteral("--version")}) == 0 &&
           run(QStringLiteral("partx"), {QStringLiteral("--version")}) == 0 &&
           QFileInfo::exists(QStringLiteral("/dev/loop-control"));
}

bool LoopDevice::attach(const QString &imageFile)
{
    QByteArray output;
    if (run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), imageFile}, &output) != 0)
        return false;
    m_path = QString::fromUtf8(output.trimmed());
    return m_path.startsWith(QLatin1String("/dev/loop"));
}

TestHelperConfig::~TestHelperConfig()
{
    remove();
}

bool TestHelperConfig::write(const QByteArray &content)
{
    const QString path = QString::fromLatin1(HelperProtocol::kTestConfigPath);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!QDir().mkpath(folder))
            return false;
        // Set only for a folder that was missing, so remove() leaves one alone that was there
        // before. A second write() does not reset it.
        m_madeFolder = true;
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    m_written = writeFile(path, content, 0644);
    return m_written;
}

// The file goes first because rmdir() takes only an empty folder; the cleared flags make a second
// call, such as the destructor's, do nothing.
void TestHelperConfig::remove()
{
    if (m_written)
        QFile::remove(QString::fromLatin1(HelperProtocol::kTestConfigPath));
    m_written = false;
    if (m_madeFolder)
        QDir().rmdir(QFileInfo(QString::fromLatin1(HelperProtocol::kTestConfigPath)).absolutePath());
    m_madeFolder = false;
}

QString helperBinary()
{
    return QStringLiteral(LOOMCAST_HELPER_BINARY);
}

} // namespace loomcast::test
