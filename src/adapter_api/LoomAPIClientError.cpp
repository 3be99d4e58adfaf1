#include "LoomAPIClientError.h"

#include <QCoreApplication>

namespace loomcast::LoomAPIClientError {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("LoomAPIClientError", text);
}
} // namespace

Error httpError(int status, QString message)
{
    return Error(Error::Kind::Http, std::move(message), status);
}

Error network(QString message)
{
    return Error(Error::Kind::Network, std::move(message));
}

Error timedOut()
{
    return Error(Error::Kind::TimedOut, tr("The request timed out."));
}

Error cancelled()
{
    return Error(Error::Kind::Cancelled, tr("cancelled"));
}

Error invalidBaseURL()
{
    return Error(Error::Kind::InvalidAddress, tr("Invalid device URL."));
}

Error invalidResponse()
{
    return Error(Error::Kind::InvalidResponse, tr("Invalid response from device."));
}

Error decodingFailed()
{
    return Error(Error::Kind::Decoding, tr("Could not read device response."));
}

bool isNetwork(const Error &e)
{
    return e.kind == Error::Kind::Network || e.kind == Error::Kind::TimedOut || e.kind == Error::Kind::Cancelled;
}

bool isTimeout(const Error &e)
{
    return e.kind == Error::Kind::TimedOut;
}

bool isCancelled(const Error &e)
{
    return e.kind == Error::Kind::Cancelled;
}

} // namespace loomcast::LoomAPIClientError
