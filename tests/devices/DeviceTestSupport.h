#pragma once

#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "common/SettingsKeys.h"
#include "common/Timings.h"
#include "devices/DeviceEvents.h"
#include "devices/DeviceStore.h"
#include "devices/DeviceStoreState.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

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

    // Forgets what an earlier test left: the names file and the default adapter.
    void reset() const
    {
        QFile::remove(namesFile());
        QSettings settings;
        settings.remove(QLatin1String(SettingsKeys::defaultDeviceID));
        settings.sync();
    }

private:
    QTemporaryDir m_dir;
};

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
};

} // namespace loomcast

namespace loomcast::test {

inline DeviceStoreState &stateOf(DeviceStore &store)
{
    return DeviceStoreTestAccess::state(store);
}

// Changes the state kept for `host` in the store: `change` gets an `AdapterState &`.
template <typename F> void editAdapter(DeviceStore &store, const QString &host, F change)
{
    stateOf(store).updateAdapter(host, std::move(change));
}

// What a store under test talks through: its own client and its own announcements.
struct StoreParts
{
    LoomAPIClient client{QStringLiteral("linux-0000-test")};
    DeviceEvents events;

    std::unique_ptr<DeviceStore> makeStore(DeviceList devices = {})
    {
        auto store = std::make_unique<DeviceStore>(&client, &events);
        stateOf(*store).setDevices(std::move(devices));
        return store;
    }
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
