/*
 * Brackets a batch of uploads with requests that open and close a session on the adapter. A caller
 * awaits begin, reads the flags it left, sends the files and awaits end; begin itself returns no
 * result. The flag m_own carries the duty to close the session from begin to end or, failing that,
 * to the destructor. The client may vanish while a coroutine is suspended, so the weak pointer is
 * tested again before the next request.
 */
#include "UploadSession.h"

#include <QFile>

namespace loomcast {

UploadSession::UploadSession(LoomAPIClient &client, QString endpoint)
    : UploadSession(client, std::move(endpoint), Rules{})
{
}

UploadSession::UploadSession(LoomAPIClient &client, QString endpoint, Rules rules)
    : m_client(&client), m_endpoint(std::move(endpoint)), m_rules(rules)
{
}

UploadSession::~UploadSession()
{
    // A batch that went before `end` (its frame destroyed mid-way) must not leave the adapter
    // held: the client, which outlives every batch, ends the session.
    if (m_own && m_client)
        m_client->endUploadSessionUnattended(m_endpoint);
    for (const QString &path : std::as_const(m_temporary))
        QFile::remove(path);
}

namespace {
// Whether the open session is this client's: the adapter's own judgement when it gives one, else
// the session's client identity compared with ours.
bool isOurs(const UploadSessionResponse &session, const QString &clientID)
{
    // A given isOwner decides even when it is false and the identities match. With neither field
    // present the session counts as another client's.
    return session.isOwner ? *session.isOwner : session.clientID && *session.clientID == clientID;
}
} // namespace

QCoro::Task<> UploadSession::begin(CancelToken token)
{
    // Every early return below relies on this reset: all three flags false means the batch runs
    // without a session.
    m_own = false;
    m_reused = false;
    m_busy = false;
    LoomAPIClient *client = m_client;
    if (!client)
        co_return;
    Result<UploadSessionResponse> session = co_await client->fetchUploadSession(m_endpoint, token);
    if (!m_client || !session || token.isCancelled())
        co_return;
    if (session->active) {
        if (!isOurs(*session, client->clientID())) {
            m_busy = true;
            co_return;
        }
        if (m_rules.reuseOwnSession) {
            m_reused = true;
            co_return;
        }
        // The outcome is not looked at; the start request that follows decides whether there is a
        // session.
        co_await client->endUploadSession(m_endpoint, token);
        if (!m_client || token.isCancelled())
            co_return;
    }
    Result<UploadSessionStartResponse> started = co_await client->startUploadSession(m_endpoint, token);
    if (!m_client || token.isCancelled())
        co_return;
    // An Http error is an answer, so it goes on to the last line and counts as not started. Other
    // kinds leave open what the adapter did.
    if (!started && started.error().kind != Error::Kind::Http) {
        // No answer (or an unreadable one): the adapter may have opened the session all the
        // same. Ask; a session of ours is ended by `end` like one we know we started.
        Result<UploadSessionResponse> check = co_await client->fetchUploadSession(m_endpoint, token);
        if (!m_client)
            co_return;
        m_own = check && check->active && isOurs(*check, client->clientID());
        co_return;
    }
    m_own = started && started->success;
}

std::pair<QString, QString> UploadSession::splitRemotePath(const QString &remotePath)
{
    // For "/c.pes" the slash is at 0, so the folder is empty and send skips the folder requests.
    const qsizetype slash = remotePath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), remotePath};
    return {remotePath.left(slash), remotePath.mid(slash + 1)};
}

void UploadSession::assumeExisting(const QString &folder)
{
    // "a/b/c" adds "a", "a/b" and "a/b/c". Empty parts are dropped, so "/a//b/" gives the same
    // keys as "a/b"; createFolders splits alike, which its lookups depend on.
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype k = 1; k <= pieces.size(); ++k)
        m_existingFolders.insert(pieces.first(k).join(QLatin1Char('/')));
}

QCoro::Task<> UploadSession::createFolders(QString folder, CancelToken token)
{
    const QStringList pieces = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype k = 1; k <= pieces.size(); ++k) {
        LoomAPIClient *client = m_client;
        if (!client || token.isCancelled())
            co_return;
        const QString level = pieces.first(k).join(QLatin1Char('/'));
        if (m_existingFolders.contains(level) || (m_rules.createEachFolderOnce && m_createdFolders.contains(level)))
            continue;
        // Noted before the request, so under createEachFolderOnce a failed attempt is not repeated
        // either.
        m_createdFolders.insert(level);
        co_await client->createFolder(m_endpoint, level, token);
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
    // Read only after the folder requests, during which the client may have gone; that case is
    // reported as a cancelled upload.
    LoomAPIClient *client = m_client;
    if (!client)
        co_return std::unexpected(LoomAPIClientError::cancelled());
    Result<UploadFileResponse> reply =
        co_await client->uploadFileTo(m_endpoint, localPath, name, folder, std::move(progress), token);
    co_return reply;
}

QCoro::Task<> UploadSession::end(CancelToken token)
{
    if (!m_own)
        co_return;
    // Cleared before the wait, so neither a second call nor the destructor of a frame destroyed
    // mid-way asks for the same end again.
    m_own = false;
    LoomAPIClient *client = m_client;
    if (!client)
        co_return;
    co_await client->endUploadSession(m_endpoint, token);
}

} // namespace loomcast
