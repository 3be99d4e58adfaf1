// loomcast-thumbnailer run as a file manager runs it, over a folder of 100 designs of 100k stitches
// (DST): wall time per file, process start included. Target: under 100 ms a file.
#include "PreviewFixtures.h"

#include "support/embroidery/EmbFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace loomcast;

int main()
{
    QTemporaryDir tmp;
    for (int i = 0; i < 100; ++i) {
        QFile f(tmp.filePath(QStringLiteral("d%1.dst").arg(i)));
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(fixtures::designBytes("dst", fixtures::generatedDesign(100'000, 8, std::uint32_t(i + 1))));
    }
    QElapsedTimer timer;
    timer.start();
    double worst = 0;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer one;
        one.start();
        const int code =
            QProcess::execute(QStringLiteral(LOOMCAST_THUMBNAILER), {QStringLiteral("-s"), QStringLiteral("256"),
                                                                     tmp.filePath(QStringLiteral("d%1.dst").arg(i)),
                                                                     tmp.filePath(QStringLiteral("d%1.png").arg(i))});
        worst = std::max(worst, double(one.nsecsElapsed()) / 1e6);
        if (code != 0)
            return 2;
    }
    std::printf("100 files: %.1f ms a file on average, %.1f ms the slowest\n", double(timer.nsecsElapsed()) / 1e8,
                worst);
    return 0;
}
