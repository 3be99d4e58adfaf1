#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace loomcast {

// Turns SIGTERM, SIGINT and SIGHUP (what a desktop session sends its programs when it ends)
// into an orderly quit on the main thread, without a question: the running work is ended, then
// the termination steps run as for "Quit Loomcast".
// One instance per process; the handlers stay installed while it lives.
class QuitSignals : public QObject
{
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~QuitSignals() override;

private:
    std::function<void()> m_quit;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace loomcast
