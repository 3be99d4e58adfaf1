#pragma once

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

namespace loomcast {

// The process-wide instance of `T` behind a `shared()` accessor: made and installed by main()
// on the main thread (tests install their own), never made on first use. Asking before one is
// installed, or after it is gone, stops the program with `what` in the message.
template <typename T> class Installed
{
public:
    static T &get(const char *what)
    {
        T *instance = slot().data();
        if (!instance)
            qFatal("%s was used before main() installed it", what);
        return *instance;
    }

    // Installs `instance` (nullptr: none). Called on the main thread.
    static void set(T *instance)
    {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
        slot() = instance;
    }

private:
    static QPointer<T> &slot()
    {
        static QPointer<T> instance;
        return instance;
    }
};

} // namespace loomcast
