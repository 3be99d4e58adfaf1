/*
 * Turns a libcurl result code or an HTTP status into one translated sentence for the user. Curl
 * codes are first reduced to a kind, so several codes share a sentence, while statuses are matched
 * directly by value and range. Both ways end in a general sentence, so an unknown number still
 * gives a text.
 */
#include "TransportErrorText.h"

#include <QCoreApplication>

#include <curl/curl.h>

namespace loomcast::TransportErrorText {

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("TransportErrorText", text);
}
} // namespace

Kind kindOfCurlCode(int code)
{
    switch (CURLcode(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return Kind::hostNotFound;
    case CURLE_COULDNT_CONNECT:
        return Kind::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return Kind::timedOut;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return Kind::connectionLost;
    default:
        return Kind::other;
    }
}

QString sentence(Kind kind)
{
    switch (kind) {
    case Kind::hostNotFound:
        return tr("Could not find the device on the network.");
    case Kind::cannotConnect:
        return tr("Could not connect to the device.");
    case Kind::timedOut:
        return tr("The device did not answer in time.");
    case Kind::connectionLost:
        return tr("The connection to the device was lost.");
    case Kind::other:
        break;
    }
    // Kind::other arrives here through its break. Standing after the switch, the line also covers
    // a value outside the enum.
    return tr("Could not communicate with the device.");
}

QString forCurlCode(int code)
{
    return sentence(kindOfCurlCode(code));
}

QString forStatus(int status)
{
    // Tested before the 4xx range that contains both codes: 404 reads as not found, 403 as
    // refused.
    if (status == 404 || status == 410)
        return tr("The item was not found on the device.");
    if (status >= 400 && status <= 499)
        return tr("The device refused the request.");
    if (status >= 500 && status <= 599)
        return tr("The device could not complete the request.");
    return tr("The device gave an unexpected answer.");
}

} // namespace loomcast::TransportErrorText
