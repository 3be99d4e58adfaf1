/*
 * Finds, creates and stores the client identity, with the store and the identity of this run held
 * in globals behind one mutex. Both ways in, the blocking loadOrCreateClientID and the
 * callback-based settleClientID, look at the settled identity first, then at the store, and make a
 * new one only when neither gives a usable value. The mutex is not recursive, so each helper holds
 * it just for its own access, and reads and writes of the store happen outside it.
 */
#include "ClientIdentity.h"

#include "common/Logging.h"

#include <QMutex>
#include <QStringDecoder>
#include <QUuid>

namespace loomcast {

namespace {
QMutex g_mutex;
std::shared_ptr<SecretStore> g_store;
std::optional<QString> g_settled; // the identity of this run, once known

// The stored bytes as an identity, or nothing when they are not a usable one.
std::optional<QString> identityFrom(const SecretStore::ReadResult &r)
{
    if (r.status != SecretStore::Status::Ok || r.data.isEmpty())
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(r.data);
    if (decoder.hasError())
        return std::nullopt;
    // Trimming serves this test only: an identity with blanks around it is returned with them.
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // A control character would corrupt the request header that carries the identity.
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    }
    return text;
}

void keepForRun(const QString &identity)
{
    QMutexLocker lock(&g_mutex);
    // The first identity wins. If one is already settled, a later one is dropped, so callers read
    // settled() again instead of using the value they passed.
    if (!g_settled)
        g_settled = identity;
}

std::optional<QString> settled()
{
    QMutexLocker lock(&g_mutex);
    return g_settled;
}

void warnNotStored(const std::shared_ptr<SecretStore> &store)
{
    const QString why = store->lastError();
    qCWarning(lcApi).noquote() << "Could not store the client identity (no Secret Service answered"
                               << (why.isEmpty() ? QStringLiteral("and the private file could not be written)")
                                                 : QStringLiteral("and the private file: %1)").arg(why))
                               << "- this run keeps one identity; the next start makes a new one";
}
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
    // The settled identity belongs to the store that was just replaced.
    g_settled.reset();
}

QString ClientIdentity::makeNew()
{
    return QStringLiteral("macos-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

std::optional<QString> loadClientID()
{
    return identityFrom(ClientIdentity::store()->read(ClientIdentity::service, ClientIdentity::account));
}

bool saveClientID(const QString &identity)
{
    return ClientIdentity::store()->write(ClientIdentity::service, ClientIdentity::account, identity.toUtf8());
}

QString loadOrCreateClientID()
{
    if (auto known = settled())
        return *known;
    if (auto stored = loadClientID())
        return *stored;
    const QString fresh = ClientIdentity::makeNew();
    qCDebug(lcApi) << "Created client identity" << fresh;
    // A stored identity is not settled here; the next call reads it back from the store.
    if (saveClientID(fresh))
        return fresh;
    // Nowhere to keep it: the rest of this run uses this one.
    warnNotStored(ClientIdentity::store());
    keepForRun(fresh);
    return *settled();
}

void settleClientID(std::function<void(QString)> done)
{
    if (auto known = settled()) {
        done(*known);
        return;
    }
    // The callbacks hold this pointer, which keeps the store alive until they finish and sends the
    // write to the store that was read, even if setStore runs in between.
    const std::shared_ptr<SecretStore> store = ClientIdentity::store();
    store->readAsync(
        ClientIdentity::service, ClientIdentity::account, [store, done = std::move(done)](SecretStore::ReadResult r) {
            if (auto stored = identityFrom(r)) {
                keepForRun(*stored);
                done(*settled());
                return;
            }
            const QString fresh = ClientIdentity::makeNew();
            qCDebug(lcApi) << "Created client identity" << fresh;
            // The identity is settled and handed to the caller before the write starts, so a slow
            // or failing store does not delay `done`. A failed write only leads to the warning.
            keepForRun(fresh);
            done(*settled());
            store->writeAsync(ClientIdentity::service, ClientIdentity::account, fresh.toUtf8(), [store](bool stored) {
                if (!stored)
                    warnNotStored(store);
            });
        });
}

void resetSettledClientID()
{
    QMutexLocker lock(&g_mutex);
    g_settled.reset();
}

} // namespace loomcast
