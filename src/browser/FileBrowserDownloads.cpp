// Downloads from the adapter to local files: single files, designs with their companions,
// folders as ZIP archives, selections, and VP4 designs converted on the way. Each is a download
// job of the job list; the store only picks what to fetch.
#include "FileBrowserStore.h"

#include "DownloadJob.h"
#include "jobs/JobList.h"

namespace loomcast {

QCoro::Task<> FileBrowserStore::runDownload(DownloadJob *job)
{
    auto running = m_jobs->startAndWait(job, this);
    const TransferOutcome outcome = co_await std::move(running);
    // Saved as asked: an older failure, such as a full disk, is no longer news.
    if (outcome.kind == TransferOutcome::Kind::success && !outcome.files.isEmpty())
        emit operationSucceeded();
}

QCoro::Task<> FileBrowserStore::downloadSingleFile(RemoteFileItem item, QString suggestedName)
{
    DownloadJob::Inputs in{m_api,
                           jobHost(),
                           m_endpoint,
                           m_chooser,
                           DownloadJob::Mode::single,
                           {std::move(item)},
                           std::move(suggestedName),
                           {},
                           m_currentPath};
    auto running = runDownload(new DownloadJob(std::move(in)));
    co_await std::move(running);
}

QCoro::Task<> FileBrowserStore::downloadItem(RemoteFileItem item)
{
    if (item.isDirectory) {
        auto single = downloadSingleFile(item, item.name + QStringLiteral(".zip"));
        co_await std::move(single);
        co_return;
    }
    QList<RemoteFileItem> files = withCompanions({item.path}, m_items);
    if (files.size() < 2) {
        auto single = downloadSingleFile(item, item.name);
        co_await std::move(single);
        co_return;
    }
    auto several = downloadFiles(std::move(files));
    co_await std::move(several);
}

QCoro::Task<> FileBrowserStore::downloadSelection()
{
    QList<RemoteFileItem> files = withCompanions(m_selection, m_items);
    if (files.isEmpty())
        co_return;
    if (files.size() == 1) {
        const RemoteFileItem file = files.constFirst();
        auto single = downloadSingleFile(file, file.name);
        co_await std::move(single);
        co_return;
    }
    auto several = downloadFiles(std::move(files));
    co_await std::move(several);
}

QCoro::Task<> FileBrowserStore::downloadFiles(QList<RemoteFileItem> files)
{
    DownloadJob::Inputs in{m_api, jobHost(), m_endpoint,   m_chooser, DownloadJob::Mode::several, std::move(files),
                           {},    {},        m_currentPath};
    auto running = runDownload(new DownloadJob(std::move(in)));
    co_await std::move(running);
}

QCoro::Task<> FileBrowserStore::downloadConverted(RemoteFileItem item, QString format)
{
    DownloadJob::Inputs in{
        m_api, jobHost(),         m_endpoint,   m_chooser, DownloadJob::Mode::converted, {std::move(item)},
        {},    std::move(format), m_currentPath};
    auto running = runDownload(new DownloadJob(std::move(in)));
    co_await std::move(running);
}

} // namespace loomcast
