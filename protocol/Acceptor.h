// The server's listening TCP socket: accepts every pending connection into a
// new StreamHandler, activates it and hands it to the AcceptListener.
// Owned by the server node; the listener is borrowed. Accept passes run on
// the TCP reactor thread under the reactor's lock (the node lock), and close
// takes that lock too, so the node may stop listening from any thread while
// an accept pass is due.
#pragma once

#include <ace/Acceptor.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>

#include <atomic>

#include "protocol/AcceptListener.h"
#include "protocol/StreamHandler.h"

namespace halvoxen {

class Acceptor : public ACE_Acceptor<StreamHandler, ACE_SOCK_ACCEPTOR> {
public:
    using super = ACE_Acceptor<StreamHandler, ACE_SOCK_ACCEPTOR>;

    // Drains every pending connection per readiness event.
    explicit Acceptor(ACE_Reactor* pReactor);

    // Any thread; null stops the reports.
    void SetListener(AcceptListener* pListener);

    // Listens on addrLocal with the backlog SOMAXCONN and registers for
    // accept events; -1 when the port cannot be opened.
    int open(const ACE_INET_Addr& addrLocal, ACE_Reactor* pReactor = ACE_Reactor::instance(),
             int nFlags = 0, int nUseSelect = 1, int nReuseAddr = 1) override;
    // Stops listening.
    int close() override;

protected:
    int handle_input(ACE_HANDLE hListener) override;
    // Activates the new handler and, when that succeeded, reports it.
    int activate_svc_handler(StreamHandler* pHandler) override;

private:
    // The reactor whose lock guards the accept passes; fixed once known.
    ACE_Reactor* m_pReactor;
    std::atomic<AcceptListener*> m_pListener{nullptr};
};

}  // namespace halvoxen
