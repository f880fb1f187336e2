/*
 * Hosts a ServerNode on loopback with two reactors: a dev-poll reactor for TCP and a select
 * reactor for UDP. Each reactor runs its event loop on its own thread, started only once
 * StartServer has bound a free port. The TCP reactor is the ACE singleton from construction until
 * destruction, which restores the previous one. RunOnTcpReactor posts a function to that reactor's
 * thread and waits for it to finish.
 */
#include "tests/support/TestServer.h"

#include <ace/Dev_Poll_Reactor.h>
#include <ace/Select_Reactor.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <random>

namespace halvoxen {
namespace test {

namespace {

const uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host byte order

// Runs one function as a notification upcall and signals its end.
class ReactorCall : public ACE_Event_Handler {
public:
    explicit ReactorCall(const std::function<void()>& fn) : m_fn(fn) {}
    int handle_exception(ACE_HANDLE) override {
        m_fn();
        // Set after fn returns, so the waiting thread sees fn's effects.
        m_done.set_value();
        return 0;
    }
    std::future<void> Done() { return m_done.get_future(); }

private:
    std::function<void()> m_fn;
    std::promise<void> m_done;
};

bool CanBind(int nType, int nPort) {
    int fd = ::socket(AF_INET, nType, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(kLoopback);
    // Binds on loopback and closes at once; true only means the port was free at that moment.
    const bool bOk = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return bOk;
}

// The lowest port the kernel hands out as a client's source port.
int LowestEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int nLow = 0;
    // Falls back to 32768 when the file cannot be read or gives 2048 or less. With 32768,
    // FindFreePort draws from 16384 to 32767.
    return range >> nLow && nLow > 2048 ? nLow : 32768;
}

}  // namespace

TestServer::TestServer()
    : m_pTcpReactor(new ACE_Reactor(new ACE_Dev_Poll_Reactor(4096), true)),
      m_pUdpReactor(new ACE_Reactor(new ACE_Select_Reactor, true)) {
    // instance returns the singleton it replaces, which the destructor puts back.
    m_pPreviousReactor = ACE_Reactor::instance(m_pTcpReactor.get());
    m_pNode.reset(new server::ServerNode(m_pTcpReactor.get(), m_pUdpReactor.get(), &m_listener));
}

TestServer::~TestServer() {
    // Stopped before the node is destroyed, so no reactor thread is still running while the node
    // goes away.
    Stop();
    m_pNode.reset();
    ACE_Reactor::instance(m_pPreviousReactor);
}

// Below the kernel's range for source ports, so that the many client
// sockets of other tests running meanwhile never take it between this check
// and a server process binding it.
int TestServer::FindFreePort() {
    // Static and locked because tests may call FindFreePort from several threads, and the
    // generator is shared.
    static std::mutex mtxRandom;
    static std::mt19937 random(std::random_device{}());
    const int nHigh = LowestEphemeralPort();
    std::uniform_int_distribution<int> ports(nHigh / 2, nHigh - 1);
    for (int i = 0; i < 100; ++i) {
        int nPort = 0;
        {
            std::lock_guard<std::mutex> lock(mtxRandom);
            nPort = ports(random);
        }
        // Both kinds must be free, since Start uses the same number for TCP and UDP; 0 after 100
        // failed draws.
        if (CanBind(SOCK_STREAM, nPort) && CanBind(SOCK_DGRAM, nPort)) {
            return nPort;
        }
    }
    return 0;
}

bool TestServer::Start() {
    // Retries with a new port, since a port can be taken between the check and StartServer.
    for (int nAttempt = 0; nAttempt < 20; ++nAttempt) {
        const int nPort = FindFreePort();
        if (nPort != 0 && m_pNode->StartServer(nPort, nPort, kLoopback)) {
            m_nTcpPort = nPort;
            m_nUdpPort = nPort;
            StartReactors();
            return true;
        }
    }
    return false;
}

void TestServer::StartReactors() {
    auto runLoop = [](ACE_Reactor* pReactor) {
        // The reactor is handed to the thread that runs its loop.
        pReactor->owner(ACE_Thread::self());
        pReactor->run_reactor_event_loop();
    };
    m_tcpThread = std::thread(runLoop, m_pTcpReactor.get());
    m_udpThread = std::thread(runLoop, m_pUdpReactor.get());
}

void TestServer::Stop() {
    if (m_pNode && m_pNode->IsHosting()) {
        m_pNode->StopServer();
    }
    StopReactors();
}

void TestServer::StopReactors() {
    // The joinable checks make a second Stop, such as the one from the destructor, do nothing.
    if (m_tcpThread.joinable()) {
        m_pTcpReactor->end_reactor_event_loop();
        m_tcpThread.join();
    }
    if (m_udpThread.joinable()) {
        m_pUdpReactor->end_reactor_event_loop();
        m_udpThread.join();
    }
}

bool TestServer::RunOnTcpReactor(const std::function<void()>& fn, int nTimeoutMs) {
    ReactorCall call(fn);
    std::future<void> done = call.Done();
    // The handler object lives on this stack; on a time-out its pending notification is purged
    // before returning, so the reactor does not later dispatch to an object that no longer exists.
    if (m_pTcpReactor->notify(&call, ACE_Event_Handler::EXCEPT_MASK) == -1) {
        return false;
    }
    if (done.wait_for(std::chrono::milliseconds(nTimeoutMs)) != std::future_status::ready) {
        m_pTcpReactor->purge_pending_notifications(&call);
        return false;
    }
    return true;
}

}  // namespace test
}  // namespace halvoxen
