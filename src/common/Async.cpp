#include "Async.h"

namespace loomcast {

QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    OneShot race;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &race, &OneShot::fire);
    if (auto *n = token.notifier())
        QObject::connect(n, &CancelState::cancelled, &race, &OneShot::fire);
    timer.start(duration);
    co_await qCoro(&race, &OneShot::done);
    co_return !token.isCancelled();
}

} // namespace loomcast
