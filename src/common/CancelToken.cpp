/*
 * Creates tokens whose copies share one flag; the atomic exchange lets only the first cancel()
 * emit.
 */
#include "CancelToken.h"

namespace loomcast {

CancelToken CancelToken::create()
{
    CancelToken t;
    t.m_state = std::make_shared<CancelState>();
    return t;
}

void CancelToken::cancel() const
{
    if (!m_state)
        return;
    if (!m_state->flag.exchange(true))
        emit m_state->cancelled();
}

} // namespace loomcast
