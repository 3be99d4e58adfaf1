/*
 * Inflates a gzip stream onto a block device and confirms that the bytes reached it. The source
 * descriptor becomes a zlib stream owned by a session object, which later also holds the opened
 * target, so that an early return needs no cleanup of its own. Control runs in a fixed order: open
 * with retries, check the disk's identity, refuse plain data, copy block by block, compare the
 * size, flush. The cancel flag of the job is read between these steps, and a cancelled or failed
 * copy leaves what was already written on the card.
 */
#include "FlashWriter.h"

#include "HelperLog.h"
#include "HelperProtocol.h"
#include "UniqueFd.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#ifndef BLKGETDISKSEQ // Linux 5.15
// Fallback for kernel headers that lack the name; a running kernel without the request makes the
// ioctl fail, which the identity check treats as a changed disk.
#define BLKGETDISKSEQ _IOR(0x12, 128, __u64)
#endif

namespace loomcast::FlashWriter {

namespace {

using Clock = std::chrono::steady_clock;

// Owns the gzip stream and the target descriptor of one write; closes both on every path.
class WriteSession
{
public:
    explicit WriteSession(gzFile gz) : m_gz(gz) {}
    ~WriteSession()
    {
        // The target goes first, then the source. gzclose also closes the descriptor that was
        // handed to gzdopen, so nobody else may close it. Its status is only logged, because the
        // result of the write is already decided here.
        m_target.reset(-1);
        const int status = gzclose(m_gz);
        if (status != Z_OK)
            qCCritical(lcHelperFlash, "gzclose failed with code %d", status);
    }
    WriteSession(const WriteSession &) = delete;
    WriteSession &operator=(const WriteSession &) = delete;

    gzFile gz() const { return m_gz; }
    int targetFd() const { return m_target.get(); }
    void setTargetFd(int fd) { m_target.reset(fd); }

private:
    gzFile m_gz;
    UniqueFd m_target;
};

// The message text belongs to the stream, so it is copied into the error while the stream is still
// open. Callers must therefore build this error before their session ends.
std::unexpected<HelperError> readFailed(gzFile gz)
{
    int number = Z_OK;
    const char *message = gzerror(gz, &number);
    return helperFail(
        HelperProtocol::ReadFailed,
        QStringLiteral("Read failed: %1 (zlib=%2)").arg(QString::fromUtf8(message ? message : "")).arg(number));
}

// The opened target is still the disk that was checked (see TargetIdentity).
HelperStatus checkIdentity(int fd, const TargetIdentity &identity, const FlashEnvironment &env)
{
    const auto changed = [] {
        return helperFail(HelperProtocol::InvalidTarget,
                          QStringLiteral("Target is no longer the disk that was checked (medium changed?)"));
    };
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return changed();
    // A regular file can stand in for a disk only when the device root is a different folder;
    // number and medium are then not compared.
    if (!S_ISBLK(st.st_mode))
        return env.devRoot == QLatin1String("/dev") ? changed() : HelperStatus{};
    // st_rdev is the device the node stands for, not the file system it lies on: major 8 and minor
    // 16 give "8:16".
    if (QStringLiteral("%1:%2").arg(major(st.st_rdev)).arg(minor(st.st_rdev)) != identity.devNumber)
        return changed();
    // A swapped card can come back under the same number, but the kernel gives the new medium
    // another sequence number: "8:16" with 41 before and 42 now is refused. If the number cannot
    // be read, that counts as a change too. Without a recorded sequence number only the device
    // number decides.
    if (identity.diskSeq) {
        __u64 seq = 0;
        if (::ioctl(fd, BLKGETDISKSEQ, &seq) != 0 || seq != *identity.diskSeq)
            return changed();
    }
    return {};
}

// Thins out progress calls by time first and by whole percent second. It keeps a reference to the
// callback, which must outlive it.
class ProgressThrottle
{
public:
    ProgressThrottle(const ProgressCallback &progress, qint64 expected, std::chrono::milliseconds interval)
        : m_progress(progress), m_expected(expected), m_interval(interval)
    {
    }

    void bytesWritten(qint64 total)
    {
        const Clock::time_point now = Clock::now();
        // With an interval of 200 ms, a report at 0 ms makes a call at 150 ms return here and one
        // at 210 ms go on. The time is then stored even if the percent turns out unchanged, so the
        // next look is again a full interval away.
        if (m_reported && now - m_lastReport < m_interval)
            return;
        m_reported = true;
        m_lastReport = now;
        // An expected size below 1 would divide by zero or turn negative, so it reads as no
        // progress.
        const double fraction = m_expected < 1 ? 0.0 : std::clamp(double(total) / double(m_expected), 0.0, 1.0);
        // Rounding down keeps 999 of 1000 bytes at 99%; 100% needs the full size.
        const int percent = int(std::floor(fraction * 100.0));
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        m_progress(fraction, QStringLiteral("Flashing… %1%").arg(percent));
    }

private:
    const ProgressCallback &m_progress;
    qint64 m_expected;
    std::chrono::milliseconds m_interval;
    bool m_reported = false; // false: the last report lies in the distant past
    Clock::time_point m_lastReport;
    // No real percentage is -1, so the first report, even 0%, counts as a change.
    int m_lastPercent = -1;
};

} // namespace

HelperStatus writeGzipImage(const ProgressCallback &progress, int sourceFd, const QString &targetPath,
                            qint64 expectedImageBytes, const FlashJob &job, const FlashEnvironment &env,
                            const std::optional<TargetIdentity> &identity)
{
    gzFile gz = gzdopen(sourceFd, "rb");
    // When gzdopen fails it leaves the descriptor open, so it is closed by hand; after success the
    // session does it.
    if (gz == nullptr) {
        ::close(sourceFd);
        return helperFail(HelperProtocol::GzipOpenFailed, QStringLiteral("Failed to open source .gz (gzdopen)"));
    }
    WriteSession session(gz);
    // zlib accepts a new buffer size only before the first read, and gzdirect below already reads.
    gzbuffer(gz, 256 * 1024);

    const QByteArray path = QFile::encodeName(targetPath);
    // On a block device, O_EXCL without O_CREAT makes the open fail while the device is in use,
    // for example still mounted. That may pass shortly after an unmount, hence the retries.
    const int openFlags = O_RDWR | O_EXCL | O_CLOEXEC;
    // Four attempts mean at most three pauses, 1.5 s with the default timing. The last failure
    // returns without a pause, and a cancel is noticed once the current pause is over.
    for (int attempt = 1;; ++attempt) {
        const int fd = env.openTarget ? env.openTarget(path, openFlags) : ::open(path.constData(), openFlags);
        if (fd >= 0) {
            session.setTargetFd(fd);
            // The check uses the open descriptor and not the path, since the path could lead to
            // another device by now. It must come before the first write.
            if (identity) {
                if (HelperStatus same = checkIdentity(fd, *identity, env); !same)
                    return same;
            }
            break;
        }
        // Saved at once, because logging may overwrite errno before the error text is built.
        const int error = errno;
        qCInfo(lcHelperFlash, "open(%s) attempt %d/%d failed: errno=%d", path.constData(), attempt, kTargetOpenAttempts,
               error);
        if (attempt >= kTargetOpenAttempts)
            return helperFail(
                HelperProtocol::TargetOpenFailed,
                QStringLiteral("Failed to open target disk after %1 attempts: ").arg(kTargetOpenAttempts) +
                    errnoDescription(error));
        std::this_thread::sleep_for(env.timings.openRetryPause);
        if (job.isCancelRequested())
            return helperCancelled();
    }

    // A stream that is not gzip would be copied unchanged by zlib: refuse it instead.
    if (gzdirect(gz) != 0)
        return helperFail(HelperProtocol::ReadFailed,
                          QStringLiteral("Read failed: not in gzip format (zlib=%1)").arg(Z_DATA_ERROR));

    const std::unique_ptr<char[]> buffer(new char[kWriteBlockBytes]);
    ProgressThrottle throttle(progress, expectedImageBytes, env.timings.progressInterval);
    qint64 written = 0;

    // Last chance to cancel with the card untouched.
    if (job.isCancelRequested())
        return helperCancelled();
    // Each round inflates one block and writes it completely before the next is read. With 6 MiB
    // announced, the first 4 MiB block is written and 2 MiB remain; a second block of 3 MiB is
    // refused whole, so the card keeps just the first 4 MiB.
    for (;;) {
        const int got = gzread(gz, buffer.get(), unsigned(kWriteBlockBytes));
        if (got < 0)
            return readFailed(gz);
        if (got == 0) {
            // zlib reports a truncated stream as the end of data: look at its error state.
            int number = Z_OK;
            gzerror(gz, &number);
            if (number != Z_OK)
                return readFailed(gz);
            break;
        }
        // The announced size was checked against the card: not a byte is written past it.
        if (got > expectedImageBytes - written)
            return helperFail(HelperProtocol::ReadFailed,
                              QStringLiteral("Read failed: the image is larger than announced (%1 bytes) (zlib=%2)")
                                  .arg(expectedImageBytes)
                                  .arg(Z_DATA_ERROR));
        qsizetype offset = 0;
        // A write may take fewer bytes than offered, so the rest is offered again from the new
        // offset. The cancel flag is read before each attempt.
        while (offset < got) {
            if (job.isCancelRequested())
                return helperCancelled();
            const char *data = buffer.get() + offset;
            const size_t size = size_t(got - offset);
            const ssize_t n = env.writeTarget ? env.writeTarget(session.targetFd(), data, size)
                                              : ::write(session.targetFd(), data, size);
            if (n < 0) {
                // An interrupted call wrote nothing; the same bytes are tried again after another
                // look at the cancel flag.
                if (errno == EINTR)
                    continue;
                return helperFail(HelperProtocol::WriteFailed,
                                  QStringLiteral("Write failed: ") + errnoDescription(errno));
            }
            if (n == 0) // no progress would loop for ever
                return helperFail(HelperProtocol::WriteFailed, QStringLiteral("Write failed: no bytes were written"));
            offset += n;
            // Counts only bytes the target accepted, so the size checks and the progress rest on
            // what was really written.
            written += n;
            throttle.bytesWritten(written);
        }
        if (job.isCancelRequested())
            return helperCancelled();
    }
    // From here on a cancel no longer changes the result, even if it arrives during the flush.
    if (job.isCancelRequested())
        return helperCancelled();
    // A stream that inflates to nothing would leave the card as it was while reporting success.
    if (written == 0)
        return helperFail(HelperProtocol::WriteFailed, QStringLiteral("Write failed: the image is empty"));
    // A short image would leave the rest of the card as it was while reporting success.
    if (written < expectedImageBytes)
        return helperFail(HelperProtocol::ReadFailed,
                          QStringLiteral("Read failed: the image ended after %1 of %2 bytes (zlib=%3)")
                              .arg(written)
                              .arg(expectedImageBytes)
                              .arg(Z_BUF_ERROR));
    // Successful writes may still sit in the kernel's cache; a device error can first show up
    // here, so success must not be reported earlier.
    if (::fsync(session.targetFd()) != 0)
        return helperFail(HelperProtocol::FsyncFailed, QStringLiteral("fsync failed: ") + errnoDescription(errno));
    // Bypasses the throttle, which may have swallowed the last step; the caller can therefore see
    // 100% twice.
    progress(1.0, QStringLiteral("Flashing… 100%"));
    return {};
}

} // namespace loomcast::FlashWriter
