#include "SecretStore.h"

#include "common/Paths.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace loomcast {

namespace {

// Runs a QtKeychain job to its end on this thread, at most 10 s.
bool runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    job.start();
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return finished;
}

} // namespace

std::shared_ptr<SecretStore> SecretStore::makeDefault()
{
    return std::make_shared<FallbackSecretStore>(std::make_shared<KeychainSecretStore>(),
                                                 std::make_shared<FileSecretStore>(Paths::configFolder()));
}

SecretStore::ReadResult KeychainSecretStore::read(const QString &service, const QString &account)
{
    QKeychain::ReadPasswordJob job(service);
    job.setKey(account);
    if (!runJob(job))
        return {Status::Unavailable, {}};
    switch (job.error()) {
    case QKeychain::NoError:
        return {Status::Ok, job.binaryData()};
    case QKeychain::EntryNotFound:
        return {Status::NotFound, {}};
    default:
        return {Status::Unavailable, {}};
    }
}

bool KeychainSecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(service);
    job.setKey(account);
    job.setBinaryData(data);
    return runJob(job) && job.error() == QKeychain::NoError;
}

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

QString FileSecretStore::pathFor(const QString &account) const
{
    return QDir(m_folder).filePath(account);
}

SecretStore::ReadResult FileSecretStore::read(const QString &, const QString &account)
{
    QFile f(pathFor(account));
    if (!f.exists())
        return {Status::NotFound, {}};
    if (!f.open(QIODevice::ReadOnly))
        return {Status::Unavailable, {}};
    return {Status::Ok, f.read(64 * 1024)};
}

bool FileSecretStore::write(const QString &, const QString &account, const QByteArray &data)
{
    if (!QDir().mkpath(m_folder))
        return false;
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile f(pathFor(account));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (f.write(data) != data.size())
        return false;
    return f.commit();
}

FallbackSecretStore::FallbackSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback)
    : m_primary(std::move(primary)), m_fallback(std::move(fallback))
{
}

SecretStore::ReadResult FallbackSecretStore::read(const QString &service, const QString &account)
{
    ReadResult r = m_primary->read(service, account);
    if (r.status == Status::Ok)
        return r;
    ReadResult f = m_fallback->read(service, account);
    if (f.status == Status::Ok)
        return f;
    return r.status == Status::Unavailable ? f : r;
}

bool FallbackSecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    return m_primary->write(service, account, data) || m_fallback->write(service, account, data);
}

} // namespace loomcast
