// Extracts the payload of a 256 MiB image container and reports the time and the growth of the
// peak resident memory. With --check it fails when the peak grew by more than 64 MiB: the copy
// must stream in blocks, never hold the payload.
//
// Usage: bench_flashing_extract [--check] [folder for the temporary files]
#include "flashing/StagingFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <unistd.h>

using namespace loomcast;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 payloadSize = 256 * MiB;
constexpr qint64 allowedGrowth = 64 * MiB;

// Peak resident set size of this process in bytes (VmHWM), or -1.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

bool makeContainer(const QString &path)
{
    QByteArray head(96, '\0');
    head.replace(0, 8, "LOOMIMG1");
    qToLittleEndian<quint64>(96, head.data() + 24);
    qToLittleEndian<quint64>(quint64(payloadSize), head.data() + 32);
    qToLittleEndian<quint64>(quint64(payloadSize) * 4, head.data() + 80);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        return false;
    // The payload's bytes are a hole: reading it costs no disk, writing the copy does.
    return f.resize(96 + payloadSize);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool check = args.removeAll(QStringLiteral("--check")) > 0;
    QTemporaryDir dir(args.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_flashing_XXXXXX")
                                     : args.first() + QStringLiteral("/bench_flashing_XXXXXX"));
    if (!dir.isValid() || !makeContainer(dir.filePath(QStringLiteral("c.loom.image")))) {
        std::fprintf(stderr, "cannot make the container in %s\n", qPrintable(dir.path()));
        return 2;
    }

    StagingFolder staging(dir.filePath(QStringLiteral("Staging")));
    const qint64 before = peakResident();
    QElapsedTimer timer;
    timer.start();
    const auto r = staging.copyPayload(dir.filePath(QStringLiteral("c.loom.image")),
                                       *staging.gzipPath(QStringLiteral("linux/arm64")));
    const qint64 ms = timer.elapsed();
    const qint64 growth = peakResident() - before;
    if (!r) {
        std::fprintf(stderr, "extraction failed: %s\n", qPrintable(r.error().message));
        return 1;
    }
    const qint64 written = QFileInfo(*staging.gzipPath(QStringLiteral("linux/arm64"))).size();
    std::printf("extract 256 MiB payload: %lld ms, %.0f MiB/s, peak resident growth %.1f MiB\n",
                static_cast<long long>(ms), double(payloadSize) / MiB / (qMax<qint64>(ms, 1) / 1000.0),
                double(growth) / MiB);
    if (written != payloadSize) {
        std::fprintf(stderr, "wrote %lld bytes, expected %lld\n", static_cast<long long>(written),
                     static_cast<long long>(payloadSize));
        return 1;
    }
    if (check && growth > allowedGrowth) {
        std::fprintf(stderr, "peak resident memory grew by more than %lld MiB\n",
                     static_cast<long long>(allowedGrowth / MiB));
        return 1;
    }
    return 0;
}
