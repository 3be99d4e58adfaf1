#pragma once

// The shell as the screen tests start it: a short splash and the program's setup window, with
// the program's shared client and announcements.
#include "InstalledPreviews.h"
#include "adapter_api/LoomAPIClient.h"
#include "app/AppShell.h"
#include "devices/DeviceEvents.h"
#include "setup/ui/ConfigView.h"

namespace loomcast::test {

inline AppShell::Options screenTestShellOptions(JobList *jobs)
{
    AppShell::Options o;
    o.splashMs = 20;
    o.fadeMs = 10;
    o.makeSetupWindow = [jobs] { return static_cast<QWidget *>(ConfigView::create(jobs)); };
    return o;
}

// The client, announcements and preview service the windows ask, made once for the test program:
// they live as long as the program, as the preview service keeps the client.
inline void installProgramServices()
{
    static LoomAPIClient client(QStringLiteral("linux-0000-test"));
    static DeviceEvents events;
    static auto *previews = new InstalledPreviews(client);
    Q_UNUSED(previews);
    LoomAPIClient::setShared(&client);
    DeviceEvents::setShared(&events);
}

} // namespace loomcast::test
