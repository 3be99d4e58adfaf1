/*
 * Deletion is scheduled by whichever comes last: the retirement or the end of the final running
 * operation.
 */
#include "RetirableObject.h"

namespace loomcast {

RetirableObject::Operation RetirableObject::beginOperation()
{
    ++m_running;
    return Operation(this);
}

void RetirableObject::retire()
{
    if (m_retired)
        return;
    // Set before `retiring`, so a nested call returns at once.
    m_retired = true;
    retiring();
    setParent(nullptr);
    if (m_running == 0)
        deleteLater();
}

void RetirableObject::operationEnded()
{
    if (m_running > 0 && --m_running == 0 && m_retired)
        deleteLater();
}

} // namespace loomcast
