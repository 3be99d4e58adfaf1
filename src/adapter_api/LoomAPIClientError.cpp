/*
 * Builds the Error values the adapter client hands out, each pairing a fixed domain and kind with
 * a message and, where it tells cases apart, a code. Messages come from the caller, from
 * TransportErrorText or from the translated sentences here. A status reply and a refusal both go
 * through httpError, so they share domain and kind and differ only in code and text.
 */
#include "LoomAPIClientError.h"

#include "TransportErrorText.h"
#include "common/Logging.h"
#include "common/SafeSave.h"

#include <QCoreApplication>

namespace loomcast::LoomAPIClientError {

namespace {
// Free functions have no QObject::tr, so the context is spelled out. Translations are looked up by
// this context and the English text together; changing either one makes the message fall back to
// English.
QString tr(const char *text)
{
    return QCoreApplication::translate("LoomAPIClientError", text);
}
} // namespace

Error httpError(int status, QString message)
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::Http, std::move(message), status);
}

Error httpStatus(int status)
{
    qCInfo(lcApi) << "the adapter answered HTTP" << status;
    return httpError(status, TransportErrorText::forStatus(status));
}

Error network(QString message, int code)
{
    return Error(Error::Domain::Transport, Error::Kind::Network, std::move(message), code);
}

Error timedOut()
{
    return Error(Error::Domain::Transport, Error::Kind::TimedOut,
                 TransportErrorText::sentence(TransportErrorText::Kind::timedOut));
}

Error cancelled()
{
    return Error::cancelled(Error::Domain::Transport);
}

Error invalidBaseURL()
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::InvalidAddress, tr("Invalid device URL."));
}

Error invalidResponse()
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::InvalidResponse, tr("Invalid response from device."));
}

Error decodingFailed()
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::Decoding, tr("Could not read device response."));
}

Error refused(QString adapterText)
{
    // A null QString counts as empty too, so a missing text and a blank one both get the fallback
    // sentence.
    if (adapterText.isEmpty())
        adapterText = tr("The device reported a failure without giving a reason.");
    // Code 0 is no HTTP status, which keeps a refusal distinguishable from an error status such as
    // 404.
    return httpError(0, std::move(adapterText));
}

Error pathTooLong()
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::InvalidAddress,
                 tr("The path is too long for a request to the device."));
}

Error replyTooLarge()
{
    return Error(Error::Domain::AdapterHttp, Error::Kind::InvalidResponse, tr("The device's reply is too large."));
}

Error pastListedSize()
{
    return Error(Error::Domain::Transport, Error::Kind::Io,
                 tr("The device sent more than the listed size of the file; the download was stopped."), bodyTooLarge);
}

Error pastFreeSpace(qint64 freeBytes)
{
    // %1 is filled in after translation, so the lookup key stays constant whatever the size.
    return Error(Error::Domain::Transport, Error::Kind::Io,
                 tr("The device sent more than fits on the disk (%1 free); the download was stopped.")
                     .arg(SafeSave::sizeText(freeBytes)),
                 bodyTooLarge);
}

Error pastSizeLimit(qint64 limit)
{
    return Error(
        Error::Domain::Transport, Error::Kind::Io,
        tr("The device sent more than %1 for this file; the download was stopped.").arg(SafeSave::sizeText(limit)),
        bodyTooLarge);
}

bool isNetwork(const Error &e)
{
    // Looks at the kind alone, not the domain: pastListedSize has domain Transport but kind Io, so
    // it gives false here.
    return e.kind == Error::Kind::Network || e.kind == Error::Kind::TimedOut || e.kind == Error::Kind::Cancelled;
}

} // namespace loomcast::LoomAPIClientError
