// The receiver of the acceptor's new connections (the server node).
#pragma once

namespace halvoxen {
class StreamHandler;
}

class AcceptListener {
public:
    // A connection was accepted and its handler is registered with the
    // reactor, with no listener yet. Called on the TCP reactor thread under
    // the reactor's lock. The handler stays owned by itself: keep its socket
    // handle, not the pointer.
    virtual void OnAccepted(halvoxen::StreamHandler* pStreamHandler) = 0;

protected:
    // Borrowed by the acceptor, never deleted through it.
    ~AcceptListener() = default;
};
