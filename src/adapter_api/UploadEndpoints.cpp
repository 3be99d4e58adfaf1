// The typed upload operation: the address of "/api/upload/file" is built here, not by callers.
#include "LoomAPIClient.h"

namespace loomcast {

QCoro::Task<Result<UploadFileResponse>> LoomAPIClient::uploadFileTo(QString host, QString localPath, QString fileName,
                                                                    QString remoteFolder, UploadProgress progress,
                                                                    CancelToken token)
{
    const Result<QUrl> address = makeURL(host, QStringLiteral("/api/upload/file"));
    if (!address)
        co_return std::unexpected(address.error());
    Result<UploadFileResponse> reply =
        co_await uploadFile(*address, std::move(localPath), std::move(fileName), std::move(remoteFolder),
                            std::move(progress), std::move(token));
    co_return reply;
}

} // namespace loomcast
