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
    // Each receive slot points at its own buffer and source address for good;
    // a receive only rewrites the lengths and flags.
    for (int i = 0; i < MAX_BATCH; ++i) {
        m_aVectors[i] = iovec{m_aBuffers[i], sizeof(m_aBuffers[i])};
        msghdr& header = m_aMessages[i].msg_hdr;
        header = msghdr();
        header.msg_name = &m_aSources[i];
        header.msg_iov = &m_aVectors[i];
        header.msg_iovlen = 1;
    }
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
    for (mmsghdr& message : m_aMessages) {
        message.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
    }
    const int nReceived =
        ::recvmmsg(m_Socket.get_handle(), m_aMessages, MAX_BATCH, MSG_DONTWAIT, nullptr);
    // Nothing pending (EWOULDBLOCK) or a receive error: wait for the next.
    if (nReceived <= 0) {
        return 0;
    }
    // An empty datagram, and a longer one than the buffer (cut short, which
    // the kernel marks), are dropped.
    int nCount = 0;
    for (int i = 0; i < nReceived; ++i) {
        const mmsghdr& message = m_aMessages[i];
        if (message.msg_len == 0 || (message.msg_hdr.msg_flags & MSG_TRUNC) != 0 ||
            m_aSources[i].ss_family != AF_INET) {
            continue;
        }
        Datagram& datagram = m_aDatagrams[nCount++];
        datagram.pData = m_aBuffers[i];
        datagram.nSize = static_cast<int>(message.msg_len);
        datagram.addrFrom.set(reinterpret_cast<const sockaddr_in*>(&m_aSources[i]),
                              static_cast<int>(message.msg_hdr.msg_namelen));
    }
    if (nCount > 0) {
        CallListeners(nCount);
    }
    return 0;
}

void PacketHandler::CallListeners(int nCount) {
    // Step by upper_bound rather than by iterator, so a listener that removes
    // itself (or another) during its call does not invalidate the walk; a
    // removed listener gets no further datagram of the batch.
    for (auto it = m_setListeners.begin(); it != m_setListeners.end();) {
        PacketListener* pListener = *it;
        ACE_Lock* pBatchLock = pListener->GetBatchLock();
        if (pBatchLock != nullptr) {
            pBatchLock->acquire();
        }
        for (int i = 0; i < nCount && m_setListeners.count(pListener) != 0; ++i) {
            pListener->ReceivedPacket(m_aDatagrams[i].pData, m_aDatagrams[i].nSize,
                                      m_aDatagrams[i].addrFrom);
        }
        if (pBatchLock != nullptr) {
            pBatchLock->release();
        }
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
