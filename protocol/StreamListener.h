// The receiver of one TCP connection's events: the session sitting on a
// StreamHandler. Borrowed by the handler (never owned or deleted through it)
// from SetListener until OnClosed.
// Every call is made on the TCP reactor thread (OnClosed on the thread that
// closes the connection) with the reactor's lock and the handler's lock held,
// so calls for one connection never overlap and none follows OnClosed.
#pragma once

namespace halvoxen {

class StreamListener {
public:
    // From the handler's open, when a listener was attached before it
    // (never for accepted connections).
    virtual void OnConnected() = 0;
    // Once: the connection is gone and the listener is already detached.
    virtual void OnClosed() = 0;
    // nLength (at least 1) bytes read in one go; they live in the handler's
    // receive buffer until the call returns. bKeepOpen is true on entry;
    // clearing it closes the connection after the call, and nothing more
    // reaches the listener.
    virtual void OnReceive(const char* pData, int nLength, bool& bKeepOpen) = 0;
    // The output queue has drained.
    virtual void OnSendComplete() {}

protected:
    ~StreamListener() = default;
};

}  // namespace halvoxen
