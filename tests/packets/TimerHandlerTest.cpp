#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "packets/TimerHandler.h"
#include "tests/packets/TestSupport.h"

namespace halvoxen {
namespace {

using test::WaitUntil;

class CountingListener : public TimerListener {
public:
    void OnTimer(int nTimerID) override {
        if (nTimerID != 7) {
            m_nWrongIDs++;
        }
        m_nCalls++;
        if (m_nDelayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_nDelayMs));
        }
    }

    std::atomic<int> m_nCalls{0};
    std::atomic<int> m_nWrongIDs{0};
    // Widens the window in which a cancel meets a running OnTimer.
    int m_nDelayMs = 0;
};

// Lets a test see the handler free itself.
class TrackedTimerHandler : public TimerHandler {
public:
    TrackedTimerHandler(TimerListener* pListener, std::atomic<bool>* pbDeleted)
        : TimerHandler(pListener, 7), m_pbDeleted(pbDeleted) {}

protected:
    ~TrackedTimerHandler() override { *m_pbDeleted = true; }

private:
    std::atomic<bool>* m_pbDeleted;
};

const ACE_Time_Value kInterval(0, 20 * 1000);

TEST(TimerHandler, FiresWithItsIDUntilCancelledThenFreesItself) {
    test::ReactorThread reactorThread;
    ACE_Reactor* pReactor = reactorThread.GetReactor();
    CountingListener listener;
    std::atomic<bool> bDeleted{false};

    const long nTimer = pReactor->schedule_timer(new TrackedTimerHandler(&listener, &bDeleted),
                                                 nullptr, kInterval, kInterval);
    ASSERT_GE(nTimer, 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.m_nCalls >= 3; }));
    EXPECT_EQ(0, listener.m_nWrongIDs);
    EXPECT_FALSE(bDeleted);

    EXPECT_EQ(1, pReactor->cancel_timer(nTimer, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return bDeleted.load(); }));
    const int nCalls = listener.m_nCalls;
    std::this_thread::sleep_for(5 * std::chrono::milliseconds(20));
    EXPECT_EQ(nCalls, listener.m_nCalls);
    reactorThread.Stop();
}

// The cancel comes from another thread while OnTimer may be running; the
// handler must outlive that call (AddressSanitizer sees it if not).
TEST(TimerHandler, ACancelDuringOnTimerFreesItAfterTheCall) {
    test::ReactorThread reactorThread;
    ACE_Reactor* pReactor = reactorThread.GetReactor();
    CountingListener listener;
    listener.m_nDelayMs = 2;
    const ACE_Time_Value tvShort(0, 1000);

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        std::atomic<bool> bDeleted{false};
        const int nBefore = listener.m_nCalls;
        const long nTimer = pReactor->schedule_timer(new TrackedTimerHandler(&listener, &bDeleted),
                                                     nullptr, tvShort, tvShort);
        ASSERT_GE(nTimer, 0);
        ASSERT_TRUE(WaitUntil([&] { return listener.m_nCalls > nBefore; }));
        EXPECT_EQ(1, pReactor->cancel_timer(nTimer, nullptr, 0));
        ASSERT_TRUE(WaitUntil([&] { return bDeleted.load(); }));
    }
    reactorThread.Stop();
}

TEST(TimerHandler, AReactorClosedWithTheTimerPendingFreesIt) {
    CountingListener listener;
    std::atomic<bool> bDeleted{false};
    {
        test::ReactorThread reactorThread;
        const ACE_Time_Value tvLater(3600);
        ASSERT_GE(reactorThread.GetReactor()->schedule_timer(
                      new TrackedTimerHandler(&listener, &bDeleted), nullptr, tvLater, tvLater),
                  0);
        reactorThread.Stop();
    }
    EXPECT_TRUE(bDeleted);
    EXPECT_EQ(0, listener.m_nCalls);
}

}  // namespace
}  // namespace halvoxen
