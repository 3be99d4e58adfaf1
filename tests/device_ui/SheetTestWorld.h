#pragma once

// One fake adapter listed under "loomcast-a.local" in a device store with its own client
// ("linux-0000-test"), for the device sheets' tests. Make one per test function (after the
// TestHome is reset); SheetTest does so.

#include "DeviceTestSupport.h"
#include "FakeServiceBrowser.h"
#include "JobWorld.h"
#include "common/Timings.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace loomcast::test {

struct SheetTestWorld
{
    LoomAPIClient client{QStringLiteral("linux-0000-test")};
    DeviceEvents events;
    JobWorld work;
    std::unique_ptr<FakeAdapter> a = std::make_unique<FakeAdapter>();
    std::unique_ptr<DeviceStore> store;

    // False when the adapter could not listen.
    bool start()
    {
        if (!a->listenOnFreeAddress())
            return false;
        hostOfA = a->host();
        store = std::make_unique<DeviceStore>(&client, &events, work.services());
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

// The device sheets' test classes derive from this: no discovery, and before each test function a
// fresh home and a started world `m_w`, which goes after it with the time scale put back.
class SheetTest : public QObject
{
    Q_OBJECT

protected:
    TestHome m_home;
    std::unique_ptr<SheetTestWorld> m_w;

    DiscoveredDevice deviceA() const { return m_w->deviceA(); }

private slots:
    void initTestCase() { FakeServiceBrowser::install({}); }

    void init()
    {
        m_home.reset();
        m_w = std::make_unique<SheetTestWorld>();
        QVERIFY(m_w->start());
    }

    void cleanup()
    {
        m_w.reset();
        Timings::setScale(1.0);
    }
};

} // namespace loomcast::test
