// Test support: an epoll reactor running its event loop on its own thread,
// as the server runs its UDP reactor, a bounded wait for a condition, and a
// guard that keeps expected assertion reports off the test output.
#pragma once

#include <ace/Dev_Poll_Reactor.h>
#include <ace/Log_Msg.h>
#include <ace/Reactor.h>
#include <ace/Thread.h>

#include <chrono>
#include <functional>
#include <thread>

namespace halvoxen {
namespace test {

constexpr std::chrono::seconds kWaitLimit{5};

// Polls cond until it holds or kWaitLimit has passed; returns its last value.
inline bool WaitUntil(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return cond();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class QuietLog {
public:
    QuietLog() { ACE_Log_Msg::instance()->clr_flags(ACE_Log_Msg::STDERR); }
    ~QuietLog() { ACE_Log_Msg::instance()->set_flags(ACE_Log_Msg::STDERR); }
};

class ReactorThread {
public:
    ReactorThread() : m_Reactor(new ACE_Dev_Poll_Reactor(4096), true) {
        m_Thread = std::thread([this] {
            m_Reactor.owner(ACE_Thread::self());
            m_Reactor.run_reactor_event_loop();
        });
    }
    ~ReactorThread() { Stop(); }

    ACE_Reactor* GetReactor() { return &m_Reactor; }

    void Stop() {
        if (m_Thread.joinable()) {
            m_Reactor.end_reactor_event_loop();
            m_Thread.join();
        }
    }

private:
    ACE_Reactor m_Reactor;
    std::thread m_Thread;
};

}  // namespace test
}  // namespace halvoxen
