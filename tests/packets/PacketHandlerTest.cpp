#include <ace/Guard_T.h>
#include <ace/Lock_Adapter_T.h>
#include <ace/OS_NS_stropts.h>
#include <ace/OS_NS_sys_socket.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Dgram.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/HvAssert.h"
#include "packets/PacketHandler.h"
#include "tests/packets/TestSupport.h"

namespace halvoxen {
namespace {

using test::WaitUntil;

const ACE_INET_Addr kLoopbackAnyPort(static_cast<u_short>(0), "127.0.0.1");

struct Datagram {
    std::string bytes;
    ACE_INET_Addr from;
};

// Keeps a copy of every datagram it is handed.
class CollectingListener : public PacketListener {
public:
    void ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) override {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_vDatagrams.push_back({std::string(pData, nSize), addrFrom});
    }

    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_vDatagrams.size();
    }
    bool WaitForCount(size_t n) {
        return WaitUntil([&] { return Count() >= n; });
    }
    std::vector<std::string> Bytes() {
        std::lock_guard<std::mutex> lock(m_mtx);
        std::vector<std::string> v;
        for (const Datagram& d : m_vDatagrams) {
            v.push_back(d.bytes);
        }
        return v;
    }
    std::vector<Datagram> Datagrams() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_vDatagrams;
    }

private:
    std::mutex m_mtx;
    std::vector<Datagram> m_vDatagrams;
};

// Takes itself off the handler during its first call.
class OneShotListener : public CollectingListener {
public:
    explicit OneShotListener(PacketHandler& handler) : m_Handler(handler) {}
    void ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) override {
        CollectingListener::ReceivedPacket(pData, nSize, addrFrom);
        m_Handler.RemoveListener(this);
    }

private:
    PacketHandler& m_Handler;
};

// Takes its datagrams under a batch lock, counting how often the handler
// took it and checking that every datagram comes with it held.
class BatchLockListener : public CollectingListener {
public:
    ACE_Lock* GetBatchLock() override { return &m_lock; }
    void ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) override {
        m_bAllLocked = m_bAllLocked && m_lock.HeldByCaller();
        CollectingListener::ReceivedPacket(pData, nSize, addrFrom);
    }

    class CountingLock : public ACE_Lock_Adapter<ACE_Recursive_Thread_Mutex> {
    public:
        int acquire() override {
            const int nResult = ACE_Lock_Adapter<ACE_Recursive_Thread_Mutex>::acquire();
            if (m_nDepth++ == 0) {
                m_owner = std::this_thread::get_id();
                ++m_nAcquired;
            }
            return nResult;
        }
        int release() override {
            if (--m_nDepth == 0) {
                m_owner = std::thread::id();
            }
            return ACE_Lock_Adapter<ACE_Recursive_Thread_Mutex>::release();
        }
        bool HeldByCaller() const { return m_owner == std::this_thread::get_id(); }
        int Acquired() const { return m_nAcquired; }

    private:
        int m_nDepth = 0;  // guarded by the lock itself
        std::thread::id m_owner;
        std::atomic<int> m_nAcquired{0};
    };

    CountingLock m_lock;
    std::atomic<bool> m_bAllLocked{true};
};

// n bytes that differ from one length to the next.
std::string Payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(i * 31 + n);
    }
    return s;
}

class Client {
public:
    Client() { EXPECT_EQ(0, m_Socket.open(kLoopbackAnyPort)); }
    ~Client() { m_Socket.close(); }

    void Send(const std::string& bytes, const ACE_INET_Addr& to) {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  m_Socket.send(bytes.data(), bytes.size(), to));
    }
    ACE_INET_Addr LocalAddress() const {
        ACE_INET_Addr addr;
        m_Socket.get_local_addr(addr);
        return addr;
    }

private:
    ACE_SOCK_Dgram m_Socket;
};

// Members are destroyed in reverse order: the handler first, after TearDown
// has stopped the reactor loop, and the listeners after it.
class PacketHandlerTest : public ::testing::Test {
protected:
    void TearDown() override { m_ReactorThread.Stop(); }

    ACE_INET_Addr HandlerAddress() {
        sockaddr_in sa{};
        int nLen = sizeof(sa);
        ACE_OS::getsockname(m_Handler.GetSocketHandle(), reinterpret_cast<sockaddr*>(&sa), &nLen);
        return ACE_INET_Addr(&sa, nLen);
    }
    // Bytes of the next datagram waiting in the handler's socket; 0 when none.
    int PendingBytes() {
        int n = 0;
        ACE_OS::ioctl(m_Handler.GetSocketHandle(), FIONREAD, &n);
        return n;
    }

    test::QuietLog m_QuietLog;
    CollectingListener m_Listener;
    CollectingListener m_Other;
    Client m_Client;
    test::ReactorThread m_ReactorThread;
    PacketHandler m_Handler{m_ReactorThread.GetReactor()};
};

TEST_F(PacketHandlerTest, OpenOnAPortInUseFailsAndLeavesTheHandlerClosed) {
    ACE_SOCK_Dgram other;
    ASSERT_EQ(0, other.open(kLoopbackAnyPort));
    ACE_INET_Addr taken;
    other.get_local_addr(taken);

    EXPECT_FALSE(m_Handler.Open(taken));
    EXPECT_EQ(ACE_INVALID_HANDLE, m_Handler.GetSocketHandle());

    // The port still belongs to the other socket.
    m_Client.Send("x", taken);
    char buf[8];
    ACE_INET_Addr from;
    ACE_Time_Value limit(5);
    EXPECT_EQ(1, other.recv(buf, sizeof(buf), from, 0, &limit));
    other.close();

    // The failed handler can still be opened elsewhere and receives.
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&m_Listener);
    m_Client.Send("y", HandlerAddress());
    ASSERT_TRUE(m_Listener.WaitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"y"}, m_Listener.Bytes());
}

TEST_F(PacketHandlerTest, DeliversWholeDatagramsUpTo512BytesAndDropsTheRest) {
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&m_Listener);

    struct Case {
        size_t size;
        bool delivered;
    };
    // In sending order; the last one is delivered, so once it has arrived
    // every earlier one has been dealt with.
    const Case kCases[] = {
        {0, false}, {513, false}, {600, false}, {512, true}, {1, true}, {0, false}, {100, true},
    };
    std::vector<std::string> expected;
    for (const Case& c : kCases) {
        m_Client.Send(Payload(c.size), HandlerAddress());
        if (c.delivered) {
            expected.push_back(Payload(c.size));
        }
    }
    ASSERT_TRUE(m_Listener.WaitForCount(expected.size()));
    EXPECT_EQ(expected, m_Listener.Bytes());
    for (const Datagram& d : m_Listener.Datagrams()) {
        EXPECT_EQ(m_Client.LocalAddress(), d.from);
    }
}

TEST_F(PacketHandlerTest, WithoutListenersDatagramsAreReadAndDropped) {
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    for (size_t n : {10, 20, 30}) {
        m_Client.Send(Payload(n), HandlerAddress());
    }
    // The handler drains the socket even though nobody listens.
    ASSERT_TRUE(WaitUntil([&] { return PendingBytes() == 0; }));

    m_Handler.AddListener(&m_Listener);
    m_Client.Send("after", HandlerAddress());
    ASSERT_TRUE(m_Listener.WaitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"after"}, m_Listener.Bytes());
}

TEST_F(PacketHandlerTest, DatagramsThatWaitedTogetherComeUnderOneTakingOfTheBatchLock) {
    BatchLockListener listener;
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&listener);
    std::vector<std::string> vecSent;
    {
        // While the lock is held elsewhere the datagrams pile up in the
        // socket (a loopback send has arrived when it returns).
        ACE_Guard<ACE_Lock> hold(listener.m_lock);
        for (size_t n = 1; n <= 10; ++n) {
            vecSent.push_back(Payload(n));
            m_Client.Send(vecSent.back(), HandlerAddress());
        }
    }
    ASSERT_TRUE(listener.WaitForCount(10));
    EXPECT_EQ(vecSent, listener.Bytes());
    EXPECT_TRUE(listener.m_bAllLocked);
    // The test's own taking, and at most two receives: one may have taken
    // the first datagram before the others came.
    EXPECT_LE(listener.m_lock.Acquired(), 3);
    m_Handler.RemoveListener(&listener);
}

TEST_F(PacketHandlerTest, EveryListenerGetsEachDatagramUntilRemoved) {
    OneShotListener oneShot(m_Handler);
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&m_Listener);
    m_Handler.AddListener(&oneShot);

    m_Client.Send("one", HandlerAddress());
    m_Client.Send("two", HandlerAddress());
    ASSERT_TRUE(m_Listener.WaitForCount(2));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), m_Listener.Bytes());
    // Removed itself during its first call, without disturbing the others.
    EXPECT_EQ(std::vector<std::string>{"one"}, oneShot.Bytes());

    m_Handler.RemoveListener(&m_Listener);
    m_Handler.AddListener(&m_Other);
    m_Client.Send("three", HandlerAddress());
    ASSERT_TRUE(m_Other.WaitForCount(1));
    EXPECT_EQ(std::vector<std::string>{"three"}, m_Other.Bytes());
    EXPECT_EQ(2u, m_Listener.Count());
}

TEST_F(PacketHandlerTest, CloseUnregistersWithoutAHandleCloseReport) {
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    const ACE_HANDLE handle = m_Handler.GetSocketHandle();
    ACE_Reactor* pReactor = m_ReactorThread.GetReactor();
    EXPECT_EQ(&m_Handler, pReactor->find_handler(handle));

    const int nBefore = GetAssertionCount();
    EXPECT_TRUE(m_Handler.Close());
    EXPECT_EQ(nBefore, GetAssertionCount());
    EXPECT_EQ(nullptr, pReactor->find_handler(handle));
    EXPECT_EQ(ACE_INVALID_HANDLE, m_Handler.GetSocketHandle());

    // Closed and reopened, it receives again.
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&m_Listener);
    m_Client.Send("again", HandlerAddress());
    ASSERT_TRUE(m_Listener.WaitForCount(1));
}

TEST_F(PacketHandlerTest, AnUnexpectedHandleCloseIsReportedAndUnregisters) {
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    const ACE_HANDLE handle = m_Handler.GetSocketHandle();

    const int nBefore = GetAssertionCount();
    EXPECT_EQ(0, m_Handler.handle_close(handle, ACE_Event_Handler::READ_MASK));
    EXPECT_EQ(nBefore + 1, GetAssertionCount());
    EXPECT_EQ(nullptr, m_ReactorThread.GetReactor()->find_handler(handle));
}

TEST_F(PacketHandlerTest, AReadWithNothingPendingReturnsAtOnce) {
    ASSERT_TRUE(m_Handler.Open(kLoopbackAnyPort));
    m_Handler.AddListener(&m_Listener);

    auto read = std::async(std::launch::async, [&] { return m_Handler.handle_input(); });
    if (read.wait_for(test::kWaitLimit) != std::future_status::ready) {
        m_Client.Send("unblock", HandlerAddress());
        FAIL() << "a read with nothing pending blocked";
    }
    EXPECT_EQ(0, read.get());
    EXPECT_EQ(0u, m_Listener.Count());

    // The reactor still delivers the next datagram.
    m_Client.Send("next", HandlerAddress());
    ASSERT_TRUE(m_Listener.WaitForCount(1));
}

}  // namespace
}  // namespace halvoxen
