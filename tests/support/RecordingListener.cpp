/*
 * Turns each ServerNodeListener callback into one short text and appends it, with a lock flag from
 * ProbeLock, to m_vecCalls under m_mutex, then wakes any WaitFor through m_changed. The reactor
 * threads write through Record, and the test thread reads a copy with Texts or Count, blocks in
 * WaitFor, or drains the record with TakeCalls or TakeTexts. SetLockProbe may be called at any
 * time; while no lock is set, every recorded lockHeld stays false.
 */
#include "tests/support/RecordingListener.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace halvoxen {
namespace test {

namespace {

// The user ID as decimal text, so a user with ID 1 becomes "connected 1".
std::string Id(const server::serveruser_t& pUser) {
    return std::to_string(pUser->GetUserID());
}

std::string Path(const server::serverchannel_t& pChannel) {
    return pChannel->GetChannelPath();
}

}  // namespace

// Guarded by m_mutex because Record reads the pointer on the reactor threads.
void RecordingListener::SetLockProbe(ACE_Lock* pLock) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_pLockProbe = pLock;
}

// A copy of the texts; the record itself is kept, unlike TakeTexts.
std::vector<std::string> RecordingListener::Texts() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::string> vecTexts;
    for (const Call& call : m_vecCalls) {
        vecTexts.push_back(call.text);
    }
    return vecTexts;
}

std::vector<RecordingListener::Call> RecordingListener::TakeCalls() {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<Call> vecCalls;
    // The swap reads and empties the record under one hold of the mutex, so a call recorded
    // meanwhile is never lost between reading and clearing.
    vecCalls.swap(m_vecCalls);
    return vecCalls;
}

std::vector<std::string> RecordingListener::TakeTexts() {
    std::vector<std::string> vecTexts;
    // Drains through TakeCalls, so the texts come from a snapshot that is already removed from the
    // record.
    for (const Call& call : TakeCalls()) {
        vecTexts.push_back(call.text);
    }
    return vecTexts;
}

bool RecordingListener::WaitFor(const std::string& strText, int nTimeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is checked before the first wait and after each wake, so a text recorded
    // before WaitFor is called returns true at once. The match is exact: "joined 2" does not match
    // "joined 2 /Lobby/". The result is false when the text is still absent at the time-out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
        return std::any_of(m_vecCalls.begin(), m_vecCalls.end(),
                           [&](const Call& call) { return call.text == strText; });
    });
}

int RecordingListener::Count(const std::string& strText) const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Exact-match count, so a test can tell one "save" from two.
    return static_cast<int>(std::count_if(m_vecCalls.begin(), m_vecCalls.end(),
                                          [&](const Call& call) { return call.text == strText; }));
}

// Another thread tries the lock: it fails while anyone, the caller included,
// holds it.
bool RecordingListener::ProbeLock() const {
    ACE_Lock* pLock = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The pointer is copied under m_mutex, and the mutex is released before the probe thread
        // runs, so that thread never waits on the listener's own mutex.
        pLock = m_pLockProbe;
    }
    if (pLock == nullptr) {
        return false;
    }
    bool bHeld = false;
    std::thread probe([&] {
        // tryacquire gives -1 when the lock cannot be taken; on success the probe releases it at
        // once, leaving the lock as it was.
        bHeld = pLock->tryacquire() == -1;
        if (!bHeld) {
            pLock->release();
        }
    });
    // The join comes before the read of bHeld, which the lambda captured by reference and writes
    // on the other thread.
    probe.join();
    return bHeld;
}

void RecordingListener::Record(const std::string& strText) {
    // Probed before taking m_mutex because ProbeLock locks the same non-recursive std::mutex
    // itself and would deadlock inside the guard.
    const bool bLockHeld = ProbeLock();
    std::lock_guard<std::mutex> guard(m_mutex);
    m_vecCalls.push_back(Call{strText, bLockHeld});
    // notify_all wakes every waiting WaitFor so that each re-checks its own text.
    m_changed.notify_all();
}

void RecordingListener::OnUserConnected(const server::serveruser_t& pUser, const ACE_INET_Addr&) {
    Record("connected " + Id(pUser));
}

void RecordingListener::OnUserLoggedIn(const server::serveruser_t& pUser) {
    Record("loggedin " + Id(pUser));
}

void RecordingListener::OnUserLoggedOut(const server::serveruser_t& pUser) {
    Record("loggedout " + Id(pUser));
}

void RecordingListener::OnUserDisconnected(const server::serveruser_t& pUser) {
    Record("disconnected " + Id(pUser));
}

void RecordingListener::OnUserDropped(const server::serveruser_t& pUser) {
    Record("dropped " + Id(pUser));
}

void RecordingListener::OnUserJoinedChannel(const server::serveruser_t& pUser,
                                            const server::serverchannel_t& pChannel) {
    Record("joined " + Id(pUser) + " " + Path(pChannel));
}

void RecordingListener::OnUserLeftChannel(const server::serveruser_t& pUser,
                                          const server::serverchannel_t& pChannel) {
    Record("left " + Id(pUser) + " " + Path(pChannel));
}

void RecordingListener::OnUserTextMessage(const server::serveruser_t& pFrom,
                                          const server::serveruser_t& pTo, const TextMessage& msg) {
    // The content is appended unquoted at the end, so "hi there" from user 1 to user 2 reads
    // "usermsg 1 2 hi there".
    Record("usermsg " + Id(pFrom) + " " + Id(pTo) + " " + msg.content);
}

void RecordingListener::OnChannelTextMessage(const server::serveruser_t& pFrom,
                                             const server::serverchannel_t& pChannel,
                                             const TextMessage& msg) {
    Record("channelmsg " + Id(pFrom) + " " + Path(pChannel) + " " + msg.content);
}

void RecordingListener::OnBroadcastTextMessage(const server::serveruser_t& pFrom,
                                               const TextMessage& msg) {
    Record("broadcast " + Id(pFrom) + " " + msg.content);
}

void RecordingListener::OnAdminTextMessage(const server::serveruser_t& pFrom,
                                           const server::serveruser_t& pTo,
                                           const TextMessage& msg) {
    Record("adminmsg " + Id(pFrom) + " " + Id(pTo) + " " + msg.content);
}

void RecordingListener::OnChannelCreated(const server::serverchannel_t& pChannel) {
    Record("created " + Path(pChannel));
}

void RecordingListener::OnChannelUpdated(const server::serverchannel_t& pChannel) {
    Record("updated " + Path(pChannel));
}

void RecordingListener::OnChannelRemoved(const server::serverchannel_t& pChannel) {
    Record("removed " + Path(pChannel));
}

void RecordingListener::OnFileUploaded(const server::serveruser_t& pUser,
                                       const server::serverchannel_t& pChannel,
                                       const FileInfo& file) {
    Record("uploaded " + Id(pUser) + " " + Path(pChannel) + " " + file.fileName);
}

void RecordingListener::OnFileDownloaded(const server::serveruser_t& pUser,
                                         const server::serverchannel_t& pChannel,
                                         const FileInfo& file) {
    Record("downloaded " + Id(pUser) + " " + Path(pChannel) + " " + file.fileName);
}

void RecordingListener::OnFileDeleted(const server::serveruser_t& pUser,
                                      const server::serverchannel_t& pChannel,
                                      const FileInfo& file) {
    Record("deleted " + Id(pUser) + " " + Path(pChannel) + " " + file.fileName);
}

void RecordingListener::OnFileAdded(const server::serverchannel_t& pChannel, const FileInfo& file) {
    Record("fileadded " + Path(pChannel) + " " + file.fileName);
}

void RecordingListener::OnFileRemoved(const server::serverchannel_t& pChannel,
                                      const FileInfo& file) {
    Record("fileremoved " + Path(pChannel) + " " + file.fileName);
}

// No node detail is recorded, so every save gives the same text "save".
void RecordingListener::OnSaveConfiguration(server::ServerNode&) {
    Record("save");
}

}  // namespace test
}  // namespace halvoxen
