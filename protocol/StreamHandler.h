// One TCP connection of the server: reads the socket into a 64 KiB buffer
// and hands the bytes to its StreamListener, and writes out a bounded output
// queue that any thread may fill, without ever blocking the event loop.
//
// Ownership: a handler owns itself. The acceptor creates it on the heap; it
// is reference counted, and its own reference is dropped at the end of
// handle_close. The reactor (while the handler is registered, and during each
// upcall), its timers and its notifications hold further references, so the
// handler, and with it the socket, goes with the last of them, on whichever
// thread that is; until then the socket number cannot be reused. The
// listener is borrowed from SetListener until OnClosed. Nobody deletes a
// handler directly, and nobody keeps a pointer to it: sessions keep the
// socket handle and reach the handler through SendStreamToHandle and
// CloseStreamOfHandle, which hold a reference of their own for the call. The
// reactor must outlive its handlers.
//
// Threads: handle_input, handle_output and handle_timeout run on the TCP
// reactor thread. SendStreamData and SetListener may run on any thread;
// handle_close (through close) on any thread too.
//
// Locks. The TCP reactor is an ACE_Dev_Poll_Reactor, whose token is the
// server node's lock. That reactor's thread holds the token only while it
// waits in epoll and picks the next event; it releases it before every
// upcall (input, output, timers, notifications, and the handle_close after
// an upcall returned -1), so unlike a select reactor an upcall does not run
// under the node lock.
// Another thread taking reactor->lock() does not deadlock with the reactor
// thread waiting in epoll: the token's sleep hook posts a wake-up
// notification (the notification queue never blocks), the reactor thread
// leaves epoll and releases the token before dispatching, and the waiter,
// queued at the higher priority, gets it before the reactor thread takes it
// back. While another thread holds the lock the reactor dispatches nothing.
// So that the node lock still covers every call into a listener, and so that
// a thread holding the node lock can close a connection without deadlocking
// against that connection's input, each handler routine takes the token and
// then the handler's own lock, and calls the listener with both held. The
// acceptor's passes hold the token too. The node must therefore
// - take the node lock itself in the callbacks that come neither through a
//   handler nor through the acceptor (its timers, the UDP datagrams);
// - call SetListener and close, and disconnect sessions, holding no lock but
//   the node lock: they take the handler's lock after the node lock, and
//   listener code may take further locks under both (the send lock, say);
// - never wait for the reactor thread while holding the node lock; closing
//   a connection from any thread is synchronous and needs no such wait.
//
// The reactor's handler(handle, mask, &eh) lookup adds no reference on this
// reactor, so its result may die at once in another thread; find_handler
// does add one, atomically with the lookup, and is what the by-handle
// functions below use.
#pragma once

#include <ace/Message_Block.h>
#include <ace/Reactor.h>
#include <ace/Recursive_Thread_Mutex.h>
#include <ace/SOCK_Stream.h>
#include <ace/Svc_Handler.h>
#include <ace/Synch_Traits.h>
#include <ace/Time_Value.h>

#include <atomic>

#include "protocol/OutputQueue.h"
#include "protocol/StreamListener.h"

namespace halvoxen {

class StreamHandler : public ACE_Svc_Handler<ACE_SOCK_STREAM, ACE_MT_SYNCH> {
public:
    using super = ACE_Svc_Handler<ACE_SOCK_STREAM, ACE_MT_SYNCH>;

    static constexpr int kReceiveBufferSize = 65536;
    static constexpr size_t kLowWaterMark = 262144;
    static constexpr size_t kHighWaterMark = 1048576;
    // Delay of the next write attempt while the peer does not take our bytes.
    static constexpr suseconds_t kRetryDelayUsec = 100000;

    // Allocates the receive buffer and sets up the output queue.
    explicit StreamHandler(ACE_Reactor* pReactor = ACE_Reactor::instance());

    // Registers for input, makes the socket non-blocking and, when a listener
    // is already attached, calls its OnConnected.
    int open(void* pAcceptor = nullptr) override;
    // Reads once and passes the bytes on; 1 after a full buffer, so that the
    // reactor reads again at once.
    int handle_input(ACE_HANDLE hSocket) override;
    // Writes queued blocks until the socket takes no more, then schedules the
    // timer: at once when the queue is empty, else after the retry delay.
    int handle_output(ACE_HANDLE hSocket) override;
    // Reports a drained queue, or asks for another output pass.
    int handle_timeout(const ACE_Time_Value& tvNow, const void* pAct) override;
    // The one way out: discards queued output, leaves the reactor, detaches
    // the listener and tells it with OnClosed, then drops the handler's own
    // reference. Safe from any thread and more than once. Asked from within
    // this handler's own listener call, the close is done when that call
    // returns.
    int handle_close(ACE_HANDLE hSocket = ACE_INVALID_HANDLE,
                     ACE_Reactor_Mask mask = ACE_Event_Handler::ALL_EVENTS_MASK) override;

    // The handler's references: its own, and one for each holder that the
    // reactor or a by-handle function took. The last release deletes it.
    Reference_Count add_reference() override;
    Reference_Count remove_reference() override;

    // Attaches (or with null detaches) the listener.
    virtual void SetListener(StreamListener* pListener);

    StreamHandler(const StreamHandler&) = delete;
    StreamHandler& operator=(const StreamHandler&) = delete;

protected:
    // Only through the last reference; requires the listener detached.
    ~StreamHandler() override;

private:
    friend int SendStreamData(StreamHandler& handler, const char* pData, int nLength,
                              const ACE_Time_Value* pTimeout);

    // Closes under both locks; false when there was nothing (more) to do now.
    bool CloseOnce();
    // One output pass: the queued blocks go out in writes of up to this many
    // blocks each, until the queue is empty or the socket full; -1 after a
    // write error.
    static constexpr int kMaxBlocksPerWrite = 64;
    int WriteQueuedBlocks();
    void ScheduleTimer(const ACE_Time_Value& tvDelay);

    std::atomic<Reference_Count> m_nReferences{1};
    char* m_pReceiveBuffer;
    OutputQueue m_queue;
    // Guards the listener, the calls into it and the close state; taken
    // after the reactor's token.
    ACE_Recursive_Thread_Mutex m_lock;
    StreamListener* m_pListener = nullptr;
    // Listener calls in progress on the thread holding m_lock.
    int m_nListenerCalls = 0;
    // A close asked for from inside a listener call.
    bool m_bCloseRequested = false;
    std::atomic<bool> m_bClosed{false};
    // The pending write timer; -1 when none. Reactor thread, under m_lock.
    long m_nTimerID = -1;
};

// Copies nLength bytes into a new block at the tail of the handler's output
// queue and, when the queue was empty, asks the reactor for an output pass.
// Waits at most *pTimeout (relative; null or zero: not at all) while the
// queue holds its high water mark. Any thread; the caller must hold a
// reference to the handler. Returns the number of queued blocks, or -1 when
// the bytes were not queued (queue full, connection closed).
int SendStreamData(StreamHandler& handler, const char* pData, int nLength,
                   const ACE_Time_Value* pTimeout);

// SendStreamData with a zero time-out to the handler registered in pReactor
// for hSocket; -1 when there is none or it is not a StreamHandler. Any thread,
// also while that connection closes.
int SendStreamToHandle(ACE_Reactor* pReactor, ACE_HANDLE hSocket, const char* pData, int nLength);

// Closes the StreamHandler registered in pReactor for hSocket, if any;
// OnClosed has been called when this returns, unless the close was asked
// from within that connection's own listener call. Any thread.
void CloseStreamOfHandle(ACE_Reactor* pReactor, ACE_HANDLE hSocket);

}  // namespace halvoxen
