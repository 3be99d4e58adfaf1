#pragma once

#include "FakeAdapter.h"
#include "JobWorld.h"
#include "ScriptedFileChooser.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "browser/FileBrowserStore.h"
#include "browser/PreviewInvalidation.h"
#include "common/SettingsKeys.h"
#include "devices/DeviceEvents.h"
#include "embroidery/ByteCursor.h"
#include "support/embroidery/Vp4Builder.h"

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
    JobWorld work;

    bool start() { return adapter.listenOnFreeAddress(); }

    std::unique_ptr<FileBrowserStore> makeStore(std::optional<QString> deviceHost = std::nullopt,
                                                DeviceStore *deviceStore = nullptr)
    {
        auto store = std::make_unique<FileBrowserStore>(
            adapter.host(), std::move(deviceHost), deviceStore,
            FileBrowserStore::Services{&client, &events, &previews, &chooser, work.services()});
        store->setShown(true); // the screen the test plays shows it
        return store;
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

// Bytes of the file or reply as the format readers take them.
inline ByteView view(const QByteArray &data)
{
    return ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size()));
}

// A small VP4 design: `twoBlocks` adds a second colour block reached by a jump.
inline QByteArray vp4Design(bool twoBlocks = false)
{
    std::vector<fixtures::Vp4Builder::Block> blocks{
        {EmbColor(200, 20, 20), {{100, 100, {}}, {110, 105, {}}, {120, 100, {}}, {125, 110, {}}}}};
    if (twoBlocks)
        blocks.push_back({EmbColor(20, 20, 200), {{300, 300, {}}, {310, 300, {}}, {320, 310, {}}}});
    const Bytes bytes = fixtures::Vp4Builder::fromBlocks(blocks);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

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

// Runs a store task to its end (at most 20 s, 60 s under AddressSanitizer, which slows the hostile
// adapters' endless replies several times); fails the test when it does not end.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds browserRunLimit{60};
#else
inline constexpr std::chrono::seconds browserRunLimit{20};
#endif
#define BROWSER_RUN(task) QVERIFY(::loomcast::test::syncWait(task, ::loomcast::test::browserRunLimit).has_value())

} // namespace loomcast::test
