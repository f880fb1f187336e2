// The output queue of one connection: ACE's thread-safe message queue with
// water marks, plus putting a partly written block back at its head even
// when senders have filled the queue to its high water mark meanwhile (the
// block's bytes were counted before, and losing them would corrupt the
// stream).
// Owned by its StreamHandler; filled from any thread, emptied on the TCP
// reactor thread.
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>

namespace halvoxen {

class OutputQueue : public ACE_Message_Queue<ACE_MT_SYNCH> {
public:
    OutputQueue(size_t nHighWaterMark, size_t nLowWaterMark);

    // Puts pBlock at the head without regard to the high water mark. Returns
    // the number of blocks queued, or -1 (errno ESHUTDOWN) once the queue is
    // deactivated; the block then stays the caller's.
    int PutBack(ACE_Message_Block* pBlock);
};

}  // namespace halvoxen
