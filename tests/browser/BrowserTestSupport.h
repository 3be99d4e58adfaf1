#pragma once

#include "FakeAdapter.h"
#include "ScriptedFileChooser.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser/PreviewInvalidation.h"
#include "common/SettingsKeys.h"
#include "devices/DeviceEvents.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace loomcast::test {

// Points the settings and data folders of this test program into a temporary folder. Make it
// before anything reads a setting.
class BrowserTestHome
{
public:
    BrowserTestHome()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
    }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

// Every preview invalidation as "file PATH" or "folder PATH", in order.
class RecordingPreviews final : public PreviewInvalidation
{
public:
    QStringList calls;
    void invalidateFile(const QString &, const QString &path) override { calls.append(QStringLiteral("file ") + path); }
    void invalidateFolder(const QString &, const QString &path) override
    {
        calls.append(QStringLiteral("folder ") + path);
    }
};

// A fake adapter on a free loopback address, a client and announcements of its own, and a
// store for the adapter made on demand.
class BrowserFixture
{
public:
    FakeAdapter adapter;
    LoomAPIClient client{QStringLiteral("linux-browser-test")};
    DeviceEvents events;
    RecordingPreviews previews;
    ScriptedFileChooser chooser;

    bool start() { return adapter.listenOnFreeAddress(); }

    std::unique_ptr<FileBrowserStore> makeStore(std::optional<QString> deviceHost = std::nullopt,
                                                DeviceStore *deviceStore = nullptr)
    {
        return std::make_unique<FileBrowserStore>(adapter.host(), std::move(deviceHost), deviceStore,
                                                  FileBrowserStore::Services{&client, &events, &previews, &chooser});
    }

    // The requests to `path` with `method`.
    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const FakeRequest &r : adapter.requestsTo(path))
            n += r.method == method ? 1 : 0;
        return n;
    }
};

inline QStringList namesOf(const QList<RemoteFileItem> &items)
{
    QStringList names;
    for (const RemoteFileItem &item : items)
        names.append(item.name);
    return names;
}

inline QStringList pathsOf(const QList<RemoteFileItem> &items)
{
    QStringList paths;
    for (const RemoteFileItem &item : items)
        paths.append(item.path);
    return paths;
}

inline RemoteFileItem fileItem(const QString &path, bool folder = false)
{
    RemoteFileItem item;
    item.path = path;
    item.name = path.section(QLatin1Char('/'), -1);
    item.isDirectory = folder;
    return item;
}

// Runs a store task to its end (at most 20 s); fails the test when it does not end.
#define BROWSER_RUN(task) QVERIFY(::loomcast::test::syncWait(task, std::chrono::seconds(20)).has_value())

} // namespace loomcast::test
