// The server's UDP socket: receives each datagram on the UDP reactor's thread
// and hands it to the registered listeners. Sending does not go through the
// handler: the node sends on GetSocketHandle() under its own send lock. The
// socket is non-blocking, so a send that finds the send buffer full fails
// with EWOULDBLOCK and drops that datagram instead of stalling the thread.
//
// Owned by the server node as a member. The reactor and the listeners are
// borrowed: the reactor must outlive the handler, a listener must stay valid
// until RemoveListener has returned. handle_input runs only on the reactor's
// thread; Open, Close, AddListener and RemoveListener may be called from any
// thread, but never while holding a lock that a listener takes, because a
// datagram in progress holds the listener lock while its listeners wait for
// theirs. Destroy the handler only when its reactor no longer dispatches to
// it: after Close on the reactor's own thread, or once the reactor's event
// loop has ended.
#pragma once

#include <ace/Event_Handler.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Dgram.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <mutex>
#include <set>

#include "packets/PacketListener.h"

namespace halvoxen {

class PacketHandler : public ACE_Event_Handler {
public:
    // Datagrams up to this length are delivered; longer ones are discarded.
    static constexpr int RECEIVE_BUFFER_SIZE = 512;
    // SO_RCVBUF and SO_SNDBUF, to absorb bursts of voice traffic.
    static constexpr int SOCKET_BUFFER_SIZE = 131072;
    static constexpr int HANDLER_PRIORITY = 10;
    // Datagrams taken from the socket in one receive. A listener may hold a
    // lock for a whole batch, so this bounds that time too.
    static constexpr int MAX_BATCH = 16;

    explicit PacketHandler(ACE_Reactor* r);
    // Closes the socket if Close was not called.
    ~PacketHandler() override;

    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    // Binds an IPv4 socket to addrLocal (no address reuse) and registers for
    // reading. False when the socket did not open or could not be registered;
    // the handler is then closed and unregistered, and may be opened again.
    bool Open(const ACE_INET_Addr& addrLocal);
    // Unregisters without a handle_close callback and closes the socket.
    // Waits for a datagram in progress. True when the socket closed cleanly.
    bool Close();

    void AddListener(PacketListener* pListener);
    // After this returns the listener is never called again.
    void RemoveListener(PacketListener* pListener);

    // ACE_INVALID_HANDLE while closed.
    ACE_HANDLE GetSocketHandle() const { return m_Socket.get_handle(); }

    ACE_HANDLE get_handle() const override { return m_Socket.get_handle(); }
    // Up to MAX_BATCH datagrams per readable event, taken in one system call
    // and handed on together; always 0, so the handler stays registered.
    int handle_input(ACE_HANDLE fd = ACE_INVALID_HANDLE) override;
    // Not expected: the handler is only ever removed with DONT_CALL. Reported,
    // and the handler unregisters itself.
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

private:
    void SetSocketBufferSize(int nOption);
    void CallListeners(int nCount);

    ACE_SOCK_Dgram m_Socket;
    std::set<PacketListener*> m_setListeners;
    // Guards the listener set, the receive buffer and the socket's closing;
    // held while listeners run. Recursive so that a listener may add or
    // remove listeners, or close the handler, from inside ReceivedPacket.
    std::recursive_mutex m_mtxListeners;
    // The receive buffers of one batch, and what the receive filled in.
    char m_aBuffers[MAX_BATCH][RECEIVE_BUFFER_SIZE];
    sockaddr_storage m_aSources[MAX_BATCH];
    iovec m_aVectors[MAX_BATCH];
    mmsghdr m_aMessages[MAX_BATCH];
    struct Datagram {
        char* pData;
        int nSize;
        ACE_INET_Addr addrFrom;
    };
    Datagram m_aDatagrams[MAX_BATCH];
};

}  // namespace halvoxen
