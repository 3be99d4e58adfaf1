#include "SettingsWrite.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

namespace loomcast::SettingsWrite {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("SettingsWrite", text);
}

// Room the rewritten file needs besides its own size (QSettings writes a new file and then
// replaces the old one).
constexpr qint64 kSlack = 64 * 1024;

QString reasonFor(const QString &filePath)
{
    const QFileInfo file(filePath);
    const QStorageInfo volume(file.absolutePath());
    if (volume.isValid() && volume.bytesAvailable() >= 0 && volume.bytesAvailable() < file.size() + kSlack)
        return tr("The change could not be saved: the disk is full.");
    if (volume.isValid() && volume.isReadOnly())
        return tr("The change could not be saved: the disk is read-only.");
    const QFileInfo folder(file.absolutePath());
    if (folder.exists() && !folder.isWritable())
        return tr("The change could not be saved: the settings folder cannot be written.");
    return tr("The change could not be saved: the settings file could not be written.");
}

} // namespace

VoidResult set(const QList<QPair<QString, QVariant>> &values)
{
    // An object of its own: QSettings keeps the first error it meets for the object's lifetime,
    // so a long-lived one would go on reporting a failure after the disk has room again. Made by
    // file name, because one made without an organisation name starts with an access error; it
    // shares the file's contents in memory with every other QSettings of the program.
    const QSettings program;
    QSettings settings(program.fileName(), program.format());
    QList<QPair<QString, QVariant>> previous;
    for (const auto &[key, value] : values) {
        previous.append({key, settings.value(key)});
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return {};
    for (const auto &[key, value] : previous) {
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    return fail(Error::Kind::Io, reasonFor(settings.fileName()));
}

VoidResult set(const QString &key, const QVariant &value)
{
    return set(QList<QPair<QString, QVariant>>{{key, value}});
}

} // namespace loomcast::SettingsWrite
