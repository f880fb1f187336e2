#include "protocol/OutputQueue.h"

#include "common/HvAssert.h"

namespace halvoxen {

OutputQueue::OutputQueue(size_t nHighWaterMark, size_t nLowWaterMark)
    : ACE_Message_Queue<ACE_MT_SYNCH>(nHighWaterMark, nLowWaterMark) {}

int OutputQueue::PeekHead(iovec* aVectors, int nMax) {
    ACE_GUARD_RETURN(ACE_Thread_Mutex, guard, lock_, 0);
    if (state_ == ACE_Message_Queue_Base::DEACTIVATED) {
        return 0;
    }
    int nFilled = 0;
    for (ACE_Message_Block* pBlock = head_; pBlock != nullptr && nFilled < nMax;
         pBlock = pBlock->next()) {
        aVectors[nFilled].iov_base = pBlock->rd_ptr();
        aVectors[nFilled].iov_len = pBlock->length();
        ++nFilled;
    }
    return nFilled;
}

void OutputQueue::ConsumeHead(size_t nBytes) {
    ACE_GUARD(ACE_Thread_Mutex, guard, lock_);
    // Whole blocks leave, empty ones with them; the loop ends at the first
    // block with unwritten bytes.
    while (head_ != nullptr) {
        const size_t nLength = head_->length();
        if (nLength > nBytes) {
            // The queue counted the block's length when it came in and takes
            // off the length it has when it leaves: count the written part now.
            head_->rd_ptr(nBytes);
            cur_length_ -= nBytes;
            return;
        }
        nBytes -= nLength;
        ACE_Message_Block* pBlock = nullptr;
        dequeue_head_i(pBlock);
        pBlock->release();
    }
    HV_VERIFY(nBytes == 0, "nBytes == 0");
}

}  // namespace halvoxen
