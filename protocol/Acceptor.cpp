#include "protocol/Acceptor.h"

#include <ace/OS_NS_sys_socket.h>
#include <sys/socket.h>

#include "protocol/ReactorLockGuard.h"

namespace halvoxen {

Acceptor::Acceptor(ACE_Reactor* pReactor) : super(pReactor, 1), m_pReactor(pReactor) {}

void Acceptor::SetListener(AcceptListener* pListener) {
    m_pListener = pListener;
}

int Acceptor::open(const ACE_INET_Addr& addrLocal, ACE_Reactor* pReactor, int nFlags,
                   int nUseSelect, int nReuseAddr) {
    if (m_pReactor == nullptr) {
        m_pReactor = pReactor;
    }
    if (super::open(addrLocal, pReactor, nFlags, nUseSelect, nReuseAddr) == -1) {
        return -1;
    }
    // The base listens with a backlog of 5; listening again widens it.
    if (ACE_OS::listen(get_handle(), SOMAXCONN) == -1) {
        close();
        return -1;
    }
    return 0;
}

int Acceptor::close() {
    if (reactor() == nullptr) {
        // Never opened, or closed already: nothing may touch the reactor,
        // which may be gone by now.
        return 0;
    }
    ReactorLockGuard reactorLock(m_pReactor);
    return super::close();
}

int Acceptor::handle_input(ACE_HANDLE hListener) {
    ReactorLockGuard reactorLock(m_pReactor);
    if (reactor() == nullptr) {
        // Closed while this event was on its way.
        return 0;
    }
    return super::handle_input(hListener);
}

int Acceptor::activate_svc_handler(StreamHandler* pHandler) {
    if (super::activate_svc_handler(pHandler) == -1) {
        return -1;
    }
    AcceptListener* pListener = m_pListener;
    if (pListener != nullptr) {
        pListener->OnAccepted(pHandler);
    }
    return 0;
}

}  // namespace halvoxen
