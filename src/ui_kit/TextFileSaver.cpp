/*
 * Asks for a file name in a save dialog, then writes the text there and reports the outcome
 * through a callback. The dialog's finished signal drives the write, so the caller gets its result
 * from the callback and not from a return value.
 */
#include "TextFileSaver.h"

#include "DialogScript.h"
#include "common/SafeSave.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace loomcast::TextFileSaver {

VoidResult write(const QString &path, const QString &text)
{
    if (VoidResult saved = SafeSave::write(path, text.toUtf8()); !saved)
        return fail(Error::Kind::Io, QObject::tr("Could not save the file: %1").arg(saved.error().message));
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
    // The handler keeps its own copies of the text and callback, because it runs after save() has
    // returned.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, text, done = std::move(done)](int result) {
        // An empty optional means no file was chosen; a failed write arrives as a result holding
        // an error.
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
