// loomcast-share FILE...: hands files to Loomcast. Copies them into the share inbox, then opens
// "loomcast://share", which the running program receives (or which starts it). Shows its status
// in a small window, or on standard error without a display.
// Exit codes: 0 handed off (or nothing to hand off), 1 failed ("Übergabe fehlgeschlagen.").
#include "ShareInbox.h"
#include "common/SettingsLocation.h"

#include "devices/AppGroup.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <memory>

namespace {

const char *const loadedText = "Wird an Loomcast übergeben …";
const char *const failedText = "Übergabe fehlgeschlagen.";

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// The status line: a label in the window, or a line on standard error.
class Status
{
public:
    explicit Status(QLabel *label) : m_label(label) {}
    void show(const QString &text)
    {
        if (m_label)
            m_label->setText(text);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }

private:
    QLabel *m_label;
};

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (hasDisplay())
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    app->setApplicationName(QStringLiteral("loomcast-share"));
    // Any settings it keeps go into Loomcast's own folder, as the program's do.
    loomcast::SettingsLocation::apply();
    const QStringList files = app->arguments().mid(1);

    std::unique_ptr<QWidget> window;
    QLabel *label = nullptr;
    if (qobject_cast<QApplication *>(app.get())) {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Loomcast"));
        auto *layout = new QVBoxLayout(window.get());
        auto *progress = new QProgressBar(window.get());
        progress->setRange(0, 0);
        label = new QLabel(window.get());
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(progress);
        layout->addWidget(label);
        window->resize(320, 90);
    }
    Status status(label);
    status.show(QString::fromUtf8(loadedText));
    if (window)
        window->show();
    status.show(QCoreApplication::translate("ShareViewController", "Handing off to Loomcast…"));
    if (files.isEmpty())
        return 0;

    int exitCode = 0;
    auto handOff = [&] {
        loomcast::Result<QString> inbox = loomcast::shareInboxURL();
        loomcast::Result<QStringList> copied =
            inbox ? loomcast::ShareInbox::copyIntoInbox(files, *inbox) : std::unexpected(inbox.error());
        if (!copied) {
            std::fprintf(stderr, "Share failed: %s\n", qUtf8Printable(copied.error().message));
            status.show(QString::fromUtf8(failedText));
            exitCode = 1;
            QTimer::singleShot(300, app.get(), &QCoreApplication::quit);
            return;
        }
        // xdg-open hands the address to the handler of loomcast:// (the running program, or a
        // new one); whether that works is not known here, and the copies wait in the inbox.
        QProcess::startDetached(QStringLiteral("xdg-open"), {QStringLiteral("loomcast://share")});
        QCoreApplication::quit();
    };
    QTimer::singleShot(0, app.get(), handOff);
    app->exec();
    return exitCode;
}
