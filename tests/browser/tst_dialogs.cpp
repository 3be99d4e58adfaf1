// The desktop file dialogs: texts, answers, and screenshots in a light and a dark palette.
#include "browser/DialogFileChooser.h"
#include "common/Async.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>

using namespace loomcast;

namespace {

template <typename T> T *openDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<T *>(w); d && d->isVisible())
            return d;
    }
    return nullptr;
}

void saveShot(QWidget *widget, const QString &name)
{
    QDir().mkpath(QStringLiteral(LOOMCAST_SCREENS_DIR));
    QVERIFY(widget->grab().save(QStringLiteral(LOOMCAST_SCREENS_DIR "/") + name));
}

QPalette darkPalette()
{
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
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&result](T value) { result = std::move(value); });
    drive();
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 10000))
        qWarning("the dialog was not answered");
    return result;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void saveDialog_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void saveDialog()
    {
        QFETCH(bool, dark);
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
        DialogFileChooser chooser;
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
                QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
                QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
                dialog->setDirectory(m_dir.path());
                dialog->selectFile(QStringLiteral("rose.pes"));
                dialog->resize(640, 420);
                saveShot(dialog, dark ? QStringLiteral("browser_save_dialog_dark.png")
                                      : QStringLiteral("browser_save_dialog.png"));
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
        QCOMPARE(*chosen, std::optional<QString>());
    }

    void replaceQuestion_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("dark");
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
        auto choice = answer(chooser.confirmReplace(QStringLiteral("/home/me/Designs"),
                                                    {QStringLiteral("rose.pes"), QStringLiteral("<b>rose</b>.png")}),
                             [&] {
                                 QMessageBox *box = nullptr;
                                 QTRY_VERIFY((box = openDialog<QMessageBox>()) != nullptr);
                                 QCOMPARE(box->textFormat(), Qt::PlainText);
                                 QVERIFY(box->text().contains(QStringLiteral("2 files already exist")));
                                 saveShot(box, dark ? QStringLiteral("browser_replace_question_dark.png")
                                                    : QStringLiteral("browser_replace_question.png"));
                                 for (QAbstractButton *b : box->buttons()) {
                                     if (b->text().remove(QLatin1Char('&')) == button)
                                         b->click();
                                 }
                             });
        QVERIFY(choice);
        QCOMPARE(int(*choice), expected);
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
