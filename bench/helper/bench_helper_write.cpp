// Write throughput of loomcast-helper onto a loop device, next to `zcat | dd bs=4M` of the
// same image onto the same device. Needs root and losetup; prints figures and a ratio.
// Usage: bench_helper_write [image MiB, default 256] [rounds, default 3]
#include "HelperProtocol.h"
#include "HelperTestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

using namespace loomcast;
using namespace loomcast::test;

namespace {

// Seconds from "Flashing…" to "Flashing… 100%" (the write and its fsync), or -1.
double helperWrite(const QString &source, const QString &device, qint64 bytes)
{
    HelperClient client;
    if (!client.start(helperBinary(), QStringLiteral("0")))
        return -1;
    client.send(HelperProtocol::flashRequest({source, device, bytes}));
    QElapsedTimer timer;
    // Stays -1 unless the 100% message arrives, so a run that finishes without it is returned as a
    // failure.
    double seconds = -1;
    for (;;) {
        // The limit applies to each wait for a message, not to the run as a whole.
        const std::optional<QJsonObject> message = client.next(600000);
        if (!message)
            return -1;
        // The texts are matched exactly, and messages with other texts pass through. Whatever the
        // helper does before "Flashing…" is left out of the figure.
        const QString text = message->value(QStringLiteral("message")).toString();
        if (text == QStringLiteral("Flashing…"))
            timer.start();
        else if (text == QStringLiteral("Flashing… 100%"))
            seconds = double(timer.nsecsElapsed()) / 1e9;
        // Reaching 100% does not end the loop; only the finish message does, since an error can
        // still arrive with it. Its error must be an explicit null: a missing key reads as
        // undefined, for which isNull() is false, and so counts as a failure.
        if (message->value(QStringLiteral("method")).toString() == QLatin1String(HelperProtocol::kMethodFinish)) {
            if (!message->value(QStringLiteral("error")).isNull()) {
                std::fprintf(stderr, "helper failed: %s\n",
                             qPrintable(message->value(QStringLiteral("error")).toString()));
                return -1;
            }
            break;
        }
    }
    client.closeAndWait(60000);
    return seconds;
}

// Seconds for the shell pipeline, from starting the shell to its exit, or -1 when it exits with a
// non-zero status.
double zcatDd(const QString &source, const QString &device)
{
    QElapsedTimer timer;
    timer.start();
    // conv=fsync makes dd flush the device before it exits, so this time includes the sync, as the
    // helper's does.
    const QString command = QStringLiteral("zcat '%1' | dd of='%2' bs=4M conv=fsync status=none").arg(source, device);
    if (run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command}) != 0)
        return -1;
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    if (::geteuid() != 0 || !LoopDevice::toolsAvailable()) {
        std::printf("bench_helper_write: skipped (needs root, losetup and partx)\n");
        return 0;
    }
    const qint64 bytes = mebibytes * 1024 * 1024;
    QTemporaryDir dir;
    const QString staging = dir.filePath(QStringLiteral("Staging"));
    QDir().mkpath(staging);
    const QString source = staging + QStringLiteral("/bench.img.gz");
    std::printf("making a %lld MiB image (half noise, half zeros)…\n", mebibytes);
    if (!writeGzip(source, makeImageBytes(bytes, 3), 1))
        return 1;
    const QString card = dir.filePath(QStringLiteral("card.img"));
    QFile cardFile(card);
    // The backing file is 16 MiB larger than the unpacked image, 272 MiB for the default 256, so
    // the image fits on the device.
    if (!cardFile.open(QIODevice::WriteOnly) || !cardFile.resize(bytes + 16 * 1024 * 1024))
        return 1;
    cardFile.close();
    LoopDevice loop;
    TestHelperConfig config;
    if (!loop.attach(card) || !config.write("allowLoopDevices = true\nstagingDirectory = " + staging.toUtf8() + "\n"))
        return 1;
    std::printf("gzip source %.1f MiB, target %s\n", double(QFileInfo(source).size()) / 1048576.0,
                qPrintable(loop.path()));

    double bestHelper = 1e9;
    double bestDd = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const double helper = helperWrite(source, loop.path(), bytes);
        const double dd = zcatDd(source, loop.path());
        // Stops before the minimum is taken: a -1 would otherwise become the best time.
        if (helper < 0 || dd < 0)
            return 1;
        std::printf("round %d: helper %.3f s (%.1f MiB/s), zcat|dd %.3f s (%.1f MiB/s)\n", round + 1, helper,
                    double(mebibytes) / helper, dd, double(mebibytes) / dd);
        // Each side keeps its own fastest round, so the two best times may come from different
        // rounds.
        bestHelper = std::min(bestHelper, helper);
        bestDd = std::min(bestDd, dd);
    }
    // The size cancels out of the ratio of the two speeds, leaving dd's time over the helper's.
    // With 256 MiB in 2 s against 4 s, that is 128 and 64 MiB/s, ratio 2.00; above 1 the helper is
    // faster.
    std::printf("best: helper %.1f MiB/s, zcat|dd bs=4M %.1f MiB/s, ratio helper/dd %.2f\n",
                double(mebibytes) / bestHelper, double(mebibytes) / bestDd, bestDd / bestHelper);
    return 0;
}
