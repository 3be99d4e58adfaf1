// loomcast-share FILE...: hands files to Loomcast. Copies them into the share inbox (all or
// nothing), then tells the running program through its single-instance socket, starting the
// program when it does not run. Shows its status in a small window, or on standard error without
// a display.
// Exit codes: 0 handed off, 1 failed ("Übergabe fehlgeschlagen.", or a file that does not exist),
// 2 wrong arguments (the usage on standard error); after a failed hand-off the copies stay in the
// inbox for the program's next start.
#include "HandOff.h"
#include "ShareInbox.h"
#include "common/CommandLine.h"
#include "common/DisplayCheck.h"
#include "common/Paths.h"
#include "common/SettingsLocation.h"
#include "share/AppGroup.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

const char *const loadedText = "Wird an Loomcast übergeben …";
const char *const failedText = "Übergabe fehlgeschlagen.";

constexpr char kUsage[] = "Usage: loomcast-share FILE...\n"
                          "Hands files and folders to Loomcast, which sends them to an embroidery machine's adapter:\n"
                          "copies them into Loomcast's inbox, then tells Loomcast (starting it when it does not run).\n"
                          "\n"
                          "  -h, --help  show this help and exit\n";

QString tr(const char *text)
{
    return QCoreApplication::translate("ShareViewController", text);
}

// The lines that name what a share left out or renamed.
QStringList leftOutLines(const loomcast::ShareInbox::ShareReport &report)
{
    QStringList lines;
    for (const QString &path : report.leftOutLinks)
        lines << tr("Left out (a link inside a shared folder): %1").arg(path);
    for (const QString &path : report.leftOutOthers)
        lines << tr("Left out (not a regular file or folder): %1").arg(path);
    for (const loomcast::ShareInbox::ShareReport::Renamed &item : report.renamed)
        lines << tr("Sent as “%1”, since its name is not valid text: %2").arg(item.name, item.source);
    return lines;
}

// The status window, or standard error without a display.
class Status
{
public:
    explicit Status(bool window)
    {
        if (!window)
            return;
        m_window = std::make_unique<QWidget>();
        m_window->setWindowTitle(QStringLiteral("Loomcast"));
        m_window->setWindowIcon(QIcon::fromTheme(QStringLiteral("loomcast")));
        auto *layout = new QVBoxLayout(m_window.get());
        m_progress = new QProgressBar(m_window.get());
        m_progress->setRange(0, 0);
        m_label = new QLabel(m_window.get());
        m_label->setTextFormat(Qt::PlainText);
        m_notes = new QLabel(m_window.get());
        m_notes->setTextFormat(Qt::PlainText);
        m_notes->setWordWrap(true);
        m_notes->hide();
        m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok, m_window.get());
        m_buttons->hide();
        QObject::connect(m_buttons, &QDialogButtonBox::accepted, qApp, &QCoreApplication::quit);
        layout->addWidget(m_progress);
        layout->addWidget(m_label);
        layout->addWidget(m_notes);
        layout->addWidget(m_buttons);
        m_window->resize(360, 90);
        m_window->show();
    }

    void show(const QString &text)
    {
        if (m_label)
            m_label->setText(text);
        else
            std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }

    // Lines the user must read: on standard error (a terminal user reads them there), and in the
    // window, which then stays until closed.
    void note(const QStringList &lines)
    {
        if (lines.isEmpty())
            return;
        for (const QString &line : lines)
            std::fprintf(stderr, "%s\n", qUtf8Printable(line));
        if (!m_notes)
            return;
        m_notes->setText(m_notes->text().isEmpty() ? lines.join(u'\n') : m_notes->text() + u'\n' + lines.join(u'\n'));
        m_notes->show();
        m_mustStay = true;
        fitContent();
    }

    // Ends the program now, or once the user closed the window when there is something to read.
    void finish(int delayMs)
    {
        if (m_mustStay && m_window) {
            m_progress->hide();
            m_buttons->show();
            m_buttons->button(QDialogButtonBox::Ok)->setFocus();
            fitContent();
            return;
        }
        QTimer::singleShot(delayMs, qApp, &QCoreApplication::quit);
    }

private:
    // Tall enough for every line at the window's width (the notes wrap).
    void fitContent()
    {
        const int width = m_window->width();
        m_window->resize(width, std::max(m_window->heightForWidth(width), m_window->minimumSizeHint().height()));
    }

    std::unique_ptr<QWidget> m_window;
    QProgressBar *m_progress = nullptr;
    QLabel *m_label = nullptr;
    QLabel *m_notes = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    bool m_mustStay = false;
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> operands;
    if (const auto status = loomcast::CommandLine::readArguments(
            argc, argv, "loomcast-share", kUsage, [](const char *) { return false; }, operands))
        return *status;
    const QList<QByteArray> files(operands.cbegin(), operands.cend());
    if (files.isEmpty())
        return loomcast::CommandLine::usageError("loomcast-share", kUsage, "no file given");
    // A file that is not there is said before anything else happens (nothing is copied then).
    for (const QByteArray &file : std::as_const(files)) {
        struct stat st = {};
        if (::stat(file.constData(), &st) != 0) {
            std::fprintf(stderr, "loomcast-share: \"%s\": %s\n", file.constData(), std::strerror(errno));
            return 1;
        }
    }
    // The status window when a display answers; otherwise standard error (Qt would abort).
    std::unique_ptr<QCoreApplication> app;
    int qtArgc = 1;
    if (!loomcast::DisplayCheck::problem())
        app = std::make_unique<QApplication>(qtArgc, argv);
    else
        app = std::make_unique<QCoreApplication>(qtArgc, argv);
    app->setApplicationName(QStringLiteral("loomcast-share"));
    // Any settings it keeps go into Loomcast's own folder, as the program's do.
    loomcast::SettingsLocation::apply();

    Status status(qobject_cast<QApplication *>(app.get()) != nullptr);
    status.show(QString::fromUtf8(loadedText));
    status.show(tr("Handing off to Loomcast…"));

    int exitCode = 0;
    auto fail = [&](const QStringList &lines) {
        status.note(lines);
        status.show(QString::fromUtf8(failedText));
        exitCode = 1;
        status.finish(300);
    };
    auto handOff = [&] {
        loomcast::Result<QString> inbox = loomcast::shareInboxURL();
        loomcast::Result<loomcast::ShareInbox::ShareReport> copied =
            inbox ? loomcast::ShareInbox::copyIntoInbox(files, *inbox) : std::unexpected(inbox.error());
        if (!copied) {
            fail({QStringLiteral("Share failed: ") + copied.error().message});
            return;
        }
        status.note(leftOutLines(*copied));
        if (copied->copied.isEmpty()) {
            status.finish(0);
            return;
        }
        // Waiting for a program that starts takes a while: off the window's thread.
        const QString socket = loomcast::Paths::instanceSocket();
        const QString program = loomcast::HandOff::findProgram(QCoreApplication::applicationDirPath());
        auto outcome = std::make_shared<loomcast::HandOff::Outcome>(loomcast::HandOff::Outcome::Failed);
        QThread *worker = QThread::create(
            [socket, program, outcome] { *outcome = loomcast::HandOff::deliverShare(socket, program, 30s); });
        QObject::connect(worker, &QThread::finished, app.get(), [&, worker, outcome] {
            worker->deleteLater();
            if (*outcome == loomcast::HandOff::Outcome::Failed) {
                fail({tr("Loomcast could not be reached or started, so the files wait in its inbox and are sent when "
                         "Loomcast starts next.")});
                return;
            }
            status.finish(0);
        });
        worker->start();
    };
    QTimer::singleShot(0, app.get(), handOff);
    app->exec();
    return exitCode;
}
