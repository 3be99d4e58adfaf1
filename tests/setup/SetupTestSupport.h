#pragma once

#include "FakeAdapter.h"
#include "FlashStoreTestSupport.h"
#include "adapter_api/LoomAPIClient.h"
#include "setup/SetupViewModel.h"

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

} // namespace setuptest
