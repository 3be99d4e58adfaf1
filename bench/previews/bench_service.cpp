// A full 256-pixel preview of a 100k-stitch DST from the fake adapter: the first request (download,
// decode, render, disk store) and the same request after a restart (disk cache).
#include "PreviewFixtures.h"
#include "previews/EmbroideryPreviewService.h"

#include "FakeAdapter.h"
#include "Watchdog.h"
#include "adapter_api/LoomAPIClient.h"
#include "previews/download/AdapterDownload.h"
#include "support/embroidery/EmbFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace loomcast;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    test::FakeAdapter adapter;
    if (!adapter.listenOnFreeAddress())
        return 1;
    const QByteArray dst = fixtures::designBytes("dst", fixtures::generatedDesign(100'000, 12, 7));
    QTemporaryDir tmp;
    LoomAPIClient client(QStringLiteral("bench"));
    std::printf("DST of 100k stitches: %lld bytes\n", qint64(dst.size()));
    for (int round = 0; round < 5; ++round) {
        const QString path = QStringLiteral("bench/d%1.dst").arg(round);
        adapter.tree.addFile(path, dst);
        double cold = 0, warm = 0;
        for (int pass = 0; pass < 2; ++pass) {
            EmbroideryPreviewService service(
                adapterDownload(client), [] { return true; },
                std::make_shared<PreviewCacheExecutor>(tmp.filePath("previews")));
            test::syncWait(service.flushCache()); // the cache's thread is up
            QElapsedTimer t;
            t.start();
            auto r = test::syncWait(service.preview(adapter.host(), path, 256, dst.size(), std::nullopt, std::nullopt));
            (pass == 0 ? cold : warm) = double(t.nsecsElapsed()) / 1e6;
            if (!r || !r->image)
                return 2;
        }
        std::printf("round %d: cold %.1f ms, warm (new service, disk cache) %.1f ms\n", round, cold, warm);
    }
    return 0;
}
