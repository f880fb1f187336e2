#include "protocol/OutputQueue.h"

#include <cerrno>

namespace halvoxen {

OutputQueue::OutputQueue(size_t nHighWaterMark, size_t nLowWaterMark)
    : ACE_Message_Queue<ACE_MT_SYNCH>(nHighWaterMark, nLowWaterMark) {}

int OutputQueue::PutBack(ACE_Message_Block* pBlock) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, lock_, -1);
    if (state_ == ACE_Message_Queue_Base::DEACTIVATED) {
        errno = ESHUTDOWN;
        return -1;
    }
    return enqueue_head_i(pBlock);
}

}  // namespace halvoxen
