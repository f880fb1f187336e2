// Receiver of reactor timer expiries, reached through a TimerHandler.
#pragma once

class TimerListener {
public:
    // Called on the thread of the reactor that runs the timer, with the ID
    // given to the TimerHandler.
    virtual void OnTimer(int nTimerID) = 0;

protected:
    // Listeners are borrowed by their timer handlers, never deleted through them.
    ~TimerListener() = default;
};
