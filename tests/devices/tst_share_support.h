#pragma once

#include "devices/ShareConversion.h"
#include "share/AppGroup.h"
#include "support/embroidery/Vp4Builder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <sys/time.h>

namespace loomcast::test {

// Writes `data` at `root`/`relative`, making the folders on the way.
inline QString writeFile(const QString &root, const QString &relative, const QByteArray &data = "x")
{
    const QString path = QDir(root).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(data);
    return path;
}

// A small VP4 design of one colour block (several stitches).
inline QByteArray vp4Design()
{
    using fixtures::Vp4Builder;
    const Bytes bytes = Vp4Builder::fromBlocks(
        {{EmbColor(200, 20, 20), {{100, 100, {}}, {110, 105, {}}, {120, 100, {}}, {125, 110, {}}}}});
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

// Every file below `folder`, as paths relative to it, sorted; hidden ones included.
inline QStringList filesBelow(const QString &folder)
{
    QStringList out;
    const QDir root(folder);
    const QFileInfoList infos = root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        if (info.isDir()) {
            for (const QString &below : filesBelow(info.absoluteFilePath()))
                out.append(info.fileName() + QLatin1Char('/') + below);
        } else {
            out.append(info.fileName());
        }
    }
    return out;
}

// Sets the modification time of `path` to `hours` ago.
inline bool setAgeHours(const QString &path, int hours)
{
    const qint64 when = QDateTime::currentSecsSinceEpoch() - 3600 * qint64(hours);
    const timeval times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

inline QString inboxPath()
{
    return *shareInboxURL();
}

inline QString processingPath()
{
    return *shareProcessingURL();
}

// Empties the inbox and the batch folders and sets the conversion counter.
inline void resetShareFolders(qint64 counter = 0)
{
    QDir(inboxPath()).removeRecursively();
    QDir(processingPath()).removeRecursively();
    QSettings group(*appGroupSettingsPath(), QSettings::IniFormat);
    group.setValue(QStringLiteral("lomcConvertCounter"), counter);
    group.sync();
}

inline qint64 convertCounter()
{
    QSettings group(*appGroupSettingsPath(), QSettings::IniFormat);
    return group.value(QStringLiteral("lomcConvertCounter"), 0).toLongLong();
}

// A conversion whose writers give marker bytes (the real writers are tested with the formats);
// `infFails` makes the thread list unwritable.
class MarkerConversion : public ShareConversion
{
public:
    bool infFails = false;
    bool designFails = false; // the writers refuse every design

    std::optional<Bytes> writeDesign(const EmbPattern &pattern, const QString &format) const override
    {
        if (designFails || (format != QLatin1String("pes") && format != QLatin1String("exp")))
            return std::nullopt;
        const std::string text = format.toStdString() + ":" + std::to_string(pattern.stitches.size());
        return Bytes(text.begin(), text.end());
    }
    std::optional<Bytes> writeInf(const EmbPattern &) const override
    {
        if (infFails)
            return std::nullopt;
        return Bytes{'i', 'n', 'f'};
    }
};

} // namespace loomcast::test
