#include "packets/PacketHandler.h"

#include <ace/Reactor.h>
#include <sys/socket.h>

#include "common/HvAssert.h"

namespace halvoxen {

namespace {
constexpr ACE_Reactor_Mask kRemoveAll =
    ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL;
}

PacketHandler::PacketHandler(ACE_Reactor* r) : ACE_Event_Handler(r, HANDLER_PRIORITY) {
    HV_VERIFY(r != nullptr, "r");
}

PacketHandler::~PacketHandler() {
    if (m_Socket.get_handle() != ACE_INVALID_HANDLE) {
        Close();
    }
}

bool PacketHandler::Open(const ACE_INET_Addr& addrLocal) {
    const bool bOpened = m_Socket.open(addrLocal, PF_INET, 0, 0) == 0;
    if (!HV_VERIFY(reactor() != nullptr, "reactor()") || !bOpened) {
        m_Socket.close();
        return false;
    }
    // A read that would block returns at once: the reactor thread never waits.
    m_Socket.enable(ACE_NONBLOCK);

    const int nRet = reactor()->register_handler(this, ACE_Event_Handler::READ_MASK);
    if (!HV_VERIFY(nRet != -1, "nRet != -1")) {
        m_Socket.close();
        return false;
    }
    SetSocketBufferSize(SO_RCVBUF);
    SetSocketBufferSize(SO_SNDBUF);
    return true;
}

void PacketHandler::SetSocketBufferSize(int nOption) {
    int nSize = SOCKET_BUFFER_SIZE;
    const int ret = m_Socket.set_option(SOL_SOCKET, nOption, &nSize, sizeof(nSize));
    HV_VERIFY(ret == 0, "ret == 0");
}

bool PacketHandler::Close() {
    if (reactor() != nullptr) {
        reactor()->remove_handler(this, kRemoveAll);
    }
    // An event dispatched before the removal may still run; the lock makes it
    // finish first, or find the socket closed.
    std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
    return m_Socket.close() == 0;
}

void PacketHandler::AddListener(PacketListener* pListener) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
    m_setListeners.insert(pListener);
}

void PacketHandler::RemoveListener(PacketListener* pListener) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
    m_setListeners.erase(pListener);
}

int PacketHandler::handle_input(ACE_HANDLE) {
    std::lock_guard<std::recursive_mutex> lock(m_mtxListeners);
    ACE_INET_Addr addrFrom;
    // With MSG_TRUNC the receive reports a longer datagram's real length, so
    // a truncated copy is never taken for a whole one.
    const ssize_t nReceived = m_Socket.recv(m_aBuffer, sizeof(m_aBuffer), addrFrom, MSG_TRUNC);
    // Nothing pending (EWOULDBLOCK), a receive error, an empty datagram or an
    // oversized one: drop it and wait for the next.
    if (nReceived <= 0 || nReceived > RECEIVE_BUFFER_SIZE) {
        return 0;
    }
    CallListeners(static_cast<int>(nReceived), addrFrom);
    return 0;
}

void PacketHandler::CallListeners(int nSize, const ACE_INET_Addr& addrFrom) {
    // Step by upper_bound rather than by iterator, so a listener that removes
    // itself (or another) during its call does not invalidate the walk.
    for (auto it = m_setListeners.begin(); it != m_setListeners.end();) {
        PacketListener* pListener = *it;
        pListener->ReceivedPacket(m_aBuffer, nSize, addrFrom);
        it = m_setListeners.upper_bound(pListener);
    }
}

int PacketHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    HV_VERIFY(false, "false");
    if (reactor() != nullptr) {
        reactor()->remove_handler(this, kRemoveAll);
    }
    return 0;
}

}  // namespace halvoxen
