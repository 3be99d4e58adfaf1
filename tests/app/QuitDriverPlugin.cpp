// The quit table's driver, loaded into the real program as a Qt generic plugin
// (QT_QPA_GENERIC_PLUGINS=loomcastquitdriver, QT_PLUGIN_PATH=<build>/tests/app/plugins). It uses
// the program through its widgets only, as a user does:
//   QUIT_DRIVER_UPLOAD=FOLDER   once the adapter is listed: its files, then "Upload Files or
//                               Folders" with every file of FOLDER chosen in the dialog;
//   QUIT_DRIVER_TRIGGER=FILE    once FILE exists: Ctrl+Q in the main window, and the question's
//                               "Quit" pressed;
//   QUIT_DRIVER_SHEET=1         once the main window shows: "App Settings", whose sheet then
//                               blocks the main window ("sheet" in the log);
//   QUIT_DRIVER_LOG=FILE        where it says what it did: "uploading", "question TEXT",
//                               "confirmed MS" (MS: the monotonic clock's milliseconds, as
//                               a started QElapsedTimer gives them in any process),
//                               "FAIL why".
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>
#include <QTextStream>
#include <QTimer>

namespace {

// The monotonic clock in milliseconds, the same in every process of the machine.
qint64 monotonicMs()
{
    QElapsedTimer now;
    now.start();
    return now.msecsSinceReference();
}

QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

QWidget *visibleWindow(const std::function<bool(QWidget *)> &wanted)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && wanted(w))
            return w;
    }
    return nullptr;
}

QWidget *mainWindow()
{
    return visibleWindow([](QWidget *w) { return w->objectName() == QLatin1String("main-window"); });
}

QWidget *childOfClass(QWidget *root, const char *className)
{
    for (QWidget *w : root ? root->findChildren<QWidget *>() : QList<QWidget *>()) {
        if (w->inherits(className) && w->isVisible())
            return w;
    }
    return nullptr;
}

QAbstractButton *buttonNamed(QWidget *root, const QString &textOrTip)
{
    for (QAbstractButton *b : root ? root->findChildren<QAbstractButton *>() : QList<QAbstractButton *>()) {
        QString text = b->text();
        text.remove(u'&');
        if (b->isVisible() && b->isEnabled() && (text == textOrTip || b->toolTip() == textOrTip))
            return b;
    }
    return nullptr;
}

class QuitDriver : public QObject
{
public:
    QuitDriver()
    {
        m_log.setFileName(env("QUIT_DRIVER_LOG"));
        m_log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        m_upload = env("QUIT_DRIVER_UPLOAD");
        m_trigger = env("QUIT_DRIVER_TRIGGER");
        m_sheet = !env("QUIT_DRIVER_SHEET").isEmpty();
        connect(&m_tick, &QTimer::timeout, this, [this] { poll(); });
        // Made while the application object is being made: start once its event loop runs.
        QMetaObject::invokeMethod(
            this, [this] { m_tick.start(20); }, Qt::QueuedConnection);
    }

private:
    void write(const QString &line)
    {
        QTextStream(&m_log) << line << '\n';
        m_log.flush();
    }

    void poll()
    {
        if (m_sheet)
            openSheet();
        else if (!m_upload.isEmpty())
            upload();
        else if (!m_trigger.isEmpty())
            quitByQuestion();
        else
            m_tick.stop();
    }

    void openSheet()
    {
        QWidget *main = mainWindow();
        if (!main)
            return;
        if (QApplication::activeModalWidget() && QApplication::activeModalWidget()->isVisible()) {
            write(QStringLiteral("sheet"));
            m_sheet = false;
            return;
        }
        if (QAbstractButton *settings = buttonNamed(main, QStringLiteral("App Settings")); settings && !m_asked) {
            settings->click();
            m_asked = true;
        }
    }

    // The adapter's files, then the upload dialog with the folder's files.
    void upload()
    {
        QWidget *main = mainWindow();
        if (!main)
            return;
        if (!m_opened) {
            QWidget *tile = childOfClass(main, "loomcast::DeviceTile");
            if (!tile)
                return;
            const QPoint at = tile->rect().center();
            QMouseEvent press(QEvent::MouseButtonPress, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
            QApplication::sendEvent(tile, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, tile->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                                {});
            QApplication::sendEvent(tile, &release);
            m_opened = true;
            return;
        }
        if (!m_asked) {
            if (QAbstractButton *b = buttonNamed(main, QStringLiteral("Upload Files or Folders"))) {
                b->click();
                m_asked = true;
            }
            return;
        }
        auto *dialog =
            qobject_cast<QFileDialog *>(visibleWindow([](QWidget *w) { return w->inherits("QFileDialog"); }));
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name)
            return;
        dialog->setDirectory(m_upload);
        QStringList files;
        for (const QString &file : QDir(m_upload).entryList(QDir::Files, QDir::Name))
            files << QLatin1Char('"') + file + QLatin1Char('"');
        name->setText(files.join(QLatin1Char(' ')));
        static_cast<QDialog *>(dialog)->accept(); // as the dialog's own button does
        write(QStringLiteral("uploading"));
        m_upload.clear();
    }

    // Ctrl+Q once the trigger is there, then "Quit" in the question.
    void quitByQuestion()
    {
        QWidget *main = mainWindow();
        if (!m_pressed) {
            if (!main || !QFile::exists(m_trigger))
                return;
            main->activateWindow();
            QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
            m_pressed = true;
            return;
        }
        auto *question = qobject_cast<QMessageBox *>(
            visibleWindow([](QWidget *w) { return w->objectName() == QLatin1String("quit-during-work"); }));
        QAbstractButton *quit = question ? buttonNamed(question, QStringLiteral("Quit")) : nullptr;
        if (!quit)
            return;
        write(QStringLiteral("question ") + question->informativeText());
        write(QStringLiteral("confirmed %1").arg(monotonicMs()));
        quit->click();
        m_trigger.clear();
        m_tick.stop();
    }

    QFile m_log;
    QString m_upload;
    QString m_trigger;
    QTimer m_tick;
    bool m_opened = false;
    bool m_asked = false;
    bool m_pressed = false;
    bool m_sheet = false;
};

} // namespace

class QuitDriverPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "quitdriver.json")
public:
    QObject *create(const QString &key, const QString &) override
    {
        if (key.compare(QLatin1String("loomcastquitdriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new QuitDriver;
    }
};

#include "QuitDriverPlugin.moc"
