#include "protocol/StreamHandler.h"

#include <ace/Guard_T.h>
#include <ace/OS_NS_sys_time.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/HvAssert.h"
#include "protocol/ReactorLockGuard.h"

namespace halvoxen {

namespace {

// The socket would block, or the zero time-out of a write ran out: try again
// later.
bool IsWouldBlock(int nError) {
    return nError == EWOULDBLOCK || nError == EAGAIN || nError == ETIME || nError == ETIMEDOUT;
}

// Tracks one call into the listener, so that a close asked from inside it
// waits for its end.
class ListenerCall {
public:
    explicit ListenerCall(int& nCalls) : m_nCalls(nCalls) { ++m_nCalls; }
    ~ListenerCall() { --m_nCalls; }

private:
    int& m_nCalls;
};

}  // namespace

StreamHandler::StreamHandler(ACE_Reactor* pReactor)
    // The queue is a member; the base only keeps its address.
    : super(nullptr, &m_queue, pReactor),
      m_pReceiveBuffer(new char[kReceiveBufferSize]),
      m_queue(kHighWaterMark, kLowWaterMark) {
    reference_counting_policy().value(ACE_Event_Handler::Reference_Counting_Policy::ENABLED);
}

StreamHandler::~StreamHandler() {
    HV_VERIFY(m_pListener == nullptr, "m_pListener == 0");
    delete[] m_pReceiveBuffer;
    // handle_close has left the reactor already; the base must not call it
    // again, as the last reference may go on any thread and under the
    // reactor's own locks.
    closing_ = true;
    peer().close();
}

ACE_Event_Handler::Reference_Count StreamHandler::add_reference() {
    return ++m_nReferences;
}

ACE_Event_Handler::Reference_Count StreamHandler::remove_reference() {
    const Reference_Count nLeft = --m_nReferences;
    if (nLeft == 0) {
        delete this;
    }
    return nLeft;
}

int StreamHandler::open(void* pAcceptor) {
    if (super::open(pAcceptor) == -1 || peer().enable(ACE_NONBLOCK) == -1) {
        return -1;
    }
    ReactorLockGuard reactorLock(reactor());
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_lock, -1);
    if (m_pListener != nullptr) {
        ListenerCall call(m_nListenerCalls);
        m_pListener->OnConnected();
    }
    return m_bCloseRequested ? -1 : 0;
}

void StreamHandler::SetListener(StreamListener* pListener) {
    ACE_GUARD(ACE_Recursive_Thread_Mutex, guard, m_lock);
    m_pListener = pListener;
}

int StreamHandler::handle_input(ACE_HANDLE) {
    HV_VERIFY(get_handle() != ACE_INVALID_HANDLE, "get_handle() != ACE_INVALID_HANDLE");
    if (m_bClosed) {
        return 0;
    }
    const ssize_t nRead = peer().recv(m_pReceiveBuffer, kReceiveBufferSize);
    if (nRead == 0) {
        return -1;
    }
    if (nRead < 0) {
        return errno == EWOULDBLOCK || errno == EAGAIN ? 0 : -1;
    }

    ReactorLockGuard reactorLock(reactor());
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_lock, -1);
    if (m_bClosed) {
        // Closed by another thread while we read: the bytes go with it.
        return 0;
    }
    if (m_pListener == nullptr) {
        HV_VERIFY(false, "0");
        return -1;
    }
    bool bKeepOpen = true;
    {
        ListenerCall call(m_nListenerCalls);
        m_pListener->OnReceive(m_pReceiveBuffer, static_cast<int>(nRead), bKeepOpen);
    }
    if (!bKeepOpen || m_bCloseRequested) {
        return -1;
    }
    return nRead == kReceiveBufferSize ? 1 : 0;
}

int StreamHandler::handle_output(ACE_HANDLE) {
    HV_VERIFY(get_handle() != ACE_INVALID_HANDLE, "hBeginHandle != ACE_INVALID_HANDLE");
    ReactorLockGuard reactorLock(reactor());
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_lock, -1);
    if (m_bClosed) {
        return 0;
    }
    if (WriteQueuedBlocks() == -1) {
        return -1;
    }
    if (m_queue.is_empty()) {
        ScheduleTimer(ACE_Time_Value::zero);
    } else {
        ScheduleTimer(ACE_Time_Value(0, kRetryDelayUsec));
    }
    HV_VERIFY(get_handle() != ACE_INVALID_HANDLE, "hAfterHandle != ACE_INVALID_HANDLE");
    return 0;
}

int StreamHandler::WriteQueuedBlocks() {
    iovec aVectors[kMaxBlocksPerWrite];
    for (;;) {
        const int nVectors = m_queue.PeekHead(aVectors, kMaxBlocksPerWrite);
        if (nVectors == 0) {
            return 0;
        }
        msghdr message{};
        message.msg_iov = aVectors;
        message.msg_iovlen = static_cast<size_t>(nVectors);
        // The socket is non-blocking: a full socket fails at once.
        const ssize_t nSent = ::sendmsg(get_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IsWouldBlock(errno) ? 0 : -1;
        }
        size_t nOffered = 0;
        for (int i = 0; i < nVectors; ++i) {
            nOffered += aVectors[i].iov_len;
        }
        m_queue.ConsumeHead(static_cast<size_t>(nSent));
        if (static_cast<size_t>(nSent) < nOffered) {
            // The socket is full: the rest goes first on the next pass.
            return 0;
        }
    }
}

// At most one write timer is pending: a new pass replaces the timer of the
// previous one.
void StreamHandler::ScheduleTimer(const ACE_Time_Value& tvDelay) {
    if (m_nTimerID != -1) {
        reactor()->cancel_timer(m_nTimerID);
    }
    m_nTimerID = reactor()->schedule_timer(this, nullptr, tvDelay);
}

int StreamHandler::handle_timeout(const ACE_Time_Value&, const void*) {
    bool bCloseNow = false;
    {
        ReactorLockGuard reactorLock(reactor());
        ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_lock, 0);
        m_nTimerID = -1;
        if (m_bClosed) {
            return 0;
        }
        if (!m_queue.is_empty()) {
            reactor()->notify(this, ACE_Event_Handler::WRITE_MASK);
            return 0;
        }
        if (m_pListener != nullptr) {
            ListenerCall call(m_nListenerCalls);
            m_pListener->OnSendComplete();
        }
        bCloseNow = m_bCloseRequested;
    }
    if (bCloseNow) {
        handle_close();
    }
    return 0;
}

int StreamHandler::handle_close(ACE_HANDLE, ACE_Reactor_Mask) {
    // The token is held until the handler's own reference is gone, so a
    // thread that holds the node lock sees the connection either open or
    // fully closed.
    ReactorLockGuard reactorLock(reactor());
    if (CloseOnce()) {
        remove_reference();
    }
    return 0;
}

bool StreamHandler::CloseOnce() {
    ACE_GUARD_RETURN(ACE_Recursive_Thread_Mutex, guard, m_lock, false);
    if (m_bClosed) {
        return false;
    }
    if (m_nListenerCalls > 0) {
        // Asked from inside our own listener call (only the thread holding
        // m_lock can see a call in progress): finish when it returns.
        m_bCloseRequested = true;
        return false;
    }
    m_bClosed = true;
    m_queue.close();
    ACE_Reactor* pReactor = reactor();
    if (pReactor != nullptr) {
        pReactor->cancel_timer(this);
        m_nTimerID = -1;
        pReactor->purge_pending_notifications(this, ACE_Event_Handler::ALL_EVENTS_MASK);
        if (get_handle() != ACE_INVALID_HANDLE) {
            pReactor->remove_handler(
                this, ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
        }
    }
    StreamListener* pListener = m_pListener;
    m_pListener = nullptr;
    if (pListener != nullptr) {
        pListener->OnClosed();
    }
    return true;
}

int SendStreamData(StreamHandler& handler, const char* pData, int nLength,
                   const ACE_Time_Value* pTimeout) {
    if (nLength < 0) {
        return -1;
    }
    ACE_Message_Block* pBlock = new ACE_Message_Block(static_cast<size_t>(nLength));
    const int ret = pBlock->copy(pData, static_cast<size_t>(nLength));
    HV_VERIFY(handler.get_handle() != ACE_INVALID_HANDLE,
              "handler.get_handle() != ACE_INVALID_HANDLE");
    if (!HV_VERIFY(ret >= 0, "ret>=0") || !HV_VERIFY(handler.reactor(), "handler.reactor()")) {
        pBlock->release();
        return -1;
    }
    ACE_Time_Value tvDeadline = ACE_OS::gettimeofday();
    if (pTimeout != nullptr) {
        tvDeadline += *pTimeout;
    }
    // The count after the append tells, in the same step, whether the queue
    // was empty: a separate look could miss the last output pass.
    const int nQueued = handler.m_queue.enqueue_tail(pBlock, &tvDeadline);
    if (nQueued == -1) {
        pBlock->release();
        return -1;
    }
    if (nQueued == 1) {
        handler.reactor()->notify(&handler, ACE_Event_Handler::WRITE_MASK);
    }
    return nQueued;
}

namespace {

// The StreamHandler registered for hSocket with a reference of the caller's,
// or null.
StreamHandler* FindStreamHandler(ACE_Reactor* pReactor, ACE_HANDLE hSocket) {
    if (pReactor == nullptr || hSocket == ACE_INVALID_HANDLE) {
        return nullptr;
    }
    ACE_Event_Handler* pEventHandler = pReactor->find_handler(hSocket);
    if (pEventHandler == nullptr) {
        return nullptr;
    }
    StreamHandler* pHandler = dynamic_cast<StreamHandler*>(pEventHandler);
    if (pHandler == nullptr) {
        pEventHandler->remove_reference();
    }
    return pHandler;
}

}  // namespace

int SendStreamToHandle(ACE_Reactor* pReactor, ACE_HANDLE hSocket, const char* pData, int nLength) {
    StreamHandler* pHandler = FindStreamHandler(pReactor, hSocket);
    if (pHandler == nullptr) {
        return -1;
    }
    const int nResult = SendStreamData(*pHandler, pData, nLength, &ACE_Time_Value::zero);
    pHandler->remove_reference();
    return nResult;
}

void CloseStreamOfHandle(ACE_Reactor* pReactor, ACE_HANDLE hSocket) {
    StreamHandler* pHandler = FindStreamHandler(pReactor, hSocket);
    if (pHandler != nullptr) {
        pHandler->close();
        pHandler->remove_reference();
    }
}

}  // namespace halvoxen
