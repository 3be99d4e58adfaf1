/*
 * Keeps secrets in the desktop keychain with a file as the second place, and offers each store in
 * a blocking and a callback form. The keychain store turns one asynchronous backend call into
 * either form: run() waits in a local event loop, start() races the answer against a timer. The
 * fallback store combines two stores and, when reading, copies values between them. Its two forms
 * ask in opposite order: read() lets the primary decide, while readAsync() is content with a value
 * from the fallback. The status matters throughout, because NotFound means the store answered and
 * Unavailable means it did not.
 */
#include "SecretStore.h"

#include "common/Paths.h"
#include "common/SafeSave.h"
#include "common/Timings.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <optional>

namespace loomcast {

namespace {

// The real Secret Service: a heap job that deletes itself once it has finished, never earlier.
void startKeychainJob(KeychainSecretStore::Operation op, const QString &service, const QString &account,
                      const QByteArray &data, KeychainSecretStore::Answer answer)
{
    using Status = SecretStore::Status;
    // A job the secret store never answers goes with the application, and the answer it holds
    // with it.
    QObject *owner = QCoreApplication::instance();
    // Key, data and the finished handler must all be in place before start() at the end.
    QKeychain::Job *job = nullptr;
    if (op == KeychainSecretStore::Operation::Read) {
        job = new QKeychain::ReadPasswordJob(service, owner);
    } else {
        auto *w = new QKeychain::WritePasswordJob(service, owner);
        w->setBinaryData(data);
        job = w;
    }
    job->setAutoDelete(true);
    job->setKey(account);
    QObject::connect(job, &QKeychain::Job::finished, [answer = std::move(answer)](QKeychain::Job *j) {
        switch (j->error()) {
        case QKeychain::NoError: {
            // The cast gives null for a write job, so a successful write answers Ok with empty
            // data.
            auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(j);
            answer({Status::Ok, read ? read->binaryData() : QByteArray()});
            return;
        }
        case QKeychain::EntryNotFound:
            answer({Status::NotFound, {}});
            return;
        // Every other error counts as no answer. It must not become NotFound, because
        // FallbackSecretStore::read() takes that as leave to write its own copy into the primary.
        default:
            answer({Status::Unavailable, {}});
        }
    });
    job->start();
}

// What one call waits for; the answer may arrive after the waiter has gone.
struct PendingAnswer
{
    // The loop lives on the stack of run(). The pointer turns null when run() returns, so a late
    // answer cannot call quit() on a dead loop.
    QPointer<QEventLoop> loop;
    std::optional<SecretStore::ReadResult> result;
    bool abandoned = false;
};

} // namespace

void SecretStore::readAsync(const QString &service, const QString &account, ReadAnswer answer)
{
    answer(read(service, account));
}

void SecretStore::writeAsync(const QString &service, const QString &account, const QByteArray &data, WriteAnswer answer)
{
    answer(write(service, account, data));
}

std::shared_ptr<SecretStore> SecretStore::makeDefault()
{
    return std::make_shared<FallbackSecretStore>(std::make_shared<KeychainSecretStore>(),
                                                 std::make_shared<FileSecretStore>(Paths::configFolder()));
}

KeychainSecretStore::KeychainSecretStore() : KeychainSecretStore(startKeychainJob, defaultLimit) {}

KeychainSecretStore::KeychainSecretStore(Backend backend, std::chrono::milliseconds limit)
    : m_backend(std::move(backend)), m_limit(limit)
{
}

SecretStore::ReadResult KeychainSecretStore::run(Operation op, const QString &service, const QString &account,
                                                 const QByteArray &data)
{
    // Shared with the callback, so an answer that comes after run() has returned still finds valid
    // memory.
    auto pending = std::make_shared<PendingAnswer>();
    QEventLoop loop;
    pending->loop = &loop;
    // With the loop as context object, the timeout is dropped when the loop is destroyed.
    QTimer::singleShot(Timings::scaled(m_limit), &loop, &QEventLoop::quit);
    m_backend(op, service, account, data, [pending](ReadResult r) {
        if (pending->abandoned || pending->result)
            return;
        pending->result = std::move(r);
        if (pending->loop)
            pending->loop->quit();
    });
    // A backend may answer before it returns. Its quit() then came before exec() and would have no
    // effect, so entering the loop would wait out the whole limit. User input is held back while
    // the loop runs.
    if (!pending->result)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    pending->abandoned = !pending->result;
    return pending->result.value_or(ReadResult{Status::Unavailable, {}});
}

void KeychainSecretStore::start(Operation op, const QString &service, const QString &account, const QByteArray &data,
                                Answer answer)
{
    // One answer: the store's, or Unavailable when the limit passes first.
    auto once = std::make_shared<Answer>(std::move(answer));
    // Both the timer and the backend hold a copy of this closure, and all copies share one Answer.
    // Whoever comes first empties it, and the later one finds nothing to call.
    auto finish = [once](ReadResult r) {
        if (!*once)
            return;
        // Emptied before the call, so an answer that leads back here cannot run twice. The local
        // copy keeps the function alive while it runs.
        const Answer a = std::exchange(*once, Answer());
        a(std::move(r));
    };
    // Owned by the application, so that a limit still pending when the program ends goes with it
    // (and with it the answer it holds).
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [finish, timer] {
        finish({Status::Unavailable, {}});
        timer->deleteLater();
    });
    // Started before the backend is called, so that an immediate answer finds a running timer to
    // stop.
    timer->start(Timings::scaled(m_limit));
    // The timer may have fired and been deleted long before the store answers, hence the guarded
    // pointer.
    m_backend(op, service, account, data, [finish, guard = QPointer<QTimer>(timer)](ReadResult r) {
        finish(std::move(r));
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

void KeychainSecretStore::readAsync(const QString &service, const QString &account, ReadAnswer answer)
{
    start(Operation::Read, service, account, {}, std::move(answer));
}

void KeychainSecretStore::writeAsync(const QString &service, const QString &account, const QByteArray &data,
                                     WriteAnswer answer)
{
    // NotFound and Unavailable both become false; a write tells its caller only whether the value
    // was taken.
    start(Operation::Write, service, account, data,
          [answer = std::move(answer)](ReadResult r) { answer(r.status == Status::Ok); });
}

SecretStore::ReadResult KeychainSecretStore::read(const QString &service, const QString &account)
{
    return run(Operation::Read, service, account, {});
}

bool KeychainSecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    return run(Operation::Write, service, account, data).status == Status::Ok;
}

FileSecretStore::FileSecretStore(QString folder) : m_folder(std::move(folder)) {}

// The account alone names the file, so it must be usable as a file name, and two services with the
// same account share one file.
QString FileSecretStore::pathFor(const QString &account) const
{
    return QDir(m_folder).filePath(account);
}

SecretStore::ReadResult FileSecretStore::read(const QString &, const QString &account)
{
    QFile f(pathFor(account));
    // A missing file is a plain NotFound, whereas one that exists but cannot be opened is
    // Unavailable.
    if (!f.exists())
        return {Status::NotFound, {}};
    if (!f.open(QIODevice::ReadOnly))
        return {Status::Unavailable, {}};
    // Returns at most 65536 bytes.
    return {Status::Ok, f.read(64 * 1024)};
}

bool FileSecretStore::write(const QString &, const QString &account, const QByteArray &data)
{
    // Cleared first, so that lastError() speaks of the latest write only and is empty after a
    // success.
    m_lastError.clear();
    if (!QDir().mkpath(m_folder)) {
        m_lastError = QStringLiteral("cannot make the folder %1").arg(m_folder);
        return false;
    }
    // Done on every write, so a folder that already existed with wider permissions is narrowed to
    // its owner as well.
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (VoidResult saved = SafeSave::write(pathFor(account), data, QFile::ReadOwner | QFile::WriteOwner); !saved) {
        m_lastError = QStringLiteral("cannot write %1: %2").arg(pathFor(account), saved.error().message);
        return false;
    }
    return true;
}

FallbackSecretStore::FallbackSecretStore(std::shared_ptr<SecretStore> primary, std::shared_ptr<SecretStore> fallback)
    : m_primary(std::move(primary)), m_fallback(std::move(fallback))
{
}

SecretStore::ReadResult FallbackSecretStore::read(const QString &service, const QString &account)
{
    const ReadResult r = m_primary->read(service, account);
    // Read even when the primary has answered, because the two values must be compared below.
    const ReadResult f = m_fallback->read(service, account);
    if (r.status == Status::Ok) {
        // The primary's value is the one; a different copy in the fallback is replaced.
        if (f.status == Status::Ok && f.data != r.data)
            m_fallback->write(service, account, r.data);
        return r;
    }
    if (f.status == Status::Ok) {
        // Kept in the fallback while the primary did not answer: the primary takes it over
        // as soon as it answers without a value of its own.
        if (r.status == Status::NotFound)
            m_primary->write(service, account, f.data);
        return f;
    }
    // Neither store has a value here. Unavailable is returned only if both stores say so: a
    // primary that is Unavailable beside a file that is NotFound gives NotFound, and so does the
    // reverse.
    return r.status == Status::Unavailable ? f : r;
}

bool FallbackSecretStore::write(const QString &service, const QString &account, const QByteArray &data)
{
    // The fallback is written only when the primary refuses the value.
    return m_primary->write(service, account, data) || m_fallback->write(service, account, data);
}

void FallbackSecretStore::readAsync(const QString &service, const QString &account, ReadAnswer answer)
{
    const ReadResult f = m_fallback->read(service, account);
    // An empty file does not count as a value, so the primary is still asked.
    if (f.status == Status::Ok && !f.data.isEmpty()) {
        answer(f);
        return;
    }
    // The lambda holds the fallback itself and not this object, so the answer may arrive after
    // this store is gone.
    m_primary->readAsync(service, account,
                         [fallback = m_fallback, service, account, f, answer = std::move(answer)](ReadResult r) {
                             if (r.status == Status::Ok) {
                                 // Kept in the file too, so the next start need not ask again.
                                 fallback->write(service, account, r.data);
                                 answer(std::move(r));
                                 return;
                             }
                             // If the primary is Unavailable the file's result stands, which can
                             // be Ok with empty data when the file was empty.
                             answer(r.status == Status::Unavailable ? f : r);
                         });
}

void FallbackSecretStore::writeAsync(const QString &service, const QString &account, const QByteArray &data,
                                     WriteAnswer answer)
{
    // The primary is asked whatever the file write gave; the file's result is kept until the
    // primary answers.
    const bool inFile = m_fallback->write(service, account, data);
    m_primary->writeAsync(service, account, data,
                          [inFile, answer = std::move(answer)](bool inPrimary) { answer(inFile || inPrimary); });
}

// Only the fallback's reason is passed on; a failure of the primary adds no text.
QString FallbackSecretStore::lastError() const
{
    return m_fallback->lastError();
}

} // namespace loomcast
