#include "AppSettingsView.h"
#include "AppShell.h"
#include "MainWindow.h"
#include "PreviewLaunch.h"
#include "QuitSignals.h"
#include "ShellLogic.h"
#include "SingleInstance.h"

#include "adapter_api/ClientIdentity.h"
#include "adapter_api/LoomAPIClient.h"
#include "adapter_api/RequestGate.h"
#include "common/AppPreferences.h"
#include "common/Async.h"
#include "common/DisplayCheck.h"
#include "common/EnglishPlurals.h"
#include "common/Logging.h"
#include "common/SettingsLocation.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "flash_store/FlashStore.h"
#include "jobs/JobList.h"
#include "jobs/OutcomeRouter.h"
#include "jobs/UploadSessions.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "previews/download/AdapterDownload.h"
#include "setup/ui/ConfigView.h"
#include "ui_kit/AppIcon.h"
#include "ui_kit/DialogScript.h"
#include "ui_kit/ScrollBarStyle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[] =
    "Usage: loomcast [loomcast://URL]\n"
    "Sends embroidery designs to the embroidery machine's Wi-Fi adapter: finds adapters, browses\n"
    "their storage, sends and previews designs. A second start brings the running Loomcast\n"
    "forward and hands it the address given (loomcast://share picks up shared files).\n"
    "\n"
    "  -h, --help  show this help and exit\n";

// The line a later start sends to the running instance.
QString lineFor(const QStringList &arguments)
{
    if (const auto url = loomcast::shell::urlArgument(arguments))
        return QStringLiteral("open ") + url->toString(QUrl::FullyEncoded);
    return QStringLiteral("activate");
}

// Writes the preview index before the process ends, waiting at most `limitMs`.
void flushPreviews(int limitMs)
{
    QEventLoop loop;
    bool done = false;
    loomcast::launch(&loop, loomcast::EmbroideryPreviewService::shared().flushCache(), [&] {
        done = true;
        loop.quit();
    });
    if (!done) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // Asked before Qt, which aborts without a display that answers.
    if (const auto problem = loomcast::DisplayCheck::problem())
        return loomcast::DisplayCheck::refuse("loomcast", "Loomcast", *problem);
    QApplication app(argc, argv);
    // Qt took its own options out of the arguments: any other option is a mistake.
    for (const QString &argument : QApplication::arguments().mid(1)) {
        if (argument.startsWith(QLatin1Char('-'))) {
            std::fprintf(stderr, "loomcast: unknown option \"%s\"\n%s", qUtf8Printable(argument), kUsage);
            return 2;
        }
    }
    loomcast::EnglishPlurals::install();
    QApplication::setApplicationName(QLatin1String(loomcast::SettingsLocation::applicationName));
    loomcast::SettingsLocation::apply();
    QApplication::setApplicationVersion(QStringLiteral(LOOMCAST_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("loomcast"));
    QApplication::setWindowIcon(loomcast::AppIcon::application());
    QApplication::setQuitOnLastWindowClosed(false);
    // The desktop's style (or the one asked for), with scroll bars whose handle reads as one.
    QApplication::setStyle(new loomcast::ScrollBarStyle(QApplication::style()->name()));

    // One process per user: a later start hands its request over and ends.
    loomcast::SingleInstance instance;
    const QString line = lineFor(QApplication::arguments());
    if (instance.sendToRunning(line))
        return 0;
    if (!instance.listen()) {
        // Another start won the race: hand over to it.
        return instance.sendToRunning(line) ? 0 : 1;
    }

    // Settings made by versions without an organisation name come along once.
    loomcast::SettingsLocation::migrateLegacyFile();

    // The client identity is settled without holding up the first window: the private file
    // answers at once; only without it the Secret Service is asked (which may take up to 10 s).
    // Requests made meanwhile wait for it.
    loomcast::LoomAPIClient client{loomcast::LoomAPIClient::AwaitIdentity{}};
    loomcast::LoomAPIClient::setShared(&client);
    QTimer::singleShot(0, &client, [&client, sinceStart] {
        loomcast::settleClientID([guard = QPointer<loomcast::LoomAPIClient>(&client), sinceStart](QString id) {
            qCInfo(lcApp) << "Client identity settled after" << sinceStart.elapsed() << "ms";
            if (guard)
                guard->setClientID(id);
        });
    });
    loomcast::DeviceEvents events;
    loomcast::DeviceEvents::setShared(&events);
    loomcast::EmbroideryPreviewService previews(loomcast::adapterDownload(client),
                                                &loomcast::EmbroideryPreviewService::previewSettingEnabled,
                                                std::make_shared<loomcast::PreviewCacheExecutor>());
    loomcast::EmbroideryPreviewService::setShared(&previews);
    // Beside the device store, which reads them: where outcomes are said, the adapters' upload
    // sessions that jobs lease, and every piece of long work of the program. They outlive every
    // store and window, which are handed them.
    loomcast::OutcomeRouter outcomes;
    loomcast::UploadSessions sessions;
    loomcast::JobList jobs(&outcomes);
    const loomcast::JobServices work{&jobs, &sessions, &outcomes};
    int status = 0;
    {
        loomcast::DeviceStore devices(&client, &events, work);
        loomcast::FlashStore flashStore;
        loomcast::AppShell::Options options;
        options.launchCleanups = [&flashStore] {
            loomcast::startPreviewCacheLaunchWork(loomcast::EmbroideryPreviewService::shared().cache());
            flashStore.cleanupStaleImages(7);
        };
        options.makeSetupWindow = [&jobs] { return static_cast<QWidget *>(loomcast::ConfigView::create(&jobs)); };
        options.jobs = &jobs;
        loomcast::AppShell shell(&devices, std::move(options));
        QPointer<loomcast::AppSettingsView> settingsSheet;
        QObject::connect(&shell, &loomcast::AppShell::appSettingsRequested, &shell, [&] {
            if (settingsSheet) {
                settingsSheet->raise();
                return;
            }
            settingsSheet = new loomcast::AppSettingsView(
                &flashStore, loomcast::AppSettingsView::anyAdapterTakesVp4(devices), nullptr, shell.mainWindow());
            loomcast::presentDialog(settingsSheet);
        });
        QObject::connect(&instance, &loomcast::SingleInstance::lineReceived, &shell, &loomcast::AppShell::handleLine);
        QObject::connect(&shell, &loomcast::AppShell::mainWindowShown, &shell, [sinceStart] {
            static bool first = true;
            if (std::exchange(first, false))
                qCInfo(lcApp) << "Main window shown after" << sinceStart.elapsed() << "ms";
        });
        // Once the event loop has returned (the running work has ended, or had its time to end)
        // nothing more is sent to an adapter (the termination steps below still run the event
        // loop for a moment).
        QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { loomcast::stopAdapterRequests(); });
        // The end of the desktop session (and kill's default signal, and Ctrl+C) quits without
        // asking: the running work is ended first, within its bound.
        loomcast::QuitSignals quitSignals([&shell] { shell.quitNow(); });
        shell.willFinishLaunching();
        if (const auto url = loomcast::shell::urlArgument(QApplication::arguments()))
            shell.handleUrl(*url);
        QTimer::singleShot(0, &shell, &loomcast::AppShell::didFinishLaunching);
        status = app.exec();
        // Termination: the preview index is written (waiting a moment at most).
        flushPreviews(1500);
        qCInfo(lcApp) << "Terminated";
    }
    loomcast::EmbroideryPreviewService::setShared(nullptr);
    loomcast::DeviceEvents::setShared(nullptr);
    loomcast::LoomAPIClient::setShared(nullptr);
    return status;
}
