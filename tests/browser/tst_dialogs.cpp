// The desktop file dialogs: texts, answers, and screenshots in a light and a dark palette.
#include "browser/DialogFileChooser.h"
#include "common/Async.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace loomcast;

namespace {

// Finds a visible top-level window of the wanted type. Hidden ones are passed over, since a closed
// dialog can outlive its closing. The result is null until the dialog has opened, so callers poll
// with QTRY_VERIFY.
template <typename T> T *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<T *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// QVERIFY returns from this helper and not from its caller: a failed save marks the test as
// failed, but the code after the call still runs. The folder macro must be a string literal,
// because it is joined to "/" at compile time.
void saveShot(QWidget *widget, const QString &name)
{
    QDir().mkpath(QStringLiteral(LOOMCAST_SCREENS_DIR));
    QVERIFY(widget->grab().save(QStringLiteral(LOOMCAST_SCREENS_DIR "/") + name));
}

QPalette darkPalette()
{
    // setColor() without a colour group sets the active, inactive and disabled groups alike, so
    // disabled controls look the same as enabled ones in these shots.
    QPalette p;
    p.setColor(QPalette::Window, QColor(40, 40, 44));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(28, 28, 30));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(55, 55, 60));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(10, 132, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    return p;
}

// Runs a chooser task while `drive` answers the dialog it opens.
template <typename T, typename Drive> std::optional<T> answer(QCoro::Task<T> task, Drive drive)
{
    // Empty means that the task never finished. Where T is itself an optional, as for the save and
    // folder dialogs, there are two levels: the outer one says that the dialog was answered, the
    // inner one whether something was chosen or the dialog was cancelled.
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&result](T value) { result = std::move(value); });
    // A failing QVERIFY or QCOMPARE inside `drive` leaves just the lambda. If the dialog is then
    // still open, the wait below runs its full 10 seconds and the caller gets an empty result.
    drive();
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10000))
        qWarning("the dialog was not answered");
    return result;
}

// "Designs" (with "inner.pes"), "rose.pes", "rose.dst" and "archive.ZIP" in a folder of their own.
struct LocalFiles
{
    QTemporaryDir dir;

    LocalFiles()
    {
        // The folder comes first because opening "Designs/inner.pes" for writing does not create
        // missing folders.
        QDir(dir.path()).mkpath(QStringLiteral("Designs"));
        for (const char *name : {"rose.pes", "rose.dst", "archive.ZIP", "Designs/inner.pes"}) {
            QFile file(QDir(dir.path()).filePath(QString::fromLatin1(name)));
            if (!file.open(QIODevice::WriteOnly))
                qWarning("cannot make %s", name);
        }
    }
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
};

QListView *fileList(QFileDialog *dialog)
{
    // "listView" is the object name inside Qt's own file dialog. A native dialog has no such
    // child, and the result would be null.
    return dialog->findChild<QListView *>(QStringLiteral("listView"));
}

// Waits until the dialog's list shows `name` and returns its row's index.
QModelIndex listed(QFileDialog *dialog, const QString &name)
{
    // The dialog reads folders in the background, so a row may be missing just after opening or
    // changing folder. The search is repeated for up to 5 seconds and gives an invalid index if
    // the name never shows up.
    QListView *list = fileList(dialog);
    QModelIndex found;
    (void)QTest::qWaitFor(
        [&] {
            // Rows are counted under the view's root index, because the model is a tree and the
            // list shows one folder of it. Without a list the loop does nothing and the wait times
            // out.
            for (int row = 0; list && row < list->model()->rowCount(list->rootIndex()); ++row) {
                const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
                if (index.data().toString() == name)
                    found = index;
            }
            return found.isValid();
        },
        5000);
    return found;
}

// Sorted, so the order in which the dialog reports its files does not matter. Expected lists must
// be in the same order, in which capitals come before small letters: "Designs" before "rose.pes".
QStringList fileNames(const QList<QUrl> &urls)
{
    QStringList names;
    for (const QUrl &url : urls)
        names.append(QFileInfo(url.toLocalFile()).fileName());
    names.sort();
    return names;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The one extension offered is "pes". That makes "rose.dst" the file the dialog must refuse,
    // while archives and folders stay available without being named here.
    FileChooser::UploadRequest uploadRequest() const
    {
        return {QStringLiteral("Upload to Loomcast"),
                QStringLiteral("Upload"),
                QStringLiteral("Embroidery files, ZIP archives and folders"),
                {QStringLiteral("pes")}};
    }

private slots:
    // Runs once before the tests, so the environment is in place before they make a dialog or a
    // QSettings object. Otherwise they would read and change the settings of whoever runs them.
    // The home folder is really created, as the upload dialog is expected to open in it.
    void initTestCase()
    {
        // Settings (the dialogs' and ours) and the home folder in a folder of the test's own.
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        QDir().mkpath(m_dir.filePath(QStringLiteral("home")));
        // A fixed style keeps the screenshots from depending on the desktop's theme.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void saveDialog_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void saveDialog()
    {
        QFETCH(bool, dark);
        // The palette belongs to the whole application and outlives the test, so the light row
        // sets the standard one explicitly instead of relying on what an earlier test left.
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        DialogFileChooser chooser;
        // No file of this name exists in the folder, so accepting the dialog raises no question
        // about overwriting, although that check is expected to be switched on.
        const QString target = QDir(m_dir.path()).filePath(QStringLiteral("rose.pes"));
        QDir::setCurrent(m_dir.path());
        auto chosen = answer(
            chooser.chooseSaveFile({QStringLiteral("Save File"), QStringLiteral("Save"), QStringLiteral("rose.pes")}),
            [&] {
                QFileDialog *dialog = nullptr;
                QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
                QCOMPARE(dialog->windowTitle(), QStringLiteral("Save File"));
                QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save"));
                QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
                // The test depends on Qt's own dialog: its widgets can be found, driven and
                // grabbed from inside the process, which a native one does not allow.
                QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
                // Folder and name are set explicitly, so the expected path does not depend on
                // where the chooser opened the dialog.
                dialog->setDirectory(m_dir.path());
                dialog->selectFile(QStringLiteral("rose.pes"));
                dialog->resize(640, 420);
                saveShot(dialog, dark ? QStringLiteral("browser_save_dialog_dark.png")
                                      : QStringLiteral("browser_save_dialog.png"));
                // QFileDialog declares accept() protected while QDialog has it public. The cast
                // makes the call compile; being virtual, it still runs the file dialog's own
                // version.
                static_cast<QDialog *>(dialog)->accept();
            });
        QVERIFY(chosen);
        QCOMPARE(*chosen, std::optional<QString>(target));
    }

    void folderDialog()
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        DialogFileChooser chooser;
        auto chosen =
            answer(chooser.chooseFolder({QStringLiteral("Save Files"), QStringLiteral("Save"),
                                         QStringLiteral("3 files will be downloaded (including companion files).")}),
                   [&] {
                       QFileDialog *dialog = nullptr;
                       QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
                       QCOMPARE(dialog->windowTitle(), QStringLiteral("Save Files"));
                       QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
                       bool messageShown = false;
                       // The message has no object name to look up, so the label is found by the
                       // start of its text. It has to be visible and plain text, so that markup in
                       // a message would be shown as typed.
                       for (QLabel *label : dialog->findChildren<QLabel *>()) {
                           if (label->text().startsWith(QStringLiteral("3 files")))
                               messageShown = label->isVisible() && label->textFormat() == Qt::PlainText;
                       }
                       QVERIFY(messageShown);
                       dialog->setDirectory(m_dir.path());
                       dialog->resize(640, 420);
                       saveShot(dialog, QStringLiteral("browser_folder_dialog.png"));
                       dialog->reject();
                   });
        QVERIFY(chosen);
        // The outer optional is set because the dialog was answered, and the inner one is empty
        // because it was cancelled.
        QCOMPARE(*chosen, std::optional<QString>());
    }

    void uploadDialog()
    {
        QApplication::setPalette(QApplication::style()->standardPalette());
        // Four entries are on disk: a folder, a "pes" file, a "dst" file and an archive. Three
        // should be listed, as "dst" is not among the requested extensions. "archive.ZIP" also
        // shows that the archive filter ignores case.
        QTemporaryDir here;
        QDir(here.path()).mkdir(QStringLiteral("Designs"));
        for (const char *name : {"rose.pes", "rose.dst", "archive.ZIP"}) {
            QFile file(QDir(here.path()).filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        DialogFileChooser chooser;
        QString title, prompt;
        // -1 means that no list was found, which keeps that case apart from an empty list. The
        // values are gathered in the lambda and compared after the dialog has closed, so a
        // mismatch cannot leave it open.
        int shown = -1;
        auto chosen =
            answer(chooser.chooseUploadItems({QStringLiteral("Upload to Loomcast"),
                                              QStringLiteral("Upload"),
                                              QStringLiteral("Embroidery files, ZIP archives and folders"),
                                              {QStringLiteral("pes")}}),
                   [&] {
                       QFileDialog *dialog = nullptr;
                       QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
                       title = dialog->windowTitle();
                       prompt = dialog->labelText(QFileDialog::Accept);
                       dialog->setDirectory(here.path());
                       // The filter hides what the adapter does not take; folders and archives stay.
                       auto *list = dialog->findChild<QListView *>(QStringLiteral("listView"));
                       // The wait ends at three rows or more, so an unfiltered fourth row does not
                       // stall it; the exact count is checked afterwards.
                       if (list)
                           (void)QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) >= 3; }, 5000);
                       shown = list ? list->model()->rowCount(list->rootIndex()) : -1;
                       dialog->resize(640, 420);
                       saveShot(dialog, QStringLiteral("browser_upload_dialog.png"));
                       // A folder and a file together.
                       if (list) {
                           // The rows are picked by name, since their order depends on the
                           // dialog's sorting. Select without Clear adds to the selection, so the
                           // second match does not drop the first.
                           for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                               const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
                               const QString name = index.data().toString();
                               if (name == QLatin1String("Designs") || name == QLatin1String("rose.pes"))
                                   list->selectionModel()->select(index, QItemSelectionModel::Select |
                                                                             QItemSelectionModel::Rows);
                           }
                       }
                       static_cast<QDialog *>(dialog)->accept();
                   });
        QCOMPARE(title, QStringLiteral("Upload to Loomcast"));
        QCOMPARE(prompt, QStringLiteral("Upload"));
        QCOMPARE(shown, 3);
        QVERIFY(chosen);
        QStringList names;
        for (const QUrl &url : *chosen)
            names.append(QFileInfo(url.toLocalFile()).fileName());
        names.sort();
        // The chosen folder comes back as one entry of its own and not as the files in it.
        QCOMPARE(names, (QStringList{"Designs", "rose.pes"}));
    }

    // Typed into the name field, a folder's path with Return opens the folder and the dialog stays
    // open, as Qt's file dialogs do; a file's path accepts it. A folder chosen in the list goes
    // with the accept button; Return in the list opens it.
    void uploadDialogKeys_data()
    {
        QTest::addColumn<QString>("typed");     // into the name field ("@" stands for the folder)
        QTest::addColumn<QString>("chosen");    // else chosen in the list
        QTest::addColumn<QString>("key");       // "Return" where the focus is, or "button"
        QTest::addColumn<QStringList>("files"); // accepted, or none: the dialog stays open in `in`
        QTest::addColumn<QString>("in");
        // "@/Designs" is typed as the temporary folder's full path followed by "/Designs". The
        // empty file list says that nothing is accepted, and the last column that the dialog now
        // shows "Designs".
        QTest::newRow("folder path, Return") << "@/Designs"
                                             << ""
                                             << "Return" << QStringList{} << "Designs";
        QTest::newRow("folder name, Return") << "Designs"
                                             << ""
                                             << "Return" << QStringList{} << "Designs";
        // A typed folder is opened by the button too. This differs from a folder picked in the
        // list, which the button accepts.
        QTest::newRow("folder path, button") << "@/Designs"
                                             << ""
                                             << "button" << QStringList{} << "Designs";
        QTest::newRow("file path, Return") << "@/rose.pes"
                                           << ""
                                           << "Return" << QStringList{"rose.pes"} << "";
        QTest::newRow("file name, Return") << "rose.pes"
                                           << ""
                                           << "Return" << QStringList{"rose.pes"} << "";
        // Several names go into the field in quotes, separated by a space. They are expected in
        // sorted order, which here is also the reverse of the typed order.
        QTest::newRow("two files") << "\"rose.pes\" \"archive.ZIP\""
                                   << ""
                                   << "Return" << QStringList{"archive.ZIP", "rose.pes"} << "";
        // The file exists but its extension was not requested, so typing its name must not get
        // round the filter. An empty last column means that the dialog stays in the folder it
        // started in.
        QTest::newRow("a file not offered") << "rose.dst"
                                            << ""
                                            << "Return" << QStringList{} << "";
        QTest::newRow("no such file") << "tulip.pes"
                                      << ""
                                      << "Return" << QStringList{} << "";
        QTest::newRow("folder in the list, button") << ""
                                                    << "Designs"
                                                    << "button" << QStringList{"Designs"} << "";
        QTest::newRow("folder in the list, Return") << ""
                                                    << "Designs"
                                                    << "Return" << QStringList{} << "Designs";
    }
    void uploadDialogKeys()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, key);
        QFETCH(QStringList, files);
        QFETCH(QString, in);
        LocalFiles local;
        // The chooser starts in the remembered folder, so this has to be stored before the dialog
        // is opened. The bare names in the table are then looked up in the temporary folder.
        QSettings().setValue(QStringLiteral("loomcast.lastUploadFolder"), local.dir.path());
        DialogFileChooser chooser;
        QString shownIn;
        bool stayedOpen = false;
        auto result = answer(chooser.chooseUploadItems(uploadRequest()), [&] {
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
            // Keyboard focus depends on the window being active, so the test waits for that before
            // it sets focus and sends keys.
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // Waiting for a known entry makes sure that the folder has been read before a name is
            // typed or a row is clicked.
            QVERIFY(listed(dialog, QStringLiteral("Designs")).isValid());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QVERIFY(name && buttons);
            QWidget *focus = name;
            if (!typed.isEmpty()) {
                name->setFocus();
                // replace() changes the string it is called on, so it works on a copy and leaves
                // the fetched column as it was.
                QTest::keyClicks(name, QString(typed).replace(u'@', local.dir.path()));
            } else {
                QListView *list = fileList(dialog);
                list->setFocus();
                const QModelIndex folder = listed(dialog, chosen);
                // Item views take mouse events on their viewport, and visualRect() is in viewport
                // coordinates. A real click selects the row and also makes it current, which
                // Return in the list relies on.
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(folder).center());
                focus = list;
            }
            if (key == u"button")
                buttons->button(QDialogButtonBox::Open)->click();
            else
                QTest::keyClick(focus, Qt::Key_Return);
            // In these rows the dialog should have been accepted and may already be gone, so the
            // pointer is not used again.
            if (!files.isEmpty())
                return;
            // The state is read before the dialog is rejected below, because afterwards it would
            // be hidden in each case.
            stayedOpen = dialog->isVisible();
            shownIn = QDir(dialog->directory()).dirName();
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
                    box->close(); // "File not found", which does not wait in a loop of its own
            }
            // Rejecting ends the chooser's task with an empty list. Without it the task would stay
            // unfinished and `answer` would run into its time limit.
            dialog->reject();
        });
        QVERIFY(result);
        QCOMPARE(fileNames(*result), files);
        // An empty result alone would also fit a dialog that had closed by itself, so these rows
        // check that it was still open and which folder it showed.
        if (files.isEmpty()) {
            QVERIFY(stayedOpen);
            QCOMPARE(shownIn, in.isEmpty() ? QDir(local.dir.path()).dirName() : in);
        }
    }

    // The dialog opens in the home folder first, then where the last upload was chosen from (kept
    // in the settings file).
    void uploadDialogOpensWhereLastUsed()
    {
        LocalFiles local;
        // The tests share one settings file, and uploadDialogKeys leaves a folder in it. Removing
        // the key brings back the state before a first upload.
        QSettings().remove(QStringLiteral("loomcast.lastUploadFolder"));
        DialogFileChooser chooser;
        QString first, second;
        auto result = answer(chooser.chooseUploadItems(uploadRequest()), [&] {
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
            first = dialog->directory().absolutePath();
            dialog->setDirectory(local.path(QStringLiteral("Designs")));
            QListView *list = fileList(dialog);
            // The folder has just been changed, so `listed` first waits until "inner.pes" appears
            // and the selection is made on a row that exists.
            list->selectionModel()->select(listed(dialog, QStringLiteral("inner.pes")),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
            static_cast<QDialog *>(dialog)->accept();
        });
        QVERIFY(result);
        QCOMPARE(fileNames(*result), QStringList{"inner.pes"});
        QCOMPARE(first, QDir::homePath());
        // sync() writes pending changes to disk. The value is then read through a second object
        // opened on that file by name, in INI format. Expected is the folder the file was chosen
        // in, "Designs", and not the one the dialog opened in.
        QSettings().sync();
        QCOMPARE(QSettings(QSettings().fileName(), QSettings::IniFormat).value("loomcast.lastUploadFolder").toString(),
                 local.path(QStringLiteral("Designs")));
        // The second round looks just at the starting folder, so the dialog is cancelled as soon
        // as that has been read.
        result = answer(chooser.chooseUploadItems(uploadRequest()), [&] {
            QFileDialog *dialog = nullptr;
            QTRY_VERIFY((dialog = openDialog<QFileDialog>()) != nullptr);
            second = dialog->directory().absolutePath();
            dialog->reject();
        });
        QCOMPARE(second, local.path(QStringLiteral("Designs")));
    }

    void replaceQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("dark");
        // The choices are stored as int, so the column needs no registered type for the enum. One
        // row is dark, which is enough to get both screenshots; the two light rows write to the
        // same picture.
        QTest::newRow("replace") << "Replace" << int(FileChooser::ReplaceChoice::Replace) << false;
        QTest::newRow("skip") << "Skip" << int(FileChooser::ReplaceChoice::Skip) << true;
        QTest::newRow("cancel") << "Cancel" << int(FileChooser::ReplaceChoice::Cancel) << false;
    }
    void replaceQuestion()
    {
        QFETCH(QString, button);
        QFETCH(int, expected);
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        DialogFileChooser chooser;
        // The second name contains markup on purpose. File names come from outside the program,
        // and the box has to show "<b>rose</b>.png" letter by letter instead of a bold "rose".
        auto choice = answer(chooser.confirmReplace(QStringLiteral("/home/me/Designs"),
                                                    {QStringLiteral("rose.pes"), QStringLiteral("<b>rose</b>.png")}),
                             [&] {
                                 QMessageBox *box = nullptr;
                                 QTRY_VERIFY((box = openDialog<QMessageBox>()) != nullptr);
                                 QCOMPARE(box->textFormat(), Qt::PlainText);
                                 QVERIFY(box->text().contains(QStringLiteral("2 files already exist")));
                                 saveShot(box, dark ? QStringLiteral("browser_replace_question_dark.png")
                                                    : QStringLiteral("browser_replace_question.png"));
                                 // Labels may carry an "&" for the keyboard shortcut, so it is
                                 // removed before comparing: "&Skip" matches "Skip". text()
                                 // returns a copy, and the button keeps its label. If no label
                                 // matches, nothing is clicked and the missing answer fails the
                                 // test below.
                                 for (QAbstractButton *b : box->buttons()) {
                                     if (b->text().remove(QLatin1Char('&')) == button)
                                         b->click();
                                 }
                             });
        QVERIFY(choice);
        QCOMPARE(int(*choice), expected);
    }
};

// Widgets need a QApplication, which this macro sets up when QtWidgets is in use. The .moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
