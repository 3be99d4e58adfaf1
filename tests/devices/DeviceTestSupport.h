#pragma once

#include "FakeAdapter.h"
#include "JobWorld.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"
#include "common/SettingsKeys.h"
#include "common/Timings.h"
#include "devices/AdapterRefresh.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceStoreState.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

namespace loomcast::test {

// A private home for one test program: the data and configuration folders point into a
// temporary folder, so the display-names file and the settings never touch the real ones.
// Make it before anything asks for a path or the settings.
class TestHome
{
public:
    TestHome()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    }

    QString namesFile() const { return m_dir.filePath(QStringLiteral("data/Loomcast/deviceDisplayNames.json")); }

    void writeNamesFile(const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(namesFile()).path());
        QFile f(namesFile());
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(content);
    }

    QByteArray readNamesFile() const
    {
        QFile f(namesFile());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Forgets what an earlier test left: the names file, the default adapter and the addresses
    // added by hand.
    void reset() const
    {
        QFile::remove(namesFile());
        QSettings settings;
        settings.remove(QLatin1String(SettingsKeys::defaultDeviceID));
        settings.remove(QLatin1String(SettingsKeys::addedDeviceAddresses));
        settings.sync();
    }

private:
    QTemporaryDir m_dir;
};

// The addresses added by hand as the settings file keeps them, read back through the file.
inline QStringList storedAddedAddresses()
{
    QSettings writer;
    writer.sync();
    const QSettings reader(writer.fileName(), QSettings::NativeFormat);
    return reader.value(QLatin1String(SettingsKeys::addedDeviceAddresses)).toStringList();
}

// Every announcement as "name host" (and " | message" for a completed transfer), in order.
class EventLog : public QObject
{
public:
    explicit EventLog(DeviceEvents &events)
    {
        connect(&events, &DeviceEvents::posted, this,
                [this](const QString &name, const QString &host) { m_entries.append(name + ' ' + host); });
        connect(&events, &DeviceEvents::transferCompleted, this,
                [this](const QString &, const QString &message) { m_messages.append(message); });
    }
    const QStringList &entries() const { return m_entries; }
    const QStringList &messages() const { return m_messages; }

private:
    QStringList m_entries;
    QStringList m_messages;
};

} // namespace loomcast::test

namespace loomcast {

// The test seam of `DeviceStore`: its state, written directly (the store publishes it read-only).
class DeviceStoreTestAccess
{
public:
    static DeviceStoreState &state(DeviceStore &store) { return *store.m_state; }
    // The owner of the refreshes the store starts by itself (after a scan, for a new adapter).
    static QObject *refresh(DeviceStore &store) { return store.m_refresh.get(); }
};

} // namespace loomcast

namespace loomcast::test {

inline DeviceStoreState &stateOf(DeviceStore &store)
{
    return DeviceStoreTestAccess::state(store);
}

// Whether a refresh the store started by itself still runs (or waits for its time).
inline bool isRefreshing(DeviceStore &store)
{
    return boundWaits(DeviceStoreTestAccess::refresh(store)) > 0;
}

// One optional field of every adapter the store keeps, by host key, for checks of the whole store
// (single adapters are checked through `DeviceStore::adapterState`).
template <typename V> QHash<QString, V> fieldOf(DeviceStore &store, std::optional<V> AdapterState::*field)
{
    QHash<QString, V> out;
    const QHash<QString, AdapterState> &adapters = stateOf(store).adapters();
    for (auto it = adapters.begin(); it != adapters.end(); ++it) {
        if (const std::optional<V> &value = (*it).*field)
            out.insert(it.key(), *value);
    }
    return out;
}

// Changes the state kept for `host` in the store: `change` gets an `AdapterState &`.
template <typename F> void editAdapter(DeviceStore &store, const QString &host, F change)
{
    stateOf(store).updateAdapter(host, std::move(change));
}

// The world of one device test, shared by the device tests: a private home (made with the
// fixture, so before anything asks for a path or the settings), a client and announcements of
// its own, fake adapters on loopback addresses of their own, and stores made on them. `begin`
// from init(), `end` from cleanup() once the test's stores are gone.
class StoreFixture
{
public:
    TestHome home;

    // Forgets what an earlier test left (names file, default adapter) and makes `adapters`
    // fake adapters; nominal delays are scaled by `timingScale`.
    bool begin(int adapters = 1, double timingScale = 1.0)
    {
        home.reset();
        Timings::setScale(timingScale);
        m_client = std::make_unique<LoomAPIClient>(QStringLiteral("linux-0000-test"));
        m_events = std::make_unique<DeviceEvents>();
        m_work = std::make_unique<JobWorld>();
        QSet<QString> hosts;
        for (int i = 0; i < adapters; ++i) {
            auto adapter = std::make_unique<FakeAdapter>();
            if (!adapter->listenOnFreeAddress() || hosts.contains(adapter->host()))
                return false;
            hosts.insert(adapter->host());
            m_adapters.push_back(std::move(adapter));
        }
        return true;
    }

    void end()
    {
        m_adapters.clear();
        m_work.reset();
        m_events.reset();
        m_client.reset();
        Timings::setScale(1.0);
    }

    LoomAPIClient &client() { return *m_client; }
    DeviceEvents &events() { return *m_events; }
    // The application's work the stores are handed (fresh for each test).
    JobWorld &work() { return *m_work; }
    FakeAdapter &adapter(int i = 0) { return *m_adapters.at(size_t(i)); }

    std::unique_ptr<DeviceStore> makeStore(DeviceList devices = {})
    {
        auto store = std::make_unique<DeviceStore>(m_client.get(), m_events.get(), m_work->services());
        stateOf(*store).setDevices(std::move(devices));
        return store;
    }

private:
    std::unique_ptr<LoomAPIClient> m_client;
    std::unique_ptr<DeviceEvents> m_events;
    std::unique_ptr<JobWorld> m_work;
    std::vector<std::unique_ptr<FakeAdapter>> m_adapters;
};

// The record of an adapter served by `adapter`, listed under `host`.
inline DiscoveredDevice deviceAt(const FakeAdapter &adapter, const QString &host)
{
    return DiscoveredDevice{host, {adapter.host()}, {}};
}

// Runs a store task to its end (at most `limit`); false when it hung.
template <typename T> bool run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return syncWait(std::move(task), limit).has_value();
}

} // namespace loomcast::test
