#include "AppSettingsView.h"
#include "AppShell.h"
#include "MainWindow.h"
#include "ShellLogic.h"
#include "SingleInstance.h"

#include "adapter_api/ClientIdentity.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "flash_store/FlashStore.h"
#include "previews/EmbroideryPreviewService.h"
#include "previews/PreviewCacheExecutor.h"
#include "setup/ui/ConfigView.h"
#include "ui_kit/AppIcon.h"
#include "ui_kit/DialogScript.h"

#include <QApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

namespace {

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
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loomcast"));
    QApplication::setApplicationVersion(QStringLiteral(LOOMCAST_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("loomcast"));
    QApplication::setWindowIcon(loomcast::AppIcon::application());
    QApplication::setQuitOnLastWindowClosed(false);

    // One process per user: a later start hands its request over and ends.
    loomcast::SingleInstance instance;
    const QString line = lineFor(QApplication::arguments());
    if (instance.sendToRunning(line))
        return 0;
    if (!instance.listen()) {
        // Another start won the race: hand over to it.
        return instance.sendToRunning(line) ? 0 : 1;
    }

    // The client identity is read once, here, before anything can talk to an adapter: asking the
    // Secret Service may wait up to 10 s, which must not happen inside a running operation.
    loomcast::LoomAPIClient client(loomcast::loadOrCreateClientID());
    loomcast::LoomAPIClient::setShared(&client);
    loomcast::DeviceEvents events;
    loomcast::DeviceEvents::setShared(&events);
    int status = 0;
    {
        loomcast::DeviceStore devices(&client, &events);
        loomcast::FlashStore flashStore;
        loomcast::AppShell::Options options;
        options.launchCleanups = [&flashStore] {
            loomcast::launch(qApp, loomcast::EmbroideryPreviewService::shared().cache().cleanup());
            flashStore.cleanupStaleImages(7);
        };
        options.makeSetupWindow = [] { return static_cast<QWidget *>(loomcast::ConfigView::create()); };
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
        shell.willFinishLaunching();
        if (const auto url = loomcast::shell::urlArgument(QApplication::arguments()))
            shell.handleUrl(*url);
        QTimer::singleShot(0, &shell, &loomcast::AppShell::didFinishLaunching);
        status = app.exec();
        flushPreviews(1500);
    }
    loomcast::DeviceEvents::setShared(nullptr);
    loomcast::LoomAPIClient::setShared(nullptr);
    return status;
}
