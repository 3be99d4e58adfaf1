#pragma once

#include <QNetworkReply>

#include <memory>

namespace loomcast {

// Owns a network reply and leaves its deletion to the event loop: the reply may still be
// delivering a signal when its owner lets go of it.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply)
            reply->deleteLater();
    }
};

using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

} // namespace loomcast
