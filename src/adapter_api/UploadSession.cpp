#include "UploadSession.h"

#include <QFile>

namespace loomcast {

UploadSession::UploadSession(LoomAPIClient &client, QString endpoint)
    : m_client(&client), m_endpoint(std::move(endpoint))
{
}

UploadSession::~UploadSession()
{
    for (const QString &path : std::as_const(m_temporary))
        QFile::remove(path);
}

QCoro::Task<> UploadSession::begin(CancelToken token)
{
    m_own = false;
    m_busy = false;
    LoomAPIClient *client = m_client;
    if (!client)
        co_return;
    Result<UploadSessionResponse> session = co_await client->fetchUploadSession(m_endpoint, token);
    if (!m_client || !session || token.isCancelled())
        co_return;
    if (session->active) {
        const bool ours =
            session->isOwner ? *session->isOwner : session->clientID && *session->clientID == client->clientID();
        if (!ours) {
            m_busy = true;
            co_return;
        }
        co_await client->endUploadSession(m_endpoint, token);
        if (!m_client || token.isCancelled())
            co_return;
    }
    Result<UploadSessionStartResponse> started = co_await client->startUploadSession(m_endpoint, token);
    if (!m_client)
        co_return;
    m_own = started && started->success;
}

std::pair<QString, QString> UploadSession::splitRemotePath(const QString &remotePath)
{
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), remotePath};
    return {remotePath.left(slash), remotePath.mid(slash + 1)};
}

QCoro::Task<> UploadSession::createFolders(QString folder, CancelToken token)
{
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype k = 1; k <= pieces.size(); ++k) {
        LoomAPIClient *client = m_client;
        if (!client || token.isCancelled())
            co_return;
        co_await client->createFolder(m_endpoint, pieces.first(k).join(QLatin1Char('/')), token);
    }
}

QCoro::Task<Result<UploadFileResponse>> UploadSession::send(QString localPath, QString remotePath,
                                                            LoomAPIClient::UploadProgress progress, CancelToken token)
{
    const std::pair<QString, QString> parts = splitRemotePath(remotePath);
    const QString folder = parts.first;
    const QString name = parts.second;
    if (!folder.isEmpty())
        co_await createFolders(folder, token);
    LoomAPIClient *client = m_client;
    if (!client)
        co_return std::unexpected(LoomAPIClientError::cancelled());
    Result<UploadFileResponse> reply =
        co_await client->uploadFileTo(m_endpoint, localPath, name, folder, std::move(progress), token);
    if (reply && !reply->success)
        co_return std::unexpected(LoomAPIClientError::httpError(0, reply->error.value_or(QString())));
    co_return reply;
}

QCoro::Task<> UploadSession::end(CancelToken token)
{
    if (!m_own)
        co_return;
    m_own = false;
    LoomAPIClient *client = m_client;
    if (!client)
        co_return;
    co_await client->endUploadSession(m_endpoint, token);
}

} // namespace loomcast
