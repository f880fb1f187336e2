// Receiver of the server's UDP datagrams (the server node).
#pragma once

#include <ace/INET_Addr.h>
#include <ace/Lock.h>

namespace halvoxen {

class PacketListener {
public:
    // One datagram of nSize bytes (1 to 512) from addrFrom, called on the UDP
    // reactor's thread under the packet handler's listener lock. The bytes are
    // the handler's receive buffer: writable, and valid only during the call.
    virtual void ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) = 0;

    // A lock this listener takes for each datagram, or null. The handler
    // takes it once around each batch of datagrams that waited together, so
    // that a lock costly to take is taken once per batch; it must let its
    // owner take it again.
    virtual ACE_Lock* GetBatchLock() { return nullptr; }

protected:
    // Listeners are borrowed by the handler, never deleted through it.
    ~PacketListener() = default;
};

}  // namespace halvoxen
