// The output queue of one connection: ACE's thread-safe message queue with
// water marks, written out from its head in place. The writer looks at the
// unsent bytes of the first blocks without taking them off the queue, writes
// as many as the socket takes in one call, and then drops exactly the
// written bytes: whole blocks leave the queue, a partly written one keeps
// its rest at the head. The queue's byte count thus always holds every
// unsent byte, and nothing a sender adds meanwhile can overtake them.
// Owned by its StreamHandler; filled from any thread, emptied on the TCP
// reactor thread only (PeekHead and ConsumeHead must not run concurrently).
#pragma once

#include <ace/Condition_Thread_Mutex.h>
#include <ace/Message_Queue_T.h>
#include <ace/Synch_Traits.h>
#include <sys/uio.h>

namespace halvoxen {

class OutputQueue : public ACE_Message_Queue<ACE_MT_SYNCH> {
public:
    OutputQueue(size_t nHighWaterMark, size_t nLowWaterMark);

    // Describes the unsent bytes of up to nMax blocks from the head in
    // aVectors and returns how many it filled (0 when the queue is empty or
    // closed). The bytes stay valid until ConsumeHead releases their block.
    int PeekHead(iovec* aVectors, int nMax);
    // Drops the first nBytes unsent bytes (at most what PeekHead described).
    void ConsumeHead(size_t nBytes);
};

}  // namespace halvoxen
