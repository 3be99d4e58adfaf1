#pragma once

// Helpers shared by the flashing tests: image containers made byte by byte and small file
// helpers. Tasks are awaited with loomcast::test::syncWait (tests/support/Watchdog.h).

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <sys/stat.h>
#include <utime.h>

namespace flashtest {

struct ContainerSpec
{
    QByteArray magic = "LOOMIMG1";
    quint64 payloadOffset = 96;
    quint64 payloadLength = 0; // default: the payload's size
    quint64 uncompressedBytes = 1 << 20;
    QByteArray payload;
    QByteArray trailing;    // bytes after the payload
    qint64 truncateTo = -1; // cut the file to this many bytes
};

inline QByteArray containerBytes(const ContainerSpec &s)
{
    QByteArray head(96, '\0');
    head.replace(0, qMin<qsizetype>(8, s.magic.size()), s.magic.left(8));
    head.replace(8, 16, QByteArray(16, 'x')); // fields the reader skips
    const auto put = [&head](int at, quint64 v) { qToLittleEndian<quint64>(v, head.data() + at); };
    put(24, s.payloadOffset);
    put(32, s.payloadLength ? s.payloadLength : quint64(s.payload.size()));
    put(80, s.uncompressedBytes);
    QByteArray bytes = head;
    if (s.payloadOffset > 96 && s.payloadOffset < (1u << 20))
        bytes.append(QByteArray(qsizetype(s.payloadOffset - 96), 'p'));
    bytes += s.payload + s.trailing;
    if (s.truncateTo >= 0)
        bytes.truncate(s.truncateTo);
    return bytes;
}

// The error text of a failed result, for test messages; empty for a success.
template <typename R> const char *errorText(const R &r)
{
    static thread_local QByteArray text;
    text = r.has_value() ? QByteArray() : r.error().message.toUtf8();
    return text.constData();
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool setModified(const QString &path, qint64 secsSinceEpoch)
{
    struct utimbuf t
    {
        time_t(secsSinceEpoch), time_t(secsSinceEpoch)
    };
    return ::utime(QFile::encodeName(path).constData(), &t) == 0;
}

inline int modeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

inline QStringList entries(const QString &dir)
{
    QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    list.sort();
    return list;
}

} // namespace flashtest
