#pragma once

#include "FakeAdapter.h"
#include "FlashStoreTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "setup/SetupViewModel.h"

#include <QJsonObject>
#include <QTemporaryDir>

namespace setuptest {

using namespace loomcast;

// A setup model on a flash store whose services are all local fakes.
struct Rig
{
    QTemporaryDir dir;
    std::shared_ptr<test::FakeDiskTool> disks = std::make_shared<test::FakeDiskTool>();
    flashstoretest::FakeLauncher launcher{dir.path(), nullptr};
    HelperConnection helper{&launcher};
    ImageLinkClient link{QUrl(), nullptr};
    test::FakeAdapter adapter;
    LoomAPIClient client{QStringLiteral("macos-test"), nullptr};
    FlashStore store{FlashStoreServices{StagingFolder(dir.path() + QStringLiteral("/Staging")), &link, &helper, disks}};
    SetupViewModel model{&store, &client, disks};

    Rig()
    {
        adapter.listenOnFreeAddress();
        client.setUsbCableHost(adapter.host());
    }
};

// Answers to the Wi-Fi requests over the cable, in order: 1 applied, 0 refused, -1 dropped.
inline void scriptWifiReplies(test::FakeAdapter &adapter, const QList<int> &replies)
{
    for (int r : replies) {
        if (r < 0) // the network layer resends once a request whose connection closed unanswered
            adapter.scriptOnce("POST", QStringLiteral("/api/wifi"), test::FakeResponse::dropped());
        adapter.scriptOnce("POST", QStringLiteral("/api/wifi"),
                           r < 0 ? test::FakeResponse::dropped()
                                 : test::FakeResponse::json(QJsonObject{{QStringLiteral("success"), r == 1}}));
    }
}

} // namespace setuptest
