#pragma once

#include "LoomAPIClient.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

namespace loomcast {

// The steps every batch of uploads to one adapter takes, whoever sends it (shared files, the
// file browser, an archive import):
//   1. `begin`: look at the adapter's upload session. A session of ours left from before is ended
//      and a new one started; when none is open, one is started; when another client holds one,
//      the adapter is busy and nothing is started (and nothing is to be sent). When the session
//      cannot be read, the uploads go ahead without one. When the answer to the start is lost,
//      the session is read again: one of ours counts as started.
//   2. `send` for each file: the remote folders on its path are created (one request per level,
//      outcomes not looked at), then the file is uploaded under the last component of its path.
//   3. `end`: ends the session only when `begin` started it, and only once. A session started
//      and not ended is ended through the client when this object goes.
//   4. Temporary files handed over with `adoptTemporary` are deleted when the session object
//      goes away, whatever happened.
// The object lives in the sending coroutine's frame; the client is held weakly.
//
// The file browser's batches follow `Rules::browser()`: a session of ours that is already open
// (another batch of the same computer) is used as it is and left to its starter to end, and each
// remote folder is requested once per session object.
class UploadSession
{
public:
    struct Rules
    {
        bool reuseOwnSession = false;
        bool createEachFolderOnce = false;

        static Rules browser() { return {true, true}; }
    };

    UploadSession(LoomAPIClient &client, QString endpoint);
    UploadSession(LoomAPIClient &client, QString endpoint, Rules rules);
    ~UploadSession();
    UploadSession(const UploadSession &) = delete;
    UploadSession &operator=(const UploadSession &) = delete;

    QCoro::Task<> begin(CancelToken token = {});
    // Another client's session is open: nothing may be sent.
    bool isBusy() const { return m_busy; }
    // `begin` started a session that `end` has not ended yet.
    bool ownsSession() const { return m_own; }
    // The batch runs inside a session of ours: one it started, or (browser rules) one it found.
    bool holdsSession() const { return m_own || m_reused; }

    // Creates the folders of `remotePath` ("a/b/file.pes"), then uploads `localPath` as its last
    // component into them. A reply whose `success` is false is a failure with the adapter's text
    // (or a sentence when it gives none), as the client reports every refused upload.
    QCoro::Task<Result<UploadFileResponse>> send(QString localPath, QString remotePath,
                                                 LoomAPIClient::UploadProgress progress = {}, CancelToken token = {});
    // Creates `folder` and every folder above it, outermost first; failures are not looked at.
    QCoro::Task<> createFolders(QString folder, CancelToken token = {});
    // `folder` and every folder above it are known to exist (the caller has listed it): they are
    // never asked for.
    void assumeExisting(const QString &folder);

    QCoro::Task<> end(CancelToken token = {});

    // `path` is deleted together with this object.
    void adoptTemporary(const QString &path) { m_temporary.append(path); }

    // "a/b" and "c.pes" for "a/b/c.pes"; "" and the name for a path without "/".
    static std::pair<QString, QString> splitRemotePath(const QString &remotePath);

private:
    QPointer<LoomAPIClient> m_client;
    QString m_endpoint;
    Rules m_rules;
    bool m_own = false;
    bool m_reused = false;
    bool m_busy = false;
    QSet<QString> m_createdFolders;
    QSet<QString> m_existingFolders;
    QStringList m_temporary;
};

} // namespace loomcast
