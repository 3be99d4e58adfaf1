#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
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

    using ReadAnswer = std::function<void(ReadResult)>;
    using WriteAnswer = std::function<void(bool)>;

    virtual ~SecretStore() = default;
    virtual ReadResult read(const QString &service, const QString &account) = 0;
    virtual bool write(const QString &service, const QString &account, const QByteArray &data) = 0;
    // The same without waiting: `answer` is called once on this thread, maybe before the call
    // returns. By default the blocking call answers at once.
    virtual void readAsync(const QString &service, const QString &account, ReadAnswer answer);
    virtual void writeAsync(const QString &service, const QString &account, const QByteArray &data, WriteAnswer answer);
    // Why the last write failed, for the log ("" when unknown).
    virtual QString lastError() const { return {}; }

    // The Secret Service when one answers, else a private file in the configuration folder.
    static std::shared_ptr<SecretStore> makeDefault();
};

// The desktop's Secret Service (through QtKeychain). A call waits at most `limit` (scaled by
// `Timings`) in a local event loop, so call it where no coroutine is suspended on this thread,
// as main() does at start-up. A job still running when the wait ends is left to finish on its
// own (it deletes itself then) and its late answer is dropped.
class KeychainSecretStore : public SecretStore
{
public:
    enum class Operation { Read, Write };
    // Starts one asynchronous call and arranges for `answer` to be called once, on this thread,
    // whenever the call ends (also long after the caller stopped waiting).
    using Answer = std::function<void(ReadResult)>;
    using Backend =
        std::function<void(Operation, const QString &service, const QString &account, const QByteArray &data, Answer)>;

    static constexpr std::chrono::milliseconds defaultLimit{10'000};

    KeychainSecretStore();
    // Tests put a stand-in for the Secret Service here.
    KeychainSecretStore(Backend backend, std::chrono::milliseconds limit);

    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;
    // Ends with Unavailable (or false) when the store has not answered within the limit.
    void readAsync(const QString &service, const QString &account, ReadAnswer answer) override;
    void writeAsync(const QString &service, const QString &account, const QByteArray &data,
                    WriteAnswer answer) override;

private:
    void start(Operation op, const QString &service, const QString &account, const QByteArray &data, Answer answer);
    ReadResult run(Operation op, const QString &service, const QString &account, const QByteArray &data);
    Backend m_backend;
    std::chrono::milliseconds m_limit;
};

// A file readable by the user only (0600), one per account, in `folder`.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString folder);
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;
    QString lastError() const override { return m_lastError; }

private:
    QString pathFor(const QString &account) const;
    QString m_folder;
    QString m_lastError;
};

// Reads from the first store that holds the value; writes to the first store that takes it.
// The primary store wins: when both answer and differ, or only the fallback holds the value,
// the read brings the other in line, so a value written to the fallback while the primary did
// not answer never alternates with an older one on later reads.
class FallbackSecretStore : public SecretStore
{
public:
    FallbackSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback);
    ReadResult read(const QString &service, const QString &account) override;
    bool write(const QString &service, const QString &account, const QByteArray &data) override;
    // Without waiting: a value in the fallback is taken at once and the primary is not asked
    // (so a start-up never waits for a locked or missing Secret Service when the file holds the
    // value); otherwise the primary's answer, copied into the fallback.
    void readAsync(const QString &service, const QString &account, ReadAnswer answer) override;
    // Writes the fallback at once and the primary without waiting; true when either took it.
    void writeAsync(const QString &service, const QString &account, const QByteArray &data,
                    WriteAnswer answer) override;
    QString lastError() const override;

private:
    std::shared_ptr<SecretStore> m_primary;
    std::shared_ptr<SecretStore> m_fallback;
};

} // namespace loomcast
