#pragma once

#include "OwnerHandle.h"

#include <QObject>

namespace loomcast {

// A store whose work outlives its owner: it counts every operation it runs, and its owner
// retires it instead of deleting it. A retired store belongs to no parent any more and deletes
// itself as soon as no operation runs (at once when none does), so whatever it started ends as
// it would with its screen still open. Checks after awaits then only decide what is shown,
// never whether the work goes on. Lives on the main thread.
class RetirableObject : public QObject
{
    Q_OBJECT

    void operationEnded();

public:
    // Counts one running operation for as long as it lives; a coroutine keeps it in its frame.
    // A store deleted all the same (the program ends) is not touched.
    using Operation = OwnerHandle<RetirableObject, &RetirableObject::operationEnded>;

    // Counts an operation from now until the returned value goes.
    [[nodiscard]] Operation beginOperation();

    // Lets the store go: the parent no longer owns it, and it deletes itself once its last
    // operation has ended. Owners call this and never delete a store outright.
    void retire();
    bool isRetired() const { return m_retired; }
    int runningOperations() const { return m_running; }

protected:
    explicit RetirableObject(QObject *parent = nullptr) : QObject(parent) {}
    // Called once by `retire`, before anything else: ends what only served the screen.
    virtual void retiring() {}

private:
    int m_running = 0;
    bool m_retired = false;
};

} // namespace loomcast
