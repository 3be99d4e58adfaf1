#include "ClientIdentity.h"

#include "common/Logging.h"

#include <QMutex>
#include <QStringDecoder>
#include <QUuid>

namespace loomcast {

namespace {
QMutex g_mutex;
std::shared_ptr<SecretStore> g_store;
} // namespace

std::shared_ptr<SecretStore> ClientIdentity::store()
{
    QMutexLocker lock(&g_mutex);
    if (!g_store)
        g_store = SecretStore::makeDefault();
    return g_store;
}

void ClientIdentity::setStore(std::shared_ptr<SecretStore> store)
{
    QMutexLocker lock(&g_mutex);
    g_store = std::move(store);
}

QString ClientIdentity::makeNew()
{
    return QStringLiteral("macos-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::optional<QString> loadClientID()
{
    const SecretStore::ReadResult r = ClientIdentity::store()->read(ClientIdentity::service, ClientIdentity::account);
    if (r.status != SecretStore::Status::Ok || r.data.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(r.data);
    if (decoder.hasError())
        return std::nullopt;
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // A control character would corrupt the request header that carries the identity.
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }
    return text;
}

bool saveClientID(const QString &identity)
{
    return ClientIdentity::store()->write(ClientIdentity::service, ClientIdentity::account, identity.toUtf8());
}

QString loadOrCreateClientID()
{
    if (auto stored = loadClientID())
        return *stored;
    const QString fresh = ClientIdentity::makeNew();
    if (!saveClientID(fresh))
        qCWarning(lcApi) << "Could not store the client identity; a new one will be made next time";
    qCDebug(lcApi) << "Created client identity" << fresh;
    return fresh;
}

} // namespace loomcast
