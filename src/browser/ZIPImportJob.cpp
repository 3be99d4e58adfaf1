#include "ZIPImportJob.h"

#include "adapter_api/LoomAPIClient.h"
#include "common/Async.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

namespace loomcast {

const QString ZIPImportJob::sessionFailedText = QStringLiteral("Could not start upload session. Please try again.");
const QString ZIPImportJob::uploadFailedText =
    QStringLiteral("Upload failed. Please check the connection and try again.");

namespace {

// The reason an import stopped, and how many files had reached the adapter by then.
QString stoppedText(const QString &reason, int sent)
{
    if (sent <= 0)
        return reason;
    return reason + QLatin1Char(' ') +
           (sent == 1 ? QStringLiteral("1 file was already sent.")
                      : QStringLiteral("%1 files were already sent.").arg(sent));
}

// The extension for a temporary file: letters and digits only, else none.
QString safeExtension(const QString &filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    const QString extension = filename.mid(dot + 1);
    for (const QChar c : extension) {
        if (c.unicode() > 0x7F || !c.isLetterOrNumber())
            return {};
    }
    return extension;
}

} // namespace

ZIPImportJob::ZIPImportJob(Inputs inputs)
    : TransferJob(Kind::zipImport, inputs.host, inputs.endpoint, inputs.sessions), m_in(std::move(inputs)),
      m_api(m_in.api)
{
}

ZIPImportJob::~ZIPImportJob() = default;

// Requests `path` and every folder above it not requested yet, outermost first; an existing
// folder is fine, and the upload reports real failures.
QCoro::Task<> ZIPImportJob::requestFolders(QString path)
{
    if (path.isEmpty() || m_requested.contains(path))
        co_return;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : path.left(slash);
    if (!parent.isEmpty() && parent != path) {
        auto above = requestFolders(parent);
        co_await std::move(above);
    }
    if (!m_api)
        co_return;
    auto creating = m_api->createFolder(endpoint(), path);
    Result<LoomSimpleSuccessResponse> created = co_await std::move(creating);
    Q_UNUSED(created);
    m_requested.insert(path);
}

QCoro::Task<TransferOutcome> ZIPImportJob::run()
{
    if (!m_in.sessions || !m_api || !m_in.reader)
        co_return TransferOutcome::failure(sessionFailedText);
    co_await bound(this, joinUploadSession(m_api.data()));
    // The import runs inside a session of ours or not at all.
    if (!holdsUploadSession())
        co_return TransferOutcome::failure(sessionFailedText);

    // Extracted files go into a folder only this user can enter; it goes away with this run.
    QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("lomc_zip_XXXXXX")));
    QList<FileResult> results;
    bool failed = !scratch.isValid();
    QString reason = uploadFailedText;
    int sentCount = 0;
    ZIPReader::Extraction extraction = m_in.reader->beginExtraction(scratch.path());
    const int total = int(m_in.entries.size());
    // A cancel (the program ends) stops the import after its current request.
    const CancelToken token = cancelToken();
    for (int k = 1; k <= total && !failed && !token.isCancelled(); ++k) {
        const Entry &entry = m_in.entries[k - 1];
        emit entryStarted(k, total);
        const QString temporary =
            scratch.filePath(QStringLiteral("lomc_zip_") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                             QLatin1Char('.') + safeExtension(entry.uploadFilename));
        // A damaged entry ends the import with the reader's own sentence.
        if (VoidResult extracted = extraction.extract(entry.relativePath, temporary); !extracted) {
            QFile::remove(temporary);
            reason = extracted.error().message;
            results.append({entry.relativePath, false, reason});
            failed = true;
            break;
        }
        if (!entry.remotePath.isEmpty()) {
            auto folders = requestFolders(entry.remotePath);
            co_await std::move(folders);
        }
        if (!m_api) {
            QFile::remove(temporary);
            failed = true;
            break;
        }
        auto sending = m_api->uploadFileTo(endpoint(), temporary, entry.uploadFilename, entry.remotePath);
        Result<UploadFileResponse> sent = co_await std::move(sending);
        QFile::remove(temporary);
        // A reply that says the file was not taken is a failure too.
        const bool ok = sent && sent->success;
        results.append({entry.relativePath, ok, ok ? QString() : reason});
        if (ok)
            ++sentCount;
        else
            failed = true;
    }
    co_await bound(this, leaveUploadSession());

    TransferOutcome outcome;
    outcome.files = std::move(results);
    if (failed) {
        outcome.kind = sentCount > 0 ? TransferOutcome::Kind::partial : TransferOutcome::Kind::failure;
        outcome.message = stoppedText(reason, sentCount);
        co_return outcome;
    }
    outcome.message = tr("%n files sent from %1.", nullptr, total).arg(OutcomeText::quotedName(m_in.archiveName));
    // The host's listing is reloaded also when nobody shows the sheet any longer.
    if (m_in.onCompleted) {
        auto completing = m_in.onCompleted();
        co_await std::move(completing);
    }
    co_return outcome;
}

} // namespace loomcast
