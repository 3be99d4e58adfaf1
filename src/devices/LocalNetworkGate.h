#pragma once

namespace loomcast {

// Asks once, at launch, for access to the local network before discovery needs it. Linux has no
// such permission: the trigger only remembers that it ran.
class LocalNetworkGate
{
public:
    static LocalNetworkGate &shared()
    {
        static LocalNetworkGate gate;
        return gate;
    }

    void trigger() { m_triggered = true; }
    bool triggered() const { return m_triggered; }

private:
    LocalNetworkGate() = default;
    bool m_triggered = false;
};

} // namespace loomcast
