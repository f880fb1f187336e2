// The transport as the server runs it: an ACE_Dev_Poll_Reactor for 4096
// handles on its own thread, an Acceptor on a loopback port chosen by the
// system, a recording listener per accepted connection, and plain client
// sockets with time-outs.
#pragma once

#include <ace/Dev_Poll_Reactor.h>
#include <ace/INET_Addr.h>
#include <ace/Reactor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Acceptor.h"
#include "protocol/StreamHandler.h"

namespace halvoxen {
namespace test {

constexpr std::chrono::seconds kWait{10};

// Passes of the reactor's event loop so far; two upcalls with the same count
// came from one pass.
long GetLoopPasses();

// Runs cond under mutex until it holds or kWait has passed.
bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& cond);

// Polls cond until it holds or kWait has passed.
bool PollUntil(const std::function<bool()>& cond);

// The server's TCP event loop on its own thread; stopped and joined by Stop
// or the destructor.
class ReactorThread {
public:
    ReactorThread();
    ~ReactorThread();
    void Stop();
    ACE_Reactor* Get() { return &m_reactor; }

private:
    ACE_Reactor m_reactor;
    std::thread m_thread;
};

// Records what one connection reports. Hooks, set before the connection is
// accepted, run inside the calls.
class RecordingListener : public StreamListener {
public:
    using ReceiveHook = std::function<void(RecordingListener&, const char*, int, bool&)>;
    using CallHook = std::function<void(RecordingListener&)>;

    RecordingListener(ACE_Reactor* pReactor, ACE_HANDLE hSocket)
        : m_pReactor(pReactor), m_hSocket(hSocket) {}

    void OnConnected() override {}
    void OnClosed() override;
    void OnReceive(const char* pData, int nLength, bool& bKeepOpen) override;
    void OnSendComplete() override;

    ACE_Reactor* Reactor() const { return m_pReactor; }
    ACE_HANDLE Handle() const { return m_hSocket; }
    int Send(const std::string& strData) const;

    // Waits (at most kWait) until cond holds; cond runs under the record's lock.
    bool Wait(const std::function<bool()>& cond);

    ReceiveHook m_onReceive;
    CallHook m_onSendComplete;
    CallHook m_onClosed;

    // Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_strReceived;
    std::vector<int> m_vecReadSizes;
    std::vector<long> m_vecReadPasses;
    int m_nClosed = 0;
    int m_nSendComplete = 0;
    // Calls that arrived after OnClosed, or during another call.
    int m_nLateCalls = 0;
    // Inside OnClosed: whether the reactor still found a handler for the
    // socket (find_handler, or handler() with the read mask).
    bool m_bFoundOnClose = false;

private:
    void Record(const std::function<void()>& change);

    ACE_Reactor* const m_pReactor;
    const ACE_HANDLE m_hSocket;
    std::atomic<bool> m_bInCall{false};
};

// An acceptor on 127.0.0.1 with a port chosen by the system. Attaches a new
// RecordingListener to each connection unless told not to.
class TestServer : public AcceptListener {
public:
    explicit TestServer(ACE_Reactor* pReactor);
    ~TestServer();

    bool Open();
    void Close() { m_acceptor.close(); }
    u_short Port() const { return m_nPort; }

    // Runs on each new listener before it is attached; set before connecting.
    void SetConfigure(std::function<void(RecordingListener&)> configure);
    // Leaves new connections without a listener.
    void SetAttachListeners(bool bAttach);

    // The n-th accepted connection's listener (0-based), waiting for it.
    RecordingListener* WaitConnection(size_t nIndex);
    // The n-th accepted socket, with or without a listener.
    ACE_HANDLE WaitHandle(size_t nIndex);
    // Closes every accepted connection that is still open.
    void CloseAll();

    void OnAccepted(StreamHandler* pStreamHandler) override;

private:
    ACE_Reactor* m_pReactor;
    Acceptor m_acceptor;
    u_short m_nPort = 0;
    std::mutex m_mutex;
    std::function<void(RecordingListener&)> m_configure;
    bool m_bAttachListeners = true;
    std::condition_variable m_cv;
    std::vector<ACE_HANDLE> m_vecHandles;
    std::vector<std::unique_ptr<RecordingListener>> m_vecListeners;
};

// A blocking client socket whose reads time out.
class TestClient {
public:
    // nReceiveBuffer > 0 shrinks the socket's receive buffer before connecting.
    explicit TestClient(u_short nPort, int nReceiveBuffer = 0);
    ~TestClient() { m_stream.close(); }

    bool IsConnected() const { return m_stream.get_handle() != ACE_INVALID_HANDLE; }
    bool Send(const std::string& strData);
    // Exactly nBytes, or fewer when the time-out or the end came first.
    std::string Receive(size_t nBytes);
    // Reads until the server closes; false on time-out.
    bool ReadToEnd(std::string& strData);
    // Closes with a reset: the peer's writes fail at once.
    void Reset();
    ACE_SOCK_Stream& Stream() { return m_stream; }

private:
    ACE_SOCK_Stream m_stream;
};

// Bytes not yet read on a socket.
int PendingBytes(ACE_HANDLE hSocket);
// Waits until hSocket holds exactly nBytes unread bytes.
bool WaitPendingBytes(ACE_HANDLE hSocket, int nBytes);

// The transport on a running reactor, torn down in the right order: the
// acceptor and the connections close while the loop runs, then the loop
// stops, and the listeners outlive every handler.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_server.Open()); }
    void TearDown() override {
        m_server.Close();
        m_server.CloseAll();
        m_reactor.Stop();
    }

    ACE_Reactor* Reactor() { return m_reactor.Get(); }

    ReactorThread m_reactor;
    TestServer m_server{m_reactor.Get()};
};

}  // namespace test
}  // namespace halvoxen
