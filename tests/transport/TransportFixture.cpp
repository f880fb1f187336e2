/*
 * Implements the transport fixture: a reactor thread that counts loop passes, a listener that
 * records each upcall, a server that gives every accepted connection its own listener, and
 * blocking client sockets with time-outs. The reactor thread writes records under each object's
 * mutex and wakes its condition variable. Test threads read them through Wait, WaitConnection or
 * WaitHandle, which block at most kWait. Open must succeed before clients connect, since it fixes
 * the port they use.
 */
#include "TransportFixture.h"

#include <ace/OS_NS_stropts.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Thread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace halvoxen {
namespace test {

namespace {

// Shared by every ReactorThread in the process, so pass counts only compare within one loop.
std::atomic<long> g_nLoopPasses{0};

int CountLoopPass(ACE_Reactor*) {
    // Runs once per loop pass; returning 0 lets the pass go on to handle events.
    ++g_nLoopPasses;
    return 0;
}

}  // namespace

long GetLoopPasses() {
    return g_nLoopPasses;
}

bool WaitUntil(std::mutex& mutex, std::condition_variable& cv, const std::function<bool()>& cond) {
    std::unique_lock<std::mutex> lock(mutex);
    // With a predicate, wait_for returns cond's last value, so a cond that turns true at the
    // deadline still counts.
    return cv.wait_for(lock, kWait, cond);
}

bool PollUntil(const std::function<bool()>& cond) {
    const auto tEnd = std::chrono::steady_clock::now() + kWait;
    // cond is checked before the deadline, so one that already holds returns at once; after that
    // it is polled every millisecond.
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The true flag hands the 4096-handle Dev_Poll implementation to m_reactor, which deletes it.
ReactorThread::ReactorThread() : m_reactor(new ACE_Dev_Poll_Reactor(4096), true) {
    m_thread = std::thread([this] {
        // Makes the loop thread the reactor's owner before it runs any events.
        m_reactor.owner(ACE_Thread::self());
        m_reactor.run_reactor_event_loop(&CountLoopPass);
    });
}

ReactorThread::~ReactorThread() {
    Stop();
}

void ReactorThread::Stop() {
    // The joinable check makes a second Stop, such as the destructor's after an explicit one, do
    // nothing.
    if (m_thread.joinable()) {
        m_reactor.end_reactor_event_loop();
        m_thread.join();
    }
}

// The change and the notify happen under the lock Wait uses, so a waiter cannot miss an update.
void RecordingListener::Record(const std::function<void()>& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
    m_cv.notify_all();
}

void RecordingListener::OnReceive(const char* pData, int nLength, bool& bKeepOpen) {
    // A call that starts while another runs, or after a close, is counted in m_nLateCalls. The
    // hook runs outside Record, so hooks may take m_mutex themselves.
    const bool bOverlap = m_bInCall.exchange(true);
    Record([&] {
        m_nLateCalls += (m_nClosed > 0 || bOverlap) ? 1 : 0;
        m_strReceived.append(pData, nLength);
        m_vecReadSizes.push_back(nLength);
        m_vecReadPasses.push_back(GetLoopPasses());
    });
    if (m_onReceive) {
        m_onReceive(*this, pData, nLength, bKeepOpen);
    }
    m_bInCall = false;
}

void RecordingListener::OnSendComplete() {
    const bool bOverlap = m_bInCall.exchange(true);
    Record([&] {
        m_nLateCalls += (m_nClosed > 0 || bOverlap) ? 1 : 0;
        ++m_nSendComplete;
    });
    if (m_onSendComplete) {
        m_onSendComplete(*this);
    }
    m_bInCall = false;
}

void RecordingListener::OnClosed() {
    const bool bOverlap = m_bInCall.exchange(true);
    // Checked before the close is recorded. find_handler adds a reference, which is released here.
    ACE_Event_Handler* pFound = m_pReactor->find_handler(m_hSocket);
    if (pFound != nullptr) {
        pFound->remove_reference();
    }
    ACE_Event_Handler* pRegistered = nullptr;
    const bool bRegistered =
        m_pReactor->handler(m_hSocket, ACE_Event_Handler::READ_MASK, &pRegistered) == 0;
    if (m_onClosed) {
        m_onClosed(*this);
    }
    Record([&] {
        m_nLateCalls += (m_nClosed > 0 || bOverlap) ? 1 : 0;
        m_bFoundOnClose = pFound != nullptr || bRegistered;
        ++m_nClosed;
    });
    m_bInCall = false;
}

int RecordingListener::Send(const std::string& strData) const {
    return SendStreamToHandle(m_pReactor, m_hSocket, strData.data(),
                              static_cast<int>(strData.size()));
}

bool RecordingListener::Wait(const std::function<bool()>& cond) {
    return WaitUntil(m_mutex, m_cv, cond);
}

TestServer::TestServer(ACE_Reactor* pReactor) : m_pReactor(pReactor), m_acceptor(pReactor) {}

TestServer::~TestServer() {
    m_acceptor.close();
}

bool TestServer::Open() {
    m_acceptor.SetListener(this);
    // Port 0 lets the system pick a free port, which is read back from the socket below.
    if (m_acceptor.open(ACE_INET_Addr(static_cast<u_short>(0), "127.0.0.1"), m_pReactor,
                        ACE_NONBLOCK, 1, 1) != 0) {
        return false;
    }
    ACE_INET_Addr addrLocal;
    m_acceptor.acceptor().get_local_addr(addrLocal);
    m_nPort = addrLocal.get_port_number();
    return true;
}

void TestServer::SetConfigure(std::function<void(RecordingListener&)> configure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configure = std::move(configure);
}

void TestServer::SetAttachListeners(bool bAttach) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bAttachListeners = bAttach;
}

// Runs on the reactor thread. When listeners are off, a null entry is still pushed, so listener
// and handle indices stay aligned and WaitConnection returns nullptr for that connection.
void TestServer::OnAccepted(StreamHandler* pStreamHandler) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::unique_ptr<RecordingListener> pListener;
    if (m_bAttachListeners) {
        pListener = std::make_unique<RecordingListener>(m_pReactor, pStreamHandler->get_handle());
        if (m_configure) {
            m_configure(*pListener);
        }
        pStreamHandler->SetListener(pListener.get());
    }
    m_vecHandles.push_back(pStreamHandler->get_handle());
    m_vecListeners.push_back(std::move(pListener));
    m_cv.notify_all();
}

RecordingListener* TestServer::WaitConnection(size_t nIndex) {
    // WaitUntil releases the lock on return, so it is taken again. Entries are only appended, so
    // the index stays valid.
    if (!WaitUntil(m_mutex, m_cv, [&] { return m_vecListeners.size() > nIndex; })) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecListeners[nIndex].get();
}

ACE_HANDLE TestServer::WaitHandle(size_t nIndex) {
    if (!WaitUntil(m_mutex, m_cv, [&] { return m_vecHandles.size() > nIndex; })) {
        return ACE_INVALID_HANDLE;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecHandles[nIndex];
}

// Pointers are copied under the server lock and closed after it is released. Connections whose
// listener already recorded a close are skipped.
void TestServer::CloseAll() {
    std::vector<RecordingListener*> vecOpen;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& pListener : m_vecListeners) {
            if (pListener) {
                vecOpen.push_back(pListener.get());
            }
        }
    }
    for (RecordingListener* pListener : vecOpen) {
        bool bOpen = false;
        {
            std::lock_guard<std::mutex> lock(pListener->m_mutex);
            bOpen = pListener->m_nClosed == 0;
        }
        if (bOpen) {
            CloseStreamOfHandle(m_pReactor, pListener->Handle());
        }
    }
}

TestClient::TestClient(u_short nPort, int nReceiveBuffer) {
    if (nReceiveBuffer > 0) {
        // The receive buffer is set on the unconnected socket so that it applies from the
        // handshake on.
        m_stream.open(SOCK_STREAM, AF_INET, 0, 0);
        m_stream.set_option(SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof(nReceiveBuffer));
    }
    ACE_SOCK_Connector connector;
    ACE_Time_Value tvTimeout(kWait.count());
    if (connector.connect(m_stream, ACE_INET_Addr(nPort, "127.0.0.1"), &tvTimeout) == -1) {
        // A failed connect leaves no handle, so IsConnected is false.
        m_stream.close();
    }
}

bool TestClient::Send(const std::string& strData) {
    ACE_Time_Value tvTimeout(kWait.count());
    // A write to a closed server must fail, not raise SIGPIPE: the tests
    // leave that signal as it is, so a server write that raises it shows.
    return m_stream.send_n(strData.data(), strData.size(), MSG_NOSIGNAL, &tvTimeout) ==
           static_cast<ssize_t>(strData.size());
}

std::string TestClient::Receive(size_t nBytes) {
    std::string strData(nBytes, '\0');
    ACE_Time_Value tvTimeout(kWait.count());
    size_t nDone = 0;
    // recv_n reports the bytes done even on a time-out. For example, if 100 bytes are asked and 40
    // arrive, a 40-byte string is returned.
    m_stream.recv_n(&strData[0], nBytes, &tvTimeout, &nDone);
    strData.resize(nDone);
    return strData;
}

bool TestClient::ReadToEnd(std::string& strData) {
    const auto tEnd = std::chrono::steady_clock::now() + kWait;
    char aBuffer[65536];
    while (std::chrono::steady_clock::now() < tEnd) {
        // One-second reads let the loop recheck the deadline; ETIME just means that second passed.
        ACE_Time_Value tvTimeout(1);
        const ssize_t nRead = m_stream.recv(aBuffer, sizeof(aBuffer), &tvTimeout);
        if (nRead == 0) {
            return true;
        }
        if (nRead < 0) {
            if (errno == ETIME) {
                continue;
            }
            // A reset from the server counts as the end of the stream, like an orderly close.
            return errno == ECONNRESET;
        }
        strData.append(aBuffer, static_cast<size_t>(nRead));
    }
    return false;
}

void TestClient::Reset() {
    // Linger on with a zero time-out makes close send a reset instead of a FIN.
    linger lingerOption{1, 0};
    m_stream.set_option(SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption));
    m_stream.close();
}

int PendingBytes(ACE_HANDLE hSocket) {
    // Stays -1 if ioctl fails, so WaitPendingBytes never matches then.
    int nBytes = -1;
    ACE_OS::ioctl(hSocket, FIONREAD, &nBytes);
    return nBytes;
}

bool WaitPendingBytes(ACE_HANDLE hSocket, int nBytes) {
    return PollUntil([&] { return PendingBytes(hSocket) == nBytes; });
}

}  // namespace test
}  // namespace halvoxen
