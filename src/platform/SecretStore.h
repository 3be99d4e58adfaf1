#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace loomcast {

// A small store for one secret value per (service, account), in place of the platform keychain.
// Calls block the calling thread until the store has answered.
class SecretStore
{
public:
    enum class Status { Ok, NotFound, Unavailable };
    struct ReadResult
    {
        Status status = Status::NotFound;
        QByteArray data;
    };

    virtual ~SecretStore() = default;
    virtual ReadResult read(const QString &service, const QString &account) = 0;
    virtual bool write(const QString &service, const QString &account, const QByteArray &data) = 0;

    // The Secret Service when one answers, else a private file in the configuration folder.
    static std::shared_ptr<SecretStore> makeDefault();
};

// The desktop's Secret Service (through QtKeychain).
class KeychainSecretStore : public SecretStore
{
public:
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;
};

// A file readable by the user only (0600), one per account, in `folder`.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;

private:
    QString pathFor(const QString &account) const;
    QString m_folder;
};

// Reads from the first store that holds the value; writes to the first store that takes it.
class FallbackSecretStore : public SecretStore
{
public:
    FallbackSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback);
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;

private:
    std::shared_ptr<SecretStore> m_primary;
    std::shared_ptr<SecretStore> m_fallback;
};

} // namespace loomcast
