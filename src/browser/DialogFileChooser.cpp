#include "DialogFileChooser.h"

#include "common/SettingsKeys.h"
#include "ui_kit/DialogScript.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>

#include <algorithm>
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

// Hides the entries the upload rule does not allow (folders always stay).
class UploadFilter : public QSortFilterProxyModel
{
public:
    UploadFilter(QSet<QString> allowed, QObject *parent) : QSortFilterProxyModel(parent), m_allowed(std::move(allowed))
    {
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &parent) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (!files)
            return true;
        // The model may not know yet whether a folder on the way to the shown one is a folder:
        // ask the file system.
        const QModelIndex index = files->index(row, 0, parent);
        const QString path = files->filePath(index);
        return FileChooser::isSelectable(files->fileName(index), QFileInfo(path).isDir(), m_allowed);
    }

private:
    QSet<QString> m_allowed;
};

// A file dialog that chooses files and folders together. What the list chooses is taken as it
// is, folders included, when the accept button is pressed. A path typed into the name field goes
// where Qt's file dialogs go: Return on a folder opens it (the dialog stays open), on files that
// may be chosen accepts them. Return in the list opens the folder there, as Qt's list does.
class UploadDialog : public QFileDialog
{
public:
    UploadDialog(QWidget *parent, const QString &title, QSet<QString> allowed)
        : QFileDialog(parent, title), m_allowed(std::move(allowed))
    {
    }

    // Call once the dialog is set up (its widgets exist then).
    void followTyping()
    {
        m_name = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *list = findChild<QListView *>(QStringLiteral("listView"));
        if (!m_name || !list)
            return;
        connect(m_name, &QLineEdit::textEdited, this, [this] { m_typed = true; });
        // Choosing in the list with the mouse or the keys (not Qt selecting what is typed there)
        // makes the list's choice count.
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
        connect(this, &QFileDialog::directoryEntered, this, [this] { m_typed = false; });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
            m_typed = false;
        return QFileDialog::eventFilter(watched, event);
    }

protected:
    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.isEmpty())
            return;
        if (m_typed && m_name && !m_name->text().trimmed().isEmpty()) {
            for (const QString &path : chosen) {
                const QFileInfo info(path);
                if (info.isDir()) {
                    setDirectory(info.absoluteFilePath());
                    m_name->clear();
                    m_typed = false;
                    return;
                }
                if (!info.exists()) {
                    // Qt's own words, in a box that does not wait in an event loop of its own.
                    auto *box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                                QFileDialog::tr("%1\nFile not found.\nPlease verify the "
                                                                "correct file name was given.")
                                                    .arg(info.fileName()),
                                                QMessageBox::Ok, this);
                    box->setTextFormat(Qt::PlainText);
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                    return;
                }
                if (!FileChooser::isSelectable(info.fileName(), false, m_allowed))
                    return; // a file the list would not offer either
            }
        } else if (!std::all_of(chosen.cbegin(), chosen.cend(),
                                [](const QString &p) { return QFileInfo::exists(p); })) {
            return;
        }
        QDialog::accept();
    }

private:
    QSet<QString> m_allowed;
    QLineEdit *m_name = nullptr;
    bool m_typed = false;
};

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
    returnFocusWhenDone(dialog.get());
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
    returnFocusWhenDone(dialog.get());
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    co_return chosenPath(*dialog, result);
}

QCoro::Task<QList<QUrl>> DialogFileChooser::chooseUploadItems(UploadRequest request)
{
    std::unique_ptr<UploadDialog, DeleteLater> dialog(
        new UploadDialog(m_parent, request.title, request.allowedExtensions));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, request.prompt);
    // Where the last upload was chosen from, else the home folder (never the program's working folder).
    const QString last = QSettings().value(QLatin1String(SettingsKeys::lastUploadFolder)).toString();
    dialog->setDirectory(!last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath());
    if (!request.allowedExtensions.isEmpty())
        dialog->setProxyModel(new UploadFilter(request.allowedExtensions, dialog.get()));
    if (!request.message.isEmpty()) {
        auto *label = new QLabel(request.message, dialog.get());
        label->setTextFormat(Qt::PlainText);
        if (auto *grid = qobject_cast<QGridLayout *>(dialog->layout()))
            grid->addWidget(label, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->followTyping();
    returnFocusWhenDone(dialog.get());
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    QList<QUrl> urls;
    if (result == QDialog::Accepted) {
        for (const QString &path : dialog->selectedFiles())
            urls.append(QUrl::fromLocalFile(path));
        QSettings().setValue(QLatin1String(SettingsKeys::lastUploadFolder), dialog->directory().absolutePath());
    }
    co_return urls;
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
    returnFocusWhenDone(box.get());
    box->open();
    co_await qCoro(box.get(), &QMessageBox::finished);
    if (box->clickedButton() == replace)
        co_return ReplaceChoice::Replace;
    if (box->clickedButton() == skip)
        co_return ReplaceChoice::Skip;
    co_return ReplaceChoice::Cancel;
}

} // namespace loomcast
