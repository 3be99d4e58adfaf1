/*
 * Reads what the kernel says about block devices, mounts and swaps from text files below a sysfs
 * root and a procfs root that the caller passes in. Nothing is cached, so two calls can see
 * different states. The block functions build their paths through blockDir; the mount and swap
 * readers fetch a whole file within a bound and hand it to a parser that works on plain bytes and
 * needs no file. Missing facts become nothing, an empty string or an empty list.
 */
#include "KernelView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace loomcast::KernelView {

namespace {

QString blockDir(const QString &sysfsRoot, const QString &name)
{
    return sysfsRoot + QStringLiteral("/class/block/") + name;
}

// A file that cannot be opened gives nothing, while one that opens but is empty gives an empty
// array. Content past `limit` is cut off.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // procfs and sysfs files report size 0: read until the end, within a bound.
    QByteArray data;
    while (data.size() < limit) {
        // Asking only for the remaining room keeps `data` from growing past `limit`.
        const QByteArray chunk = file.read(limit - data.size());
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    return data;
}

// mountinfo and swaps escape space, tab, newline and backslash as \ooo.
QString unescapeOctal(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash: in "a\040" it stands at 1 and the size is 5,
        // so 1 + 3 < 5 holds.
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = digits.size() == 3;
            for (char c : digits)
                ok = ok && c >= '0' && c <= '7';
            if (ok) {
                // "040" in base 8 is 32, a space. Skipping 3 here and 1 in the loop header passes
                // the whole escape.
                out.append(char(digits.toInt(nullptr, 8)));
                i += 3;
                continue;
            }
        }
        // A backslash without three octal digits after it is kept as it stands.
        out.append(field.at(i));
    }
    // Decoded only after every byte is restored, because an escape stands for one byte and a UTF-8
    // character can span several.
    return QString::fromUtf8(out);
}

} // namespace

std::optional<QByteArray> blockAttribute(const QString &sysfsRoot, const QString &name, const QString &attribute)
{
    std::optional<QByteArray> data = readSmallFile(blockDir(sysfsRoot, name) + QLatin1Char('/') + attribute, 4096);
    // Sysfs ends its values with a newline: "8:16\n" becomes "8:16", which can be compared with
    // mountinfo's field.
    if (data)
        *data = data->trimmed();
    return data;
}

bool blockDeviceExists(const QString &sysfsRoot, const QString &name)
{
    return QFileInfo(blockDir(sysfsRoot, name)).isDir();
}

bool isPartition(const QString &sysfsRoot, const QString &name)
{
    return QFileInfo::exists(blockDir(sysfsRoot, name) + QStringLiteral("/partition"));
}

QString canonicalDevicePath(const QString &sysfsRoot, const QString &name)
{
    // The entries in class/block are symbolic links into the device tree. For a name that does not
    // exist the result is an empty string.
    return QFileInfo(blockDir(sysfsRoot, name)).canonicalFilePath();
}

BlockDeviceView blockDevice(const QString &sysfsRoot, const QString &name)
{
    BlockDeviceView view;
    view.name = name;
    view.devNumber = QString::fromLatin1(blockAttribute(sysfsRoot, name, QStringLiteral("dev")).value_or(QByteArray()));
    if (!view.devNumber.isEmpty())
        view.devNumbers.append(view.devNumber);
    // A missing or unparsable number leaves `diskSeq` unset, so it cannot be confused with a real
    // value.
    if (const std::optional<QByteArray> seq = blockAttribute(sysfsRoot, name, QStringLiteral("diskseq"))) {
        bool ok = false;
        const quint64 value = seq->toULongLong(&ok);
        if (ok)
            view.diskSeq = value;
    }
    // Partitions are subfolders of the disk's folder that carry a "partition" file.
    const QDir dir(blockDir(sysfsRoot, name));
    // Sorted by name as text, so "sdb10" comes before "sdb2".
    const QStringList entries = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &entry : entries) {
        if (!QFileInfo::exists(dir.filePath(entry + QStringLiteral("/partition"))))
            continue;
        view.partitionNames.append(entry);
        const std::optional<QByteArray> dev = readSmallFile(dir.filePath(entry + QStringLiteral("/dev")), 64);
        // A partition without a readable number still stays in `partitionNames`; the two lists can
        // differ in length and must not be matched by index.
        if (dev && !dev->trimmed().isEmpty())
            view.devNumbers.append(QString::fromLatin1(dev->trimmed()));
    }
    return view;
}

QList<MountEntry> parseMountInfo(const QByteArray &text)
{
    // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
    QList<MountEntry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 7)
            continue;
        // Optional fields vary in number, so the dash is searched for, from index 6 on, past the
        // fixed fields. In "36 35 8:17 / /mnt rw shared:1 - vfat /dev/sdb1 rw" it is at 7 and the
        // source at 9.
        const qsizetype dash = fields.indexOf(QByteArray("-"), 6);
        if (dash < 0)
            continue;
        MountEntry entry;
        entry.devNumber = QString::fromLatin1(fields.at(2));
        entry.mountPoint = unescapeOctal(fields.at(4));
        // A line that ends early still yields an entry, with an empty source, so its device number
        // and mount point are not lost.
        if (dash + 2 < fields.size())
            entry.source = unescapeOctal(fields.at(dash + 2));
        entries.append(entry);
    }
    return entries;
}

// Empty text splits into one empty line, which is passed over as the header, so the result is an
// empty list.
QStringList parseSwaps(const QByteArray &text)
{
    QStringList names;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the header
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        // The name ends at the first space or tab, whichever comes first, or at the end of the
        // line when there is neither.
        const qsizetype end = line.indexOf(' ') < 0 ? line.size() : line.indexOf(' ');
        const qsizetype tab = line.indexOf('\t');
        names.append(unescapeOctal(line.left(tab >= 0 && tab < end ? tab : end)));
    }
    return names;
}

// An unreadable table is kept apart from an empty one, so the caller can tell "unknown" from
// "nothing mounted".
std::optional<QList<MountEntry>> readMountInfo(const QString &procRoot)
{
    const std::optional<QByteArray> text =
        readSmallFile(procRoot + QStringLiteral("/self/mountinfo"), 16 * 1024 * 1024);
    if (!text)
        return std::nullopt;
    return parseMountInfo(*text);
}

QStringList readSwaps(const QString &procRoot)
{
    // A kernel without swap support has no swaps file: then nothing is swapped on.
    return parseSwaps(readSmallFile(procRoot + QStringLiteral("/swaps"), 1024 * 1024).value_or(QByteArray()));
}

} // namespace loomcast::KernelView
