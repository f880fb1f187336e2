/*
 * Runs TimerHandler on a reactor thread and checks that it passes ID 7 to its listener on each
 * firing. It must stop and free itself after cancel_timer, but only once the reactor's
 * handle_timeout call has returned, and it must be freed when the reactor is destroyed with the
 * timer still pending. TrackedTimerHandler writes these facts into a Lifetime that outlives the
 * handler.
 */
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
        // Every call is counted; a call with an ID other than 7 is also counted separately as
        // wrong.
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

// Lives outside the handler, so the test can read its flags after the handler has freed itself.
struct Lifetime {
    std::atomic<bool> bDeleted{false};
    std::atomic<bool> bDeletedDuringTimeout{false};
};

// Lets a test see the handler free itself, and whether that happened while
// the reactor was still inside its handle_timeout.
class TrackedTimerHandler : public TimerHandler {
public:
    TrackedTimerHandler(TimerListener* pListener, Lifetime* pLifetime)
        : TimerHandler(pListener, 7), m_pLifetime(pLifetime) {}

    int handle_timeout(const ACE_Time_Value& tvCurrent, const void* pArg) override {
        // Set across the base call, so that the destructor can tell whether it ran inside
        // handle_timeout.
        m_bInTimeout = true;
        const int nRet = TimerHandler::handle_timeout(tvCurrent, pArg);
        m_bInTimeout = false;
        return nRet;
    }

protected:
    ~TrackedTimerHandler() override {
        m_pLifetime->bDeletedDuringTimeout = m_bInTimeout.load();
        m_pLifetime->bDeleted = true;
    }

private:
    Lifetime* m_pLifetime;
    std::atomic<bool> m_bInTimeout{false};
};

// 20 ms, used both as the first delay and as the repeat interval.
const ACE_Time_Value kInterval(0, 20 * 1000);

TEST(TimerHandler, FiresWithItsIDUntilCancelledThenFreesItself) {
    test::ReactorThread reactorThread;
    ACE_Reactor* pReactor = reactorThread.GetReactor();
    CountingListener listener;
    Lifetime lifetime;

    const long nTimer = pReactor->schedule_timer(new TrackedTimerHandler(&listener, &lifetime),
                                                 nullptr, kInterval, kInterval);
    ASSERT_GE(nTimer, 0);
    ASSERT_TRUE(WaitUntil([&] { return listener.m_nCalls >= 3; }));
    EXPECT_EQ(0, listener.m_nWrongIDs);
    EXPECT_FALSE(lifetime.bDeleted);

    // One timer is cancelled; after it is freed, five intervals (100 ms) pass with no further
    // calls.
    EXPECT_EQ(1, pReactor->cancel_timer(nTimer, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return lifetime.bDeleted.load(); }));
    const int nCalls = listener.m_nCalls;
    std::this_thread::sleep_for(5 * std::chrono::milliseconds(20));
    EXPECT_EQ(nCalls, listener.m_nCalls);
    reactorThread.Stop();
}

// The cancel comes from another thread while OnTimer is (almost always)
// running; the handler must outlive the reactor's call.
TEST(TimerHandler, ACancelDuringOnTimerFreesItAfterTheCall) {
    test::ReactorThread reactorThread;
    ACE_Reactor* pReactor = reactorThread.GetReactor();
    CountingListener listener;
    // The 2 ms sleep, with a 1 ms interval, makes the cancel likely to land while OnTimer is
    // running.
    listener.m_nDelayMs = 2;
    const ACE_Time_Value tvShort(0, 1000);

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        Lifetime lifetime;
        const int nBefore = listener.m_nCalls;
        const long nTimer = pReactor->schedule_timer(new TrackedTimerHandler(&listener, &lifetime),
                                                     nullptr, tvShort, tvShort);
        ASSERT_GE(nTimer, 0);
        // Waits for at least one firing of this timer before cancelling it.
        ASSERT_TRUE(WaitUntil([&] { return listener.m_nCalls > nBefore; }));
        EXPECT_EQ(1, pReactor->cancel_timer(nTimer, nullptr, 0));
        ASSERT_TRUE(WaitUntil([&] { return lifetime.bDeleted.load(); }));
        EXPECT_FALSE(lifetime.bDeletedDuringTimeout);
    }
    reactorThread.Stop();
}

TEST(TimerHandler, AReactorClosedWithTheTimerPendingFreesIt) {
    CountingListener listener;
    Lifetime lifetime;
    {
        test::ReactorThread reactorThread;
        // An hour, so the timer never fires; leaving the scope destroys the reactor, which must
        // free the handler without a single call.
        const ACE_Time_Value tvLater(3600);
        ASSERT_GE(reactorThread.GetReactor()->schedule_timer(
                      new TrackedTimerHandler(&listener, &lifetime), nullptr, tvLater, tvLater),
                  0);
        reactorThread.Stop();
    }
    EXPECT_TRUE(lifetime.bDeleted);
    EXPECT_EQ(0, listener.m_nCalls);
}

}  // namespace
}  // namespace halvoxen
