// A server node hosting on loopback inside the test process, as the server
// program runs it: an epoll reactor for TCP (the process-wide reactor while
// the server lives), a second reactor for UDP, each event loop on its own
// thread, and a recording listener.
// Owned by the test; Stop (also run by the destructor) stops hosting, ends
// both loops and joins their threads.
#pragma once

#include <ace/Reactor.h>

#include <functional>
#include <memory>
#include <thread>

#include "server/ServerNode.h"
#include "tests/support/RecordingListener.h"

namespace halvoxen {
namespace test {

class TestServer {
public:
    TestServer();
    ~TestServer();

    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    server::ServerNode& Node() { return *m_pNode; }
    RecordingListener& Listener() { return m_listener; }
    ACE_Reactor* TcpReactor() { return m_pTcpReactor.get(); }

    // Hosts on 127.0.0.1 with free TCP and UDP ports and starts both event
    // loops; false when no ports could be found.
    bool Start();
    // Stops hosting (when hosting), ends both loops and joins their threads.
    void Stop();
    // Ends the event loops without stopping the node.
    void StopReactors();

    int TcpPort() const { return m_nTcpPort; }
    int UdpPort() const { return m_nUdpPort; }

    // Runs fn on the TCP reactor thread, as an upcall of that reactor, and
    // waits for it; false on a time-out.
    bool RunOnTcpReactor(const std::function<void()>& fn, int nTimeoutMs = 5000);

    // A port that was free for both TCP and UDP on 127.0.0.1 a moment ago.
    static int FindFreePort();

private:
    void StartReactors();

    RecordingListener m_listener;
    std::unique_ptr<ACE_Reactor> m_pTcpReactor;
    std::unique_ptr<ACE_Reactor> m_pUdpReactor;
    ACE_Reactor* m_pPreviousReactor = nullptr;
    std::unique_ptr<server::ServerNode> m_pNode;
    std::thread m_tcpThread;
    std::thread m_udpThread;
    int m_nTcpPort = 0;
    int m_nUdpPort = 0;
};

}  // namespace test
}  // namespace halvoxen
