// The TCP transport against real loopback connections on the server's kind of
// reactor: reads, the bounded output queue, closing, and use from other
// threads.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <future>

#include "TransportFixture.h"
#include "common/HvAssert.h"
#include "protocol/ReactorLockGuard.h"

namespace halvoxen {
namespace test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kChunk = 16384;

// A stream whose every byte depends on its offset, so that a lost, repeated
// or reordered piece shows.
std::string PatternBytes(size_t nOffset, size_t nLength) {
    std::string strBytes(nLength, '\0');
    for (size_t i = 0; i < nLength; ++i) {
        strBytes[i] = static_cast<char>((nOffset + i) * 7 % 251);
    }
    return strBytes;
}

// The connection's handler with a reference of ours, released by the deleter.
struct ReleaseReference {
    void operator()(StreamHandler* pHandler) const { pHandler->remove_reference(); }
};
using HandlerRef = std::unique_ptr<StreamHandler, ReleaseReference>;

HandlerRef FindHandler(ACE_Reactor* pReactor, ACE_HANDLE hSocket) {
    ACE_Event_Handler* pFound = pReactor->find_handler(hSocket);
    StreamHandler* pHandler = dynamic_cast<StreamHandler*>(pFound);
    if (pHandler == nullptr && pFound != nullptr) {
        pFound->remove_reference();
    }
    return HandlerRef(pHandler);
}

// Queues the pattern from nOffset on in chunks until the queue refuses one;
// every call must return at once. Returns the bytes queued.
size_t FillUntilRefused(RecordingListener& listener, size_t nOffset = 0) {
    size_t nQueued = 0;
    for (int i = 0; i < 1024; ++i) {  // at most 16 MiB
        const std::string strChunk = PatternBytes(nOffset + nQueued, kChunk);
        const auto tStart = std::chrono::steady_clock::now();
        const int nResult = listener.Send(strChunk);
        EXPECT_LT(std::chrono::steady_clock::now() - tStart, 1s) << "a send waited";
        if (nResult < 0) {
            return nQueued;
        }
        nQueued += kChunk;
    }
    ADD_FAILURE() << "the output queue never filled";
    return nQueued;
}

// Called with the caller holding the reactor's lock, so that no output pass
// makes room meanwhile: queues until refused again and returns the handler.
HandlerRef TopUpAndFind(RecordingListener& listener, size_t& nQueued) {
    nQueued += FillUntilRefused(listener, nQueued);
    return FindHandler(listener.Reactor(), listener.Handle());
}

void Echo(RecordingListener& listener, const char* pData, int nLength, bool&) {
    listener.Send(std::string(pData, nLength));
}

template <class T>
T Read(RecordingListener& listener, const T& field) {
    std::lock_guard<std::mutex> lock(listener.m_mutex);
    return field;
}

TEST_F(TransportTest, ReaderThatStopsFillsTheQueueWithoutBlockingAndResumes) {
    m_server.SetConfigure([](RecordingListener& listener) { listener.m_onReceive = Echo; });
    TestClient slow(m_server.Port(), 16384);
    RecordingListener* pSlow = m_server.WaitConnection(0);
    TestClient other(m_server.Port());
    RecordingListener* pOther = m_server.WaitConnection(1);
    ASSERT_TRUE(pSlow != nullptr && pOther != nullptr);

    size_t nQueued = FillUntilRefused(*pSlow);
    int nDrainedBefore = 0;
    {
        // Output passes may have made room since; top up while the reactor's
        // lock holds them off.
        ReactorLockGuard reactorLock(Reactor());
        HandlerRef pHandler = TopUpAndFind(*pSlow, nQueued);
        ASSERT_TRUE(pHandler);
        const size_t nWaiting = pHandler->msg_queue()->message_bytes();
        EXPECT_GE(nWaiting, StreamHandler::kHighWaterMark);
        EXPECT_LE(nWaiting, StreamHandler::kHighWaterMark + kChunk);
        // Only a later drain of this full queue can report again.
        nDrainedBefore = Read(*pSlow, pSlow->m_nSendComplete);
    }

    // The event loop still serves everybody else.
    ASSERT_TRUE(other.Send("ping\r\n"));
    EXPECT_EQ(other.Receive(6), "ping\r\n");

    const std::string strReceived = slow.Receive(nQueued);
    ASSERT_EQ(strReceived.size(), nQueued);
    EXPECT_TRUE(strReceived == PatternBytes(0, nQueued)) << "the stream was corrupted";
    EXPECT_TRUE(pSlow->Wait([&] { return pSlow->m_nSendComplete > nDrainedBefore; }));

    // A drained queue takes bytes again.
    EXPECT_GE(pSlow->Send("tail"), 0);
    EXPECT_EQ(slow.Receive(4), "tail");
}

TEST_F(TransportTest, FullBufferIsOneReceiveAndIsReadAgainInTheSamePass) {
    struct Burst {
        int nBytes;
        std::vector<int> vecReads;
    };
    const Burst kBursts[] = {
        {65535, {65535}},
        {65536, {65536}},
        {65536 + 100, {65536, 100}},
    };
    size_t nConnection = 0;
    for (const Burst& burst : kBursts) {
        SCOPED_TRACE(burst.nBytes);
        TestClient client(m_server.Port());
        RecordingListener* pListener = m_server.WaitConnection(nConnection++);
        ASSERT_NE(pListener, nullptr);
        {
            // The whole burst waits in the socket before the reactor looks.
            ReactorLockGuard reactorLock(Reactor());
            ASSERT_TRUE(client.Send(PatternBytes(0, burst.nBytes)));
            ASSERT_TRUE(WaitPendingBytes(pListener->Handle(), burst.nBytes));
        }
        ASSERT_TRUE(pListener->Wait(
            [&] { return pListener->m_strReceived.size() == static_cast<size_t>(burst.nBytes); }));
        std::lock_guard<std::mutex> lock(pListener->m_mutex);
        EXPECT_EQ(pListener->m_vecReadSizes, burst.vecReads);
        EXPECT_EQ(pListener->m_vecReadPasses.front(), pListener->m_vecReadPasses.back());
        EXPECT_TRUE(pListener->m_strReceived == PatternBytes(0, burst.nBytes));
    }
}

TEST_F(TransportTest, ClearingKeepOpenClosesAfterTheCallAndStopsDelivery) {
    std::atomic<TestClient*> pPeer{nullptr};
    m_server.SetConfigure([&pPeer](RecordingListener& listener) {
        listener.m_onReceive = [&pPeer](RecordingListener& self, const char*, int,
                                        bool& bKeepOpen) {
            // More bytes are waiting when the call returns; they must stay
            // unread.
            pPeer.load()->Send("late\r\n");
            WaitPendingBytes(self.Handle(), 6);
            bKeepOpen = false;
        };
    });
    TestClient client(m_server.Port());
    pPeer = &client;
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    {
        ReactorLockGuard reactorLock(Reactor());
        ASSERT_TRUE(client.Send("quit\r\nping\r\nping\r\n"));
        ASSERT_TRUE(WaitPendingBytes(pListener->Handle(), 18));
    }
    std::string strRest;
    EXPECT_TRUE(client.ReadToEnd(strRest));
    EXPECT_TRUE(strRest.empty());
    ASSERT_TRUE(pListener->Wait([&] { return pListener->m_nClosed == 1; }));
    std::lock_guard<std::mutex> lock(pListener->m_mutex);
    EXPECT_EQ(pListener->m_vecReadSizes, std::vector<int>{18});
    EXPECT_EQ(pListener->m_nLateCalls, 0);
    EXPECT_FALSE(pListener->m_bFoundOnClose);
}

TEST_F(TransportTest, ClosingDiscardsQueuedOutput) {
    TestClient slow(m_server.Port(), 16384);
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    size_t nQueued = FillUntilRefused(*pListener);

    size_t nDiscarded = 0;
    {
        ReactorLockGuard reactorLock(Reactor());
        HandlerRef pHandler = TopUpAndFind(*pListener, nQueued);
        ASSERT_TRUE(pHandler);
        nDiscarded = pHandler->msg_queue()->message_length();
        CloseStreamOfHandle(Reactor(), pListener->Handle());
        EXPECT_EQ(Read(*pListener, pListener->m_nClosed), 1);
        EXPECT_EQ(pHandler->msg_queue()->message_length(), 0u);
    }
    EXPECT_GE(nDiscarded, StreamHandler::kHighWaterMark - kChunk);
    std::string strReceived;
    EXPECT_TRUE(slow.ReadToEnd(strReceived));
    EXPECT_EQ(strReceived.size(), nQueued - nDiscarded);
    EXPECT_TRUE(strReceived == PatternBytes(0, strReceived.size()));
    EXPECT_FALSE(Read(*pListener, pListener->m_bFoundOnClose));
    EXPECT_EQ(pListener->Send("x"), -1);
}

// Every way a connection ends reports OnClosed once, with the handler
// already gone from the reactor.
TEST_F(TransportTest, EveryCloseReportsOnceAndUnregistersFirst) {
    enum class End { kPeerCloses, kPeerResets, kServerCloses };
    const End kEnds[] = {End::kPeerCloses, End::kPeerResets, End::kServerCloses};
    size_t nConnection = 0;
    for (End end : kEnds) {
        SCOPED_TRACE(static_cast<int>(end));
        TestClient client(m_server.Port());
        RecordingListener* pListener = m_server.WaitConnection(nConnection++);
        ASSERT_NE(pListener, nullptr);
        switch (end) {
            case End::kPeerCloses:
                client.Stream().close();
                break;
            case End::kPeerResets:
                client.Reset();
                break;
            case End::kServerCloses:
                CloseStreamOfHandle(Reactor(), pListener->Handle());
                break;
        }
        ASSERT_TRUE(pListener->Wait([&] { return pListener->m_nClosed > 0; }));
        std::lock_guard<std::mutex> lock(pListener->m_mutex);
        EXPECT_EQ(pListener->m_nClosed, 1);
        EXPECT_FALSE(pListener->m_bFoundOnClose);
    }
}

// The write that meets a reset peer fails with EPIPE, the signal-raising
// case: the block is dropped and the connection closes, and no signal ends
// the process.
TEST_F(TransportTest, WriteToAResetPeerDropsTheBlockAndCloses) {
    TestClient client(m_server.Port());
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    {
        // The output pass is due before the reset reaches the reactor.
        ReactorLockGuard reactorLock(Reactor());
        ASSERT_GE(pListener->Send("welcome\r\n"), 0);
        client.Reset();
        ASSERT_TRUE(PollUntil([&] {
            pollfd pfd{pListener->Handle(), POLLIN, 0};
            return ::poll(&pfd, 1, 0) == 1 && (pfd.revents & (POLLERR | POLLHUP)) != 0;
        }));
        // Take the pending reset, as a read would, so that the write sees
        // EPIPE.
        int nError = 0;
        socklen_t nSize = sizeof(nError);
        ::getsockopt(pListener->Handle(), SOL_SOCKET, SO_ERROR, &nError, &nSize);
        EXPECT_EQ(nError, ECONNRESET);
    }
    ASSERT_TRUE(pListener->Wait([&] { return pListener->m_nClosed > 0; }));
    std::lock_guard<std::mutex> lock(pListener->m_mutex);
    EXPECT_EQ(pListener->m_nClosed, 1);
    EXPECT_FALSE(pListener->m_bFoundOnClose);
}

TEST_F(TransportTest, BytesForAConnectionWithoutListenerAreReportedAndClose) {
    m_server.SetAttachListeners(false);
    const int nAssertions = GetAssertionCount();
    TestClient client(m_server.Port());
    ASSERT_NE(m_server.WaitHandle(0), ACE_INVALID_HANDLE);
    ASSERT_TRUE(client.Send("login\r\n"));
    std::string strReceived;
    EXPECT_TRUE(client.ReadToEnd(strReceived));
    EXPECT_EQ(GetAssertionCount(), nAssertions + 1);
}

TEST_F(TransportTest, CloseAskedInsideTheListenerCallHappensWhenItReturns) {
    m_server.SetConfigure([](RecordingListener& listener) {
        listener.m_onReceive = [](RecordingListener& self, const char*, int, bool&) {
            CloseStreamOfHandle(self.Reactor(), self.Handle());
            std::lock_guard<std::mutex> lock(self.m_mutex);
            EXPECT_EQ(self.m_nClosed, 0) << "closed under the running call";
        };
    });
    TestClient client(m_server.Port());
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    ASSERT_TRUE(client.Send("kick\r\n"));
    std::string strReceived;
    EXPECT_TRUE(client.ReadToEnd(strReceived));
    ASSERT_TRUE(pListener->Wait([&] { return pListener->m_nClosed == 1; }));
    EXPECT_EQ(Read(*pListener, pListener->m_nLateCalls), 0);
}

// The listener runs under the node lock (the reactor's lock), and a thread
// holding that lock closes a connection at once, as the server does when it
// stops.
TEST_F(TransportTest, ListenerCallsHoldTheReactorLockAndCloseUnderItIsImmediate) {
    std::promise<bool> lockFree;
    m_server.SetConfigure([&lockFree](RecordingListener& listener) {
        listener.m_onReceive = [&lockFree](RecordingListener& self, const char*, int, bool&) {
            lockFree.set_value(std::async(std::launch::async, [&self] {
                                   const bool bFree = self.Reactor()->lock().tryacquire() == 0;
                                   if (bFree) {
                                       self.Reactor()->lock().release();
                                   }
                                   return bFree;
                               }).get());
        };
    });
    TestClient client(m_server.Port());
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    ASSERT_TRUE(client.Send("ping\r\n"));
    std::future<bool> wasFree = lockFree.get_future();
    ASSERT_EQ(wasFree.wait_for(kWait), std::future_status::ready);
    EXPECT_FALSE(wasFree.get());

    auto closing = std::async(std::launch::async, [&] {
        ReactorLockGuard nodeLock(Reactor());
        CloseStreamOfHandle(Reactor(), pListener->Handle());
        return Read(*pListener, pListener->m_nClosed);
    });
    ASSERT_EQ(closing.wait_for(kWait), std::future_status::ready) << "deadlock";
    EXPECT_EQ(closing.get(), 1);
}

TEST_F(TransportTest, SendersOnOtherThreadsKeepTheirLinesWholeAndInOrder) {
    TestClient client(m_server.Port());
    RecordingListener* pListener = m_server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    constexpr int kLines = 2000;
    auto sendLines = [pListener](char cThread) {
        for (int i = 0; i < kLines; ++i) {
            char szLine[32];
            std::snprintf(szLine, sizeof(szLine), "%c %05d\r\n", cThread, i);
            EXPECT_GE(pListener->Send(szLine), 0);
        }
    };
    std::thread first(sendLines, 'A');
    std::thread second(sendLines, 'B');
    const std::string strReceived = client.Receive(2 * kLines * 9);
    first.join();
    second.join();
    ASSERT_EQ(strReceived.size(), 2u * kLines * 9);
    int anNext[2] = {0, 0};
    for (size_t nPos = 0; nPos < strReceived.size(); nPos += 9) {
        const std::string strLine = strReceived.substr(nPos, 9);
        ASSERT_TRUE(strLine[0] == 'A' || strLine[0] == 'B') << strLine;
        int& nNext = anNext[strLine[0] - 'A'];
        ASSERT_EQ(strLine.substr(1), " " + std::string(5 - std::to_string(nNext).size(), '0') +
                                         std::to_string(nNext) + "\r\n");
        ++nNext;
    }
}

// A connection that ends while another thread keeps queuing: the sends fail,
// nothing crashes, and the listener hears of the close once.
TEST_F(TransportTest, ConnectionEndingDuringSendsClosesOnce) {
    enum class End { kPeerResets, kServerCloses };
    const End kEnds[] = {End::kPeerResets, End::kServerCloses};
    size_t nConnection = 0;
    for (End end : kEnds) {
        SCOPED_TRACE(static_cast<int>(end));
        TestClient client(m_server.Port(), 16384);
        RecordingListener* pListener = m_server.WaitConnection(nConnection++);
        ASSERT_NE(pListener, nullptr);
        std::atomic<bool> bStop{false};
        std::atomic<int> nRefused{0};
        std::thread sender([&] {
            for (size_t nOffset = 0; !bStop; nOffset += 4096) {
                if (pListener->Send(PatternBytes(nOffset, 4096)) < 0) {
                    ++nRefused;
                    std::this_thread::yield();
                }
            }
        });
        // Let the queue fill part way, then end the connection under load.
        client.Receive(65536);
        if (end == End::kPeerResets) {
            client.Reset();
        } else {
            CloseStreamOfHandle(Reactor(), pListener->Handle());
        }
        const bool bClosed = pListener->Wait([&] { return pListener->m_nClosed > 0; });
        const int nRefusedAtClose = nRefused;
        EXPECT_TRUE(PollUntil([&] { return nRefused > nRefusedAtClose + 100; }));
        bStop = true;
        sender.join();
        ASSERT_TRUE(bClosed);
        std::lock_guard<std::mutex> lock(pListener->m_mutex);
        EXPECT_EQ(pListener->m_nClosed, 1);
        EXPECT_EQ(pListener->m_nLateCalls, 0);
    }
}

TEST_F(TransportTest, ClosedAcceptorRefusesConnections) {
    const u_short nPort = m_server.Port();
    m_server.Close();
    TestClient client(nPort);
    EXPECT_FALSE(client.IsConnected());
}

// A connection the server never closed goes with the reactor, queued output
// and retry timer included: its listener hears of it and nothing leaks.
TEST(TransportShutdownTest, ConnectionsStillOpenCloseWithTheReactor) {
    auto pReactor = std::make_unique<ReactorThread>();
    TestServer server(pReactor->Get());
    ASSERT_TRUE(server.Open());
    TestClient client(server.Port(), 16384);
    RecordingListener* pListener = server.WaitConnection(0);
    ASSERT_NE(pListener, nullptr);
    FillUntilRefused(*pListener);
    server.Close();
    pReactor->Stop();
    pReactor.reset();
    EXPECT_EQ(Read(*pListener, pListener->m_nClosed), 1);
    std::string strReceived;
    EXPECT_TRUE(client.ReadToEnd(strReceived));
}

TEST(OutputQueueTest, PartlyWrittenBlockKeepsItsRestAtTheHeadWhileSendersFillTheQueue) {
    OutputQueue queue(4, 2);
    ACE_Time_Value tvNoWait = ACE_Time_Value::zero;
    auto makeBlock = [](const char* szBytes) {
        const size_t nLength = std::strlen(szBytes);
        ACE_Message_Block* pBlock = new ACE_Message_Block(nLength);
        pBlock->copy(szBytes, nLength);
        return pBlock;
    };
    auto peek = [&queue](int nMax) {
        iovec aVectors[8];
        const int nFilled = queue.PeekHead(aVectors, nMax);
        std::string strBytes;
        for (int i = 0; i < nFilled; ++i) {
            strBytes.append(static_cast<const char*>(aVectors[i].iov_base), aVectors[i].iov_len);
            strBytes += '|';
        }
        return strBytes;
    };
    ASSERT_EQ(queue.enqueue_tail(makeBlock("ab"), &tvNoWait), 1);
    ASSERT_EQ(queue.enqueue_tail(makeBlock(""), &tvNoWait), 2);
    ASSERT_EQ(queue.enqueue_tail(makeBlock("cd"), &tvNoWait), 3);
    ACE_Message_Block* pFull = makeBlock("ef");
    EXPECT_EQ(queue.enqueue_tail(pFull, &tvNoWait), -1);  // 4 bytes: at the high water mark
    EXPECT_EQ(peek(8), "ab||cd|");
    EXPECT_EQ(peek(1), "ab|");

    // "a" was written: the rest stays first and still counts.
    queue.ConsumeHead(1);
    EXPECT_EQ(peek(8), "b||cd|");
    EXPECT_EQ(queue.enqueue_tail(pFull, &tvNoWait), -1);
    // "b", the empty block and "c" were written: the room goes to a sender,
    // whose bytes come after the unwritten "d".
    queue.ConsumeHead(2);
    EXPECT_EQ(queue.message_length(), 1u);
    ASSERT_EQ(queue.enqueue_tail(pFull, &tvNoWait), 2);
    EXPECT_EQ(peek(8), "d|ef|");
    queue.ConsumeHead(3);
    EXPECT_TRUE(queue.is_empty());
    EXPECT_EQ(queue.message_length(), 0u);
    EXPECT_EQ(queue.message_bytes(), 0u);

    ASSERT_EQ(queue.enqueue_tail(makeBlock("gh"), &tvNoWait), 1);
    queue.close();
    EXPECT_EQ(peek(8), "");  // a closed queue has nothing more to write
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
