#pragma once

#include <QObject>

#include <atomic>
#include <memory>

namespace loomcast {

// Shared state behind a CancelToken. Lives on the thread that created it; `cancelled` is
// emitted there when the first cancel() happens.
class CancelState : public QObject
{
    Q_OBJECT
public:
    std::atomic<bool> flag{false};

signals:
    void cancelled();
};

// A copyable handle that long operations check after every await. Cancelling is sticky.
// A default-made token can never be cancelled.
class CancelToken
{
public:
    CancelToken() = default;

    static CancelToken create();

    bool isCancelled() const { return m_state && m_state->flag.load(); }
    bool canBeCancelled() const { return bool(m_state); }
    void cancel() const;

    // The object emitting `CancelState::cancelled`, or nullptr for a token that cannot be cancelled.
    CancelState *notifier() const { return m_state.get(); }

private:
    std::shared_ptr<CancelState> m_state;
};

// Cancels its token when it goes: the work started with the token stops when the scope that
// started it ends, however it ends (a coroutine ended with its owner included).
class CancelOnEnd
{
public:
    explicit CancelOnEnd(CancelToken token) : m_token(std::move(token)) {}
    ~CancelOnEnd() { m_token.cancel(); }
    CancelOnEnd(const CancelOnEnd &) = delete;
    CancelOnEnd &operator=(const CancelOnEnd &) = delete;

private:
    CancelToken m_token;
};

} // namespace loomcast
