// Wired as the program is for its end (the shell, the job list, the signal handlers and the stop
// of adapter requests once the event loop has returned), with one upload batch running:
//   quit-probe ADAPTER-HOST FILE...
// sends the files to the adapter one after the other and prints "sending" when the batch has
// begun; a SIGTERM, SIGINT or SIGHUP then ends the program as the session's end does.
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/RequestGate.h"
#include "app/AppShell.h"
#include "app/QuitSignals.h"
#include "browser/UploadJob.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/UploadSessions.h"

#include <QApplication>
#include <QTextStream>
#include <QUrl>

using namespace loomcast;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments().mid(1);
    if (args.size() < 2)
        return 2;
    LoomAPIClient client(QStringLiteral("linux-quit-probe"));
    LoomAPIClient::setShared(&client);
    DeviceEvents events;
    DeviceEvents::setShared(&events);
    OutcomeRouter outcomes;
    UploadSessions sessions;
    JobList jobs(&outcomes);
    int status = 0;
    {
        DeviceStore devices(&client, &events, {&jobs, &sessions, &outcomes});
        AppShell::Options options;
        options.tray = false;
        AppShell shell(&devices, options);
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { stopAdapterRequests(); });
        QuitSignals quitSignals([&shell] { shell.quitNow(); });

        UploadJob::Inputs in;
        in.api = &client;
        in.sessions = &sessions;
        in.host = args.first();
        in.endpoint = args.first();
        in.allowed = QSet<QString>{QStringLiteral("pes")};
        in.vp4Format = QStringLiteral("pes"); // the batch keeps a private folder while it runs
        in.skipCompanionCheck = true;
        for (const QString &file : args.mid(1))
            in.urls << QUrl::fromLocalFile(file);
        jobs.start(new UploadJob(in));
        QTextStream(stdout) << "sending" << Qt::endl;
        status = app.exec();
    }
    DeviceEvents::setShared(nullptr);
    LoomAPIClient::setShared(nullptr);
    return status;
}
