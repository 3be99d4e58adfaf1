// The adapter's endpoints about its storage and upload sessions.
#include "LoomAPIClient.h"

#include "common/Async.h"

namespace loomcast {

using namespace std::chrono_literals;

namespace {
// One path serves three calls, told apart by the HTTP method alone: GET reads the session, POST
// starts one and DELETE ends it.
const QString uploadSessionPath = QStringLiteral("/api/upload/session");
const QString filesPath = QStringLiteral("/api/files");
} // namespace

QCoro::Task<Result<UploadSessionResponse>> LoomAPIClient::fetchUploadSession(QString host, CancelToken token)
{
    // The two empty braces are the JSON body and the query, in that order. This function is not a
    // coroutine itself; it moves its arguments on and returns the task of `call`.
    return call<UploadSessionResponse>(std::move(host), uploadSessionPath, HTTPMethod::GET, {}, {}, 10s,
                                       std::move(token));
}

QCoro::Task<Result<UploadSessionStartResponse>> LoomAPIClient::startUploadSession(QString host, CancelToken token)
{
    return call<UploadSessionStartResponse>(std::move(host), uploadSessionPath, HTTPMethod::POST, {}, {}, 10s,
                                            std::move(token));
}

QCoro::Task<Result<LoomSimpleSuccessResponse>> LoomAPIClient::endUploadSession(QString host, CancelToken token)
{
    return call<LoomSimpleSuccessResponse>(std::move(host), uploadSessionPath, HTTPMethod::DELETE, {}, {}, 10s,
                                           std::move(token));
}

// For callers that do not wait for the outcome: the task is started with this client as its
// context, and the empty handler drops the result, a failure included.
void LoomAPIClient::endUploadSessionUnattended(QString host)
{
    launch(this, endUploadSession(std::move(host)), [](const Result<LoomSimpleSuccessResponse> &) {});
}

QCoro::Task<Result<FileListResponse>> LoomAPIClient::listFiles(QString host, QString path, CancelToken token)
{
    // The folder is always sent, also the root as "path=".
    QueryItems query{qMakePair(QStringLiteral("path"), std::move(path))};
    // File calls name RefusedReply::failure explicitly, whereas the session calls above use the
    // default of `call`.
    return call<FileListResponse, RefusedReply::failure>(std::move(host), filesPath, HTTPMethod::GET, {},
                                                         std::move(query), 10s, std::move(token));
}

QCoro::Task<Result<LoomSimpleSuccessResponse>> LoomAPIClient::createFolder(QString host, QString path,
                                                                           CancelToken token)
{
    // The path travels in the JSON body here, not in the query as in listFiles.
    return call<LoomSimpleSuccessResponse, RefusedReply::failure>(
        std::move(host), QStringLiteral("/api/folder"), HTTPMethod::POST, FolderCreateRequest{std::move(path)}.toJson(),
        {}, 10s, std::move(token));
}

QCoro::Task<Result<BulkDeleteResponse>> LoomAPIClient::deleteFiles(QString host, QStringList paths, CancelToken token)
{
    // Uses the same path as listFiles with DELETE, and sends all the paths in the body of a single
    // request.
    return call<BulkDeleteResponse, RefusedReply::failure>(std::move(host), filesPath, HTTPMethod::DELETE,
                                                           BulkDeleteRequest{std::move(paths)}.toJson(), {}, 10s,
                                                           std::move(token));
}

QCoro::Task<Result<LoomSimpleSuccessResponse>> LoomAPIClient::moveItem(QString host, QString source,
                                                                       QString destination, CancelToken token)
{
    // The fields are filled by position. Source and destination are both strings, so swapping them
    // in FileMoveRequest would still compile and reverse the move.
    const FileMoveRequest body{std::move(source), std::move(destination), false};
    return call<LoomSimpleSuccessResponse, RefusedReply::failure>(
        std::move(host), QStringLiteral("/api/move"), HTTPMethod::POST, body.toJson(), {}, 10s, std::move(token));
}

} // namespace loomcast
