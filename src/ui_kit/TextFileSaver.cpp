#include "TextFileSaver.h"

#include "DialogScript.h"

#include <QDir>
#include <QFileDialog>
#include <QSaveFile>
#include <QStandardPaths>

namespace loomcast::TextFileSaver {

VoidResult write(const QString &path, const QString &text)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(Error::Kind::Io, QObject::tr("Could not save the file: %1").arg(file.errorString()));
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(Error::Kind::Io, QObject::tr("Could not save the file: %1").arg(why));
    }
    if (!file.commit())
        return fail(Error::Kind::Io, QObject::tr("Could not save the file: %1").arg(file.errorString()));
    return {};
}

void save(QWidget *parent, const QString &caption, const QString &suggestedName, const QString &text,
          std::function<void(std::optional<VoidResult>)> done)
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    auto *dialog = new QFileDialog(parent, caption, QDir(folder).filePath(suggestedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, text, done = std::move(done)](int result) {
        if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
            if (done)
                done(std::nullopt);
            return;
        }
        VoidResult r = write(dialog->selectedFiles().constFirst(), text);
        if (done)
            done(std::move(r));
    });
    presentDialog(dialog);
}

} // namespace loomcast::TextFileSaver
