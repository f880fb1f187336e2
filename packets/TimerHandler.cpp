#include "packets/TimerHandler.h"

namespace halvoxen {

TimerHandler::TimerHandler(TimerListener* pListener, int nTimerID)
    : m_pListener(pListener), m_nTimerID(nTimerID) {
    // The reactor holds a reference while the timer is scheduled and another
    // during each expiry; handle_close drops the one from new.
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

int TimerHandler::handle_timeout(const ACE_Time_Value&, const void*) {
    m_pListener->OnTimer(m_nTimerID);
    return 0;
}

int TimerHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    if (!m_bClosed.exchange(true)) {
        remove_reference();
    }
    return 0;
}

ACE_Event_Handler::Reference_Count TimerHandler::add_reference() {
    return ++m_nReferences;
}

ACE_Event_Handler::Reference_Count TimerHandler::remove_reference() {
    const Reference_Count nLeft = --m_nReferences;
    if (nLeft == 0) {
        delete this;
    }
    return nLeft;
}

}  // namespace halvoxen
