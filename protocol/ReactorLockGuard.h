// Holds a reactor's lock (its token) for one scope; does nothing without a
// reactor. The token is recursive for its owner.
#pragma once

#include <ace/Lock.h>
#include <ace/Reactor.h>

namespace halvoxen {

class ReactorLockGuard {
public:
    explicit ReactorLockGuard(ACE_Reactor* pReactor)
        : m_pLock(pReactor != nullptr ? &pReactor->lock() : nullptr) {
        if (m_pLock != nullptr && m_pLock->acquire() == -1) {
            m_pLock = nullptr;
        }
    }
    ~ReactorLockGuard() {
        if (m_pLock != nullptr) {
            m_pLock->release();
        }
    }

    ReactorLockGuard(const ReactorLockGuard&) = delete;
    ReactorLockGuard& operator=(const ReactorLockGuard&) = delete;

private:
    ACE_Lock* m_pLock;
};

}  // namespace halvoxen
