// Adapts a reactor timer to a TimerListener: every expiry calls OnTimer with
// the timer ID given at creation, and the timer keeps running.
//
// Created with new and handed to the reactor's schedule_timer (a periodic
// timer); the reactor then holds it. It frees itself once the timer is
// cancelled with handle_close called (cancel_timer(id, nullptr, 0)) or its
// reactor is destroyed with the timer pending. It is reference counted, so a
// cancel from another thread while OnTimer runs frees it only after OnTimer
// has returned; the cancel may come from any thread. The listener is
// borrowed and must outlive the timer. Should schedule_timer fail, free the
// handler with handle_close(ACE_INVALID_HANDLE, TIMER_MASK).
#pragma once

#include <ace/Event_Handler.h>

#include <atomic>

#include "packets/TimerListener.h"

namespace halvoxen {

class TimerHandler : public ACE_Event_Handler {
public:
    TimerHandler(TimerListener* pListener, int nTimerID);

    int handle_timeout(const ACE_Time_Value& tvCurrent, const void* pArg) override;
    int handle_close(ACE_HANDLE handle, ACE_Reactor_Mask mask) override;

    // The count lives in a standard atomic rather than ACE's, so that thread
    // checkers see the last release order the deletion after every use.
    Reference_Count add_reference() override;
    Reference_Count remove_reference() override;

protected:
    // Heap only; the last reference deletes it.
    ~TimerHandler() override = default;

private:
    TimerListener* m_pListener;
    int m_nTimerID;
    std::atomic<Reference_Count> m_nReferences{1};
    // The creator's reference is dropped once, however often the reactor
    // closes the handler (once per cancelled timer).
    std::atomic<bool> m_bClosed{false};
};

}  // namespace halvoxen
