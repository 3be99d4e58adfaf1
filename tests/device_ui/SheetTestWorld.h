#pragma once

// One fake adapter listed under "loomcast-a.local" in a device store with its own client
// ("linux-0000-test"), for the device sheets' tests. Make one per test function (after the
// TestHome is reset).

#include "DeviceTestSupport.h"

#include <memory>

namespace loomcast::test {

struct SheetTestWorld
{
    LoomAPIClient client{QStringLiteral("linux-0000-test")};
    DeviceEvents events;
    std::unique_ptr<FakeAdapter> a = std::make_unique<FakeAdapter>();
    std::unique_ptr<DeviceStore> store;

    // False when the adapter could not listen.
    bool start()
    {
        if (!a->listenOnFreeAddress())
            return false;
        hostOfA = a->host();
        store = std::make_unique<DeviceStore>(&client, &events);
        stateOf(*store).setDevices({deviceA()});
        stateOf(*store).markScanned();
        return true;
    }

    DiscoveredDevice deviceA() const { return DiscoveredDevice{QStringLiteral("loomcast-a.local"), {hostOfA}, {}}; }

    ~SheetTestWorld()
    {
        store.reset();
        a.reset();
    }

private:
    QString hostOfA; // kept: a test may close the adapter
};

} // namespace loomcast::test
