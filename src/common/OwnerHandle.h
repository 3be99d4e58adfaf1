#pragma once

#include <QPointer>

namespace loomcast {

// A move-only token that something of `Owner` is held: when the token goes, or on `release()`,
// it calls `Release` on its owner, once. An owner deleted meanwhile is not touched. Only the
// owner makes tokens.
template <typename Owner, void (Owner::*Release)()> class OwnerHandle
{
public:
    OwnerHandle() = default;
    OwnerHandle(OwnerHandle &&other) noexcept : m_owner(std::move(other.m_owner)) { other.m_owner.clear(); }
    OwnerHandle &operator=(OwnerHandle &&other) noexcept
    {
        if (this != &other) {
            release();
            m_owner = std::move(other.m_owner);
            other.m_owner.clear();
        }
        return *this;
    }
    OwnerHandle(const OwnerHandle &) = delete;
    OwnerHandle &operator=(const OwnerHandle &) = delete;
    ~OwnerHandle() { release(); }

    bool isHeld() const { return !m_owner.isNull(); }
    // Lets go now (once); later calls do nothing.
    void release()
    {
        if (Owner *owner = m_owner.data()) {
            m_owner.clear();
            (owner->*Release)();
        }
    }

private:
    friend Owner;
    explicit OwnerHandle(Owner *owner) : m_owner(owner) {}
    QPointer<Owner> m_owner;
};

} // namespace loomcast
