#include "DialogFileChooser.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace loomcast {

namespace {

struct DeleteLater
{
    void operator()(QObject *o) const { o->deleteLater(); }
};

// The one chosen path of a dialog that was accepted.
std::optional<QString> chosenPath(QFileDialog &dialog, int result)
{
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

DialogFileChooser::DialogFileChooser(QWidget *parent) : m_parent(parent) {}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseSaveFile(SaveRequest request)
{
    std::unique_ptr<QFileDialog, DeleteLater> dialog(new QFileDialog(m_parent, request.title));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    dialog->setOption(QFileDialog::DontUseNativeDialog); // the same dialog and overwrite question everywhere
    dialog->selectFile(request.suggestedName);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    co_return chosenPath(*dialog, result);
}

QCoro::Task<std::optional<QString>> DialogFileChooser::chooseFolder(FolderRequest request)
{
    std::unique_ptr<QFileDialog, DeleteLater> dialog(new QFileDialog(m_parent, request.title));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    if (!request.message.isEmpty()) {
        // The non-native dialog has no message line of its own: a plain label above its grid.
        auto *label = new QLabel(request.message, dialog.get());
        label->setTextFormat(Qt::PlainText);
        dialog->setWindowTitle(request.title);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    co_return chosenPath(*dialog, result);
}

QCoro::Task<FileChooser::ReplaceChoice> DialogFileChooser::confirmReplace(QString folder, QStringList existingNames)
{
    std::unique_ptr<QMessageBox, DeleteLater> box(new QMessageBox(m_parent));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QObject::tr("Replace Files?"));
    if (existingNames.size() == 1)
        box->setText(QObject::tr("“%1” already exists in “%2”.").arg(existingNames.constFirst(), folder));
    else
        box->setText(QObject::tr("%1 files already exist in “%2”.").arg(existingNames.size()).arg(folder));
    box->setInformativeText(QObject::tr("Replace them, skip them, or cancel the download?"));
    box->setDetailedText(existingNames.join(QLatin1Char('\n')));
    QPushButton *replace = box->addButton(QObject::tr("Replace"), QMessageBox::DestructiveRole);
    QPushButton *skip = box->addButton(QObject::tr("Skip"), QMessageBox::AcceptRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(skip);
    box->open();
    co_await qCoro(box.get(), &QMessageBox::finished);
    if (box->clickedButton() == replace)
        co_return ReplaceChoice::Replace;
    if (box->clickedButton() == skip)
        co_return ReplaceChoice::Skip;
    co_return ReplaceChoice::Cancel;
}

} // namespace loomcast
