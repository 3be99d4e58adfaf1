/*
 * Keeps the state of preparing an SD card: the current step, the card list and selection,
 * cancellation, and the checks on the image file. Slow work (staging clean-up, card scan, hashing)
 * runs on worker threads with its own copies or shared ownership of what it needs, and the card
 * scan's result is applied to the store afterwards. State and selection pass through setters that
 * stay silent when nothing changed. Cancelling combines tokens, which running work checks, with a
 * new run ID, which makes results of the earlier run recognisable as stale.
 */
#include "FlashStore.h"

#include "common/Async.h"
#include "common/Logging.h"
#include "flashing/FlashErrors.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace loomcast {

FlashStore::FlashStore(FlashStoreServices services, QObject *parent)
    : QObject(parent), m_staging(std::move(services.staging)),
      m_imageLink(services.imageLink ? services.imageLink : &ImageLinkClient::shared()),
      m_helper(services.helper ? services.helper : &HelperConnection::shared()),
      m_diskTool(services.diskTool ? services.diskTool : std::make_shared<SystemDiskTool>()),
      m_network(new QNetworkAccessManager(this))
{
    // Lets the state travel as a signal argument through queued connections.
    qRegisterMetaType<loomcast::FlashStoreState>();
    m_network->setProxy(QNetworkProxy::NoProxy);
    connect(m_helper, &HelperConnection::progressValueChanged, this, &FlashStore::onHelperProgress);
    startCleanup();
}

void FlashStore::startCleanup()
{
    // The worker gets a copy of the folder, so it does not touch the store and may finish after
    // it. `m_cleanup` tracks the newest run only.
    const StagingFolder staging = m_staging;
    m_cleanup = QtConcurrent::run([staging] { staging.cleanupStagingRemainders(); });
}

// The store's own work (the image link, the download) ends with it, and its ending cancels the
// link request and aborts the download. A write chain runs on its own: cancelling its token (which
// it checks between its steps) resumes nothing here.
FlashStore::~FlashStore()
{
    m_chainToken.cancel();
}

void FlashStore::setState(const FlashStoreState &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(m_state);
}

void FlashStore::setSelectedDisk(std::optional<FlashableDisk> disk)
{
    if (disk == m_selectedDisk)
        return;
    m_selectedDisk = std::move(disk);
    emit selectedDiskChanged();
}

void FlashStore::onHelperProgress(double value)
{
    // Progress can still arrive after a cancel or the chain's end; without this check it would
    // pull the state back to flashing.
    if (m_state.kind != FlashStoreState::Case::flashing)
        return;
    setState(FlashStoreState::flashing(std::clamp(value, 0.0, 1.0), m_helper->lastStatus()));
}

// Cards --------------------------------------------------------------------------------------

QCoro::Task<QList<FlashableDisk>> FlashStore::scanCards(std::shared_ptr<DiskTool> tool)
{
    // Captures the shared pointer by value, which keeps the tool alive until the scan ends even if
    // the store goes first.
    QFuture<QList<FlashableDisk>> scan = QtConcurrent::run([tool] { return CardDiscovery::scanDisks(*tool); });
    QList<FlashableDisk> cards = co_await scan;
    co_return cards;
}

void FlashStore::refreshDisks()
{
    launch(this, scanCards(m_diskTool), [this](QList<FlashableDisk> cards) { applyScannedDisks(cards); });
}

void FlashStore::applyScannedDisks(const QList<FlashableDisk> &cards)
{
    if (cards != m_availableDisks) {
        m_availableDisks = cards;
        emit availableDisksChanged();
    }
    // A single card is selected even over an earlier choice: with A selected, a scan that finds
    // only B selects B. With several cards the selection stays if still listed, and nothing is
    // picked for the user. An empty scan drops it.
    if (cards.size() == 1)
        setSelectedDisk(cards.first());
    else if (m_selectedDisk && !cards.contains(*m_selectedDisk))
        setSelectedDisk(std::nullopt);
}

// Cancelling ---------------------------------------------------------------------------------

void FlashStore::cancelDownload()
{
    m_linkToken.cancel();
    if (m_downloadReply) {
        QNetworkReply *reply = m_downloadReply;
        // Cleared first because `abort()` can emit `finished()` from within the call, and its
        // handlers should no longer find this reply as the running download.
        m_downloadReply = nullptr;
        reply->abort();
    }
}

void FlashStore::cancel()
{
    m_helper->cancelFlashSession();
    m_chainToken.cancel();
    startCleanup();
    // Changed before the download is aborted, so that whatever the abort wakes already fails
    // `isCurrent`. Idle is set last and therefore stands as the final state.
    m_currentRunID = QUuid::createUuid();
    cancelDownload();
    setState(FlashStoreState::idle());
}

// Hashing ------------------------------------------------------------------------------------

QString FlashStore::normalizeHex(const QString &text)
{
    // Separators and other characters are dropped, not refused: "AB:cd 0F" becomes "abcd0f". A
    // "sha256:" prefix leaves "a256" behind, so such a value has 68 digits and fails the length
    // check in `verifyImage`.
    QString out;
    for (const QChar c : text.toLower()) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            out.append(c);
    }
    return out;
}

Result<QString> FlashStore::sha256OfFile(const QString &path, const CancelToken &token)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Error::Kind::Io, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(hashBlockSize, Qt::Uninitialized);
    for (;;) {
        // Checked once per block, so a cancel takes effect after at most one more read of
        // `hashBlockSize` bytes.
        if (token.isCancelled())
            return fail(Error::cancelled());
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            return fail(Error::Kind::Io, file.errorString());
        if (n == 0)
            break;
        // Only the `n` bytes just read count; the rest of the buffer is uninitialised or left from
        // the previous block. A 10 MiB file read in full blocks gives 4, 4 and 2 MiB.
        hash.addData(QByteArrayView(block.constData(), n));
    }
    return QString::fromLatin1(hash.result().toHex());
}

// A mismatch is the value false, not an error; errors mean that no comparison took place. An
// unreadable file is reported ahead of a malformed expected hash. The parameters are taken by
// value because the coroutine outlives the call that started it.
QCoro::Task<Result<bool>> FlashStore::verifyImage(QString file, QString expectedHash)
{
    const QString expected = normalizeHex(expectedHash);
    QFuture<Result<QString>> hashing = QtConcurrent::run([file] { return sha256OfFile(file); });
    Result<QString> actual = co_await hashing;
    if (!actual)
        co_return fail(actual.error());
    if (expected.size() != 64)
        co_return fail(FlashError::make(FlashError::InvalidHash, Error::Kind::Decoding,
                                        "Invalid hash from server (not 64 hex chars)."));
    co_return normalizeHex(*actual) == expected;
}

std::optional<FlashStore::VerifiedContainer> FlashStore::describeFile(const QString &platform, const QString &path)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    // The modification time is held in nanoseconds: 2 s and 5 ns become 2,000,000,005. This lets a
    // rewrite within the same second show.
    return VerifiedContainer{platform, path, qint64(st.st_size),
                             qint64(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, quint64(st.st_ino)};
}

// Stands in for hashing a large image again: the file counts as verified while size, modification
// time and inode match those recorded. The inode helps to notice another file moved to the same
// path. A file that can no longer be examined is not verified.
bool FlashStore::isVerified(const QString &platform, const QString &path) const
{
    if (!m_verified || m_verified->platform != platform || m_verified->path != path)
        return false;
    const std::optional<VerifiedContainer> now = describeFile(platform, path);
    return now && now->size == m_verified->size && now->modified == m_verified->modified &&
           now->inode == m_verified->inode;
}

QString FlashStore::successSummary(const QString &platform)
{
    // Only the exact text "linux/armv6" picks the first model; any other value, the default
    // "linux/arm64" included, gets the second.
    const QString model = platform == QLatin1String("linux/armv6") ? QStringLiteral("Raspberry Pi Zero W")
                                                                   : QStringLiteral("Raspberry Pi Zero 2 W");
    return QCoreApplication::translate("FlashStore", "SD card prepared.") + QStringLiteral("\n\n") +
           QCoreApplication::translate("FlashStore", "Insert the SD card into the %1 and power it on.").arg(model);
}

} // namespace loomcast
