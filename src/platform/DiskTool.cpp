/*
 * Runs lsblk and udisksctl as child processes and turns lsblk's JSON into a tree of block devices.
 * listBlockDevices() gets the raw bytes from the virtual listBlockDevicesJson() and hands them to
 * the static parser, so another implementation can supply JSON without starting a program. Both
 * system calls go through one helper, which blocks the calling thread until the tool ends or times
 * out. A failure travels up as an error result.
 */
#include "DiskTool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace loomcast {

namespace {

// Applied once to starting and once to finishing, so a call can block for about 30 seconds, plus
// one more after a kill.
constexpr int toolTimeoutMs = 15'000;

bool readBool(const QJsonValue &v)
{
    if (v.isBool())
        return v.toBool();
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString() == QLatin1String("true");
    if (v.isDouble())
        return v.toInt() != 0;
    return false;
}

// Anything that is not a whole number becomes 0: "512" gives 512, while "1.5G" fails the
// conversion and gives 0.
qint64 readSize(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toInteger(0);
    if (v.isString()) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        return ok ? n : 0;
    }
    return 0;
}

BlockDevice readDevice(const QJsonObject &o)
{
    BlockDevice d;
    d.name = o.value(QStringLiteral("name")).toString();
    d.path = o.value(QStringLiteral("path")).toString();
    d.type = o.value(QStringLiteral("type")).toString();
    d.transport = o.value(QStringLiteral("tran")).toString();
    d.model = o.value(QStringLiteral("model")).toString().trimmed();
    d.serial = o.value(QStringLiteral("serial")).toString().trimmed();
    d.size = readSize(o.value(QStringLiteral("size")));
    d.removable = readBool(o.value(QStringLiteral("rm")));
    d.hotplug = readBool(o.value(QStringLiteral("hotplug")));
    const QJsonValue mounts = o.value(QStringLiteral("mountpoints"));
    // Without a "mountpoints" array the single "mountpoint" value is wrapped in a list, so the
    // loop below serves both forms. A missing or null value is no string and is skipped there.
    const QJsonArray list = mounts.isArray() ? mounts.toArray() : QJsonArray{o.value(QStringLiteral("mountpoint"))};
    for (const QJsonValue &m : list) {
        if (m.isString() && !m.toString().isEmpty())
            d.mountPoints.append(m.toString());
    }
    // Recursion keeps the nesting, such as a disk, its partition and a volume inside that. A child
    // without a path is dropped together with everything below it.
    for (const QJsonValue &child : o.value(QStringLiteral("children")).toArray()) {
        BlockDevice c = readDevice(child.toObject());
        if (!c.path.isEmpty())
            d.children.append(std::move(c));
    }
    return d;
}

Result<QByteArray> runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A tool that tries to read input meets end of file at once instead of waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(toolTimeoutMs))
        return fail(Error::Kind::Io, QStringLiteral("%1 could not be started.").arg(program));
    if (!process.waitForFinished(toolTimeoutMs)) {
        process.kill();
        // Gives the killed process up to a second to end before the QProcess is destroyed.
        process.waitForFinished(1000);
        return fail(Error::Kind::TimedOut, QStringLiteral("%1 did not finish in time.").arg(program));
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(Error::Kind::Io,
                    QStringLiteral("%1 failed: %2")
                        .arg(program, QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
    return process.readAllStandardOutput();
}

} // namespace

DiskTool::~DiskTool() = default;

QString DiskTool::lsblkColumns()
{
    return QStringLiteral("NAME,PATH,TYPE,TRAN,MODEL,SERIAL,SIZE,RM,HOTPLUG,MOUNTPOINTS");
}

Result<QList<BlockDevice>> DiskTool::listBlockDevices()
{
    Result<QByteArray> json = listBlockDevicesJson();
    if (!json)
        return fail(json.error());
    return parseLsblkJson(*json);
}

Result<QList<BlockDevice>> DiskTool::parseLsblkJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A document whose root is an array is refused too. An object without "blockdevices" passes
    // and gives an empty list, not an error.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return fail(Error::Kind::Decoding, QStringLiteral("Unreadable block device list."));
    QList<BlockDevice> devices;
    for (const QJsonValue &v : doc.object().value(QStringLiteral("blockdevices")).toArray()) {
        BlockDevice d = readDevice(v.toObject());
        if (!d.path.isEmpty())
            devices.append(std::move(d));
    }
    return devices;
}

Result<QByteArray> SystemDiskTool::listBlockDevicesJson()
{
    return runTool(QStringLiteral("lsblk"),
                   {QStringLiteral("--json"), QStringLiteral("-b"), QStringLiteral("-o"), lsblkColumns()});
}

VoidResult SystemDiskTool::mountPartition(const QString &device)
{
    // The prefix also keeps a text that begins with a dash from reaching udisksctl, where it could
    // be read as an option.
    if (!device.startsWith(QLatin1String("/dev/")))
        return fail(Error::Kind::InvalidAddress, QStringLiteral("Not a device path."));
    Result<QByteArray> out =
        runTool(QStringLiteral("udisksctl"),
                {QStringLiteral("mount"), QStringLiteral("--no-user-interaction"), QStringLiteral("-b"), device});
    if (!out)
        return fail(out.error());
    return {};
}

} // namespace loomcast
