// Preparing a share batch: the walk through shared folders, the filter by the adapter's allowed
// extensions, the conversion of VP4 designs under counted names, and the summary line.
#include "DeviceStore.h"
#include "ShareFiles.h"
#include "common/SettingsKeys.h"
#include "common/VisibleName.h"
#include "share/AppGroup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>

namespace loomcast {

namespace {

// The extension in comparable form: after the last dot (none for a name that starts or ends
// with its only dot), trimmed, lower-cased, without dots at both ends.
QString normalizedExtension(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == fileName.size() - 1)
        return {};
    const QStringList normal = normalizeExtensions({fileName.mid(dot + 1)});
    return normal.isEmpty() ? QString() : normal.first();
}

struct ExtensionFilter
{
    std::optional<QSet<QString>> allowed;

    bool accepts(const QString &fileName) const
    {
        if (!allowed || allowed->contains(QStringLiteral("*")))
            return true;
        const QString extension = normalizedExtension(fileName);
        return !extension.isEmpty() && allowed->contains(extension);
    }
};

// A regular file becomes an entry at `path` when its type is allowed, else a not-transferred name.
void addFile(const QFileInfo &info, const QString &path, const ExtensionFilter &filter,
             DeviceStore::CollectedEntries &out)
{
    if (!info.isFile())
        return;
    if (!filter.accepts(info.fileName())) {
        out.notTransferred.append(info.fileName());
        return;
    }
    const QString file = info.absoluteFilePath();
    out.entries.append({file, path, file, path});
}

// Appends the files below `folder` (not hidden, sorted by name, folders entered in place, links
// to folders not followed). `relative` is the path of `folder` inside the batch folder.
void walkFolder(const QString &folder, const QString &relative, const ExtensionFilter &filter,
                DeviceStore::CollectedEntries &out)
{
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &info : infos) {
        const QString path = relative + QLatin1Char('/') + info.fileName();
        if (info.isDir()) {
            if (!info.isSymLink())
                walkFolder(info.absoluteFilePath(), path, filter, out);
            continue;
        }
        addFile(info, path, filter, out);
    }
}

QString lastComponent(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "a/b/" for "a/b/c.pes", "" for "c.pes".
QString folderPart(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? name : name.left(dot);
}

// The stem of a converted design: a leading "UUID_" (left by some sharing programs) is dropped
// when something remains after it.
QString convertedStem(const QString &remotePath)
{
    const QString stem = withoutExtension(lastComponent(remotePath));
    static const QRegularExpression uuidPrefix(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}_"));
    if (!uuidPrefix.isValid())
        return stem;
    const QRegularExpressionMatch match = uuidPrefix.match(stem);
    if (match.hasMatch() && match.capturedLength() < stem.size())
        return stem.mid(match.capturedLength());
    return stem;
}

// `folder` + `base`.`format`, or the first of "base (2)", "base (3)", ... for which neither the
// design nor (with a companion) its ".inf" path is taken. Compared without regard to case.
QString freeConvertedPath(const QString &folder, const QString &base, const QString &format, bool companion,
                          const QStringList &used)
{
    QSet<QString> taken;
    for (const QString &u : used)
        taken.insert(u.toLower());
    for (qint64 n = 1;; ++n) {
        const QString stem = n == 1 ? base : base + QStringLiteral(" (%1)").arg(n);
        const QString design = folder + stem + QLatin1Char('.') + format;
        const QString inf = folder + stem + QStringLiteral(".inf");
        if (!taken.contains(design.toLower()) && (!companion || !taken.contains(inf.toLower())))
            return design;
    }
}

} // namespace

DeviceStore::CollectedEntries DeviceStore::collectTransferEntries(const QStringList &urls,
                                                                  const std::optional<QSet<QString>> &allowed)
{
    ExtensionFilter filter;
    if (allowed) {
        const QStringList normal = normalizeExtensions(*allowed);
        filter.allowed = QSet<QString>(normal.begin(), normal.end());
    }
    CollectedEntries out;
    for (const QString &url : urls) {
        const QFileInfo info(url);
        if (!info.exists())
            continue;
        if (info.isDir()) {
            walkFolder(info.absoluteFilePath(), info.fileName(), filter, out);
            continue;
        }
        addFile(info, info.fileName(), filter, out);
    }
    return out;
}

DeviceStore::ConvertedEntries DeviceStore::convertVP4Entries(QList<TransferEntry> entries, QStringList notTransferred,
                                                             const QString &format, const ShareConversion &conversion)
{
    ConvertedEntries out;
    out.notTransferred = std::move(notTransferred);
    if (entries.isEmpty())
        return out;
    QStringList used;
    for (const TransferEntry &e : std::as_const(entries))
        used.append(e.remotePath);

    const bool known = format == QLatin1String("pes") || format == QLatin1String("exp");
    for (const TransferEntry &entry : std::as_const(entries)) {
        if (normalizedExtension(lastComponent(entry.localURL)) != QLatin1String("vp4") || !known) {
            out.entries.append(entry);
            continue;
        }
        const QString fileName = lastComponent(entry.localURL);
        // A design that cannot be read, decodes to fewer than 2 stitches or that the writers
        // refuse will fail the same way next time: it is named and not kept. Only a temporary
        // file that could not be written is worth another try.
        QFile file(entry.localURL);
        if (!file.open(QIODevice::ReadOnly)) {
            out.notTransferred.append(fileName);
            continue;
        }
        const QByteArray data = file.readAll();
        file.close();
        const EmbPattern pattern = conversion.readVp4(asBytes(data));
        const std::optional<Bytes> written =
            pattern.stitches.size() < 2 ? std::nullopt : conversion.writeDesign(pattern, format);
        if (!written) {
            out.notTransferred.append(fileName);
            continue;
        }
        const std::optional<QString> designFile =
            writeShareTemporaryFile(withoutExtension(fileName) + QLatin1Char('.') + format, *written);
        if (!designFile) {
            out.notTransferred.append(fileName);
            out.unconverted.append(entry);
            continue;
        }

        const bool exp = format == QLatin1String("exp");
        const QString base = nextConvertedName() + QLatin1Char('-') + convertedStem(entry.remotePath);
        const QString remotePath = freeConvertedPath(folderPart(entry.remotePath), base, format, exp, used);
        used.append(remotePath);
        out.entries.append({*designFile, remotePath, entry.sourceURL, entry.sharedPath});
        ++out.convertedCount;

        if (!exp)
            continue;
        const std::optional<Bytes> inf = conversion.writeInf(pattern);
        const std::optional<QString> infFile =
            inf ? writeShareTemporaryFile(withoutExtension(fileName) + QStringLiteral(".inf"), *inf) : std::nullopt;
        if (!infFile)
            continue;
        const QString infPath = withoutExtension(remotePath) + QStringLiteral(".inf");
        used.append(infPath);
        out.entries.append({*infFile, infPath, entry.sourceURL, entry.sharedPath});
    }
    return out;
}

QString DeviceStore::nextConvertedName()
{
    const std::optional<QString> path = appGroupSettingsPath();
    std::unique_ptr<QSettings> settings =
        path ? std::make_unique<QSettings>(*path, QSettings::IniFormat) : std::make_unique<QSettings>();
    const QString key = QLatin1String(SettingsKeys::convertCounter);
    const qint64 next = settings->value(key, 0).toLongLong() + 1;
    settings->setValue(key, next);
    settings->sync();
    return QStringLiteral("lomc%1").arg(next, 3, 10, QLatin1Char('0'));
}

std::pair<QString, StatusType> DeviceStore::shareSummary(int sent, int failed, int converted,
                                                         const QStringList &notTransferred, const QString &format,
                                                         const QStringList &failedNames)
{
    // Every piece is put in with one pass, so a file name holding "%1" stays as it is.
    const QString s = QString::number(sent);
    const QString c = QString::number(converted);
    const QString p = QString::number(sent - converted);
    const QString k = visibleNames(notTransferred);
    const QString fmt = format.toUpper();
    const bool onlyConverted = sent - converted == 0;
    if (failed > 0 && sent > 0) {
        const QString names = visibleNames(failedNames);
        if (!k.isEmpty())
            return {
                tr("Partially transferred: %1 successful. Upload failed: %2. Not transferred (unsupported type): %3")
                    .arg(s, names, k),
                StatusType::warning};
        return {tr("Partially transferred: %1 successful. Upload failed: %2").arg(s, names), StatusType::warning};
    }
    if (failed > 0)
        return {tr("Transfer failed: %1 files could not be sent.").arg(QString::number(failed)), StatusType::error};
    if (!notTransferred.isEmpty()) {
        if (converted == 1 && onlyConverted)
            return {tr("VP4 converted to %1 and sent. Not transferred (unsupported file type): %2").arg(fmt, k),
                    StatusType::warning};
        if (converted >= 2 && onlyConverted)
            return {tr("%1 VP4 designs converted to %2 and sent. Not transferred (unsupported file type): %3")
                        .arg(c, fmt, k),
                    StatusType::warning};
        return {tr("Partially transferred: %1 successful. Not transferred (unsupported file type): %2").arg(s, k),
                StatusType::warning};
    }
    if (converted == 1 && onlyConverted)
        return {tr("VP4 converted to %1 and sent.").arg(fmt), StatusType::success};
    if (converted >= 2 && onlyConverted)
        return {tr("%1 VP4 designs converted to %2 and sent.").arg(c, fmt), StatusType::success};
    if (converted >= 1)
        return {tr("%1 VP4 converted to %2, %3 file(s) sent.").arg(c, fmt, p), StatusType::success};
    if (sent == 1)
        return {tr("Transfer completed: 1 file successfully sent."), StatusType::success};
    return {tr("Transfer completed: %1 files successfully sent.").arg(s), StatusType::success};
}

} // namespace loomcast
