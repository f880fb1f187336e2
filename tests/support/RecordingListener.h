// A ServerNodeListener that writes every call down as one short text, such
// as "connected 1", "joined 2 /Lobby/" or "save", so that tests can assert
// which calls came in which order. It may also note whether the node lock
// was held during each call.
// Thread-safe: the node calls it from the reactor threads and the test
// thread reads it.
#pragma once

#include <ace/Lock.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "server/ServerNodeListener.h"

namespace halvoxen {
namespace test {

class RecordingListener : public server::ServerNodeListener {
public:
    struct Call {
        std::string text;
        bool lockHeld = false;  // only meaningful with a lock probe set
    };

    // With a lock set, each call records whether some thread held it then
    // (tried from a second thread, so the caller's own hold counts).
    void SetLockProbe(ACE_Lock* pLock);

    std::vector<std::string> Texts() const;
    // The calls so far; clears the record.
    std::vector<Call> TakeCalls();
    std::vector<std::string> TakeTexts();
    // Waits until a call with exactly this text has been recorded.
    bool WaitFor(const std::string& strText, int nTimeoutMs = 5000) const;
    int Count(const std::string& strText) const;

    void OnUserConnected(const server::serveruser_t& pUser, const ACE_INET_Addr& tcpPeer) override;
    void OnUserLoggedIn(const server::serveruser_t& pUser) override;
    void OnUserLoggedOut(const server::serveruser_t& pUser) override;
    void OnUserDisconnected(const server::serveruser_t& pUser) override;
    void OnUserDropped(const server::serveruser_t& pUser) override;
    void OnUserJoinedChannel(const server::serveruser_t& pUser,
                             const server::serverchannel_t& pChannel) override;
    void OnUserLeftChannel(const server::serveruser_t& pUser,
                           const server::serverchannel_t& pChannel) override;
    void OnUserTextMessage(const server::serveruser_t& pFrom, const server::serveruser_t& pTo,
                           const TextMessage& msg) override;
    void OnChannelTextMessage(const server::serveruser_t& pFrom,
                              const server::serverchannel_t& pChannel,
                              const TextMessage& msg) override;
    void OnBroadcastTextMessage(const server::serveruser_t& pFrom, const TextMessage& msg) override;
    void OnAdminTextMessage(const server::serveruser_t& pFrom, const server::serveruser_t& pTo,
                            const TextMessage& msg) override;
    void OnChannelCreated(const server::serverchannel_t& pChannel) override;
    void OnChannelUpdated(const server::serverchannel_t& pChannel) override;
    void OnChannelRemoved(const server::serverchannel_t& pChannel) override;
    void OnFileUploaded(const server::serveruser_t& pUser, const server::serverchannel_t& pChannel,
                        const FileInfo& file) override;
    void OnFileDownloaded(const server::serveruser_t& pUser,
                          const server::serverchannel_t& pChannel, const FileInfo& file) override;
    void OnFileDeleted(const server::serveruser_t& pUser, const server::serverchannel_t& pChannel,
                       const FileInfo& file) override;
    void OnFileAdded(const server::serverchannel_t& pChannel, const FileInfo& file) override;
    void OnFileRemoved(const server::serverchannel_t& pChannel, const FileInfo& file) override;
    void OnSaveConfiguration(server::ServerNode& rServerNode) override;

private:
    void Record(const std::string& strText);
    bool ProbeLock() const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Call> m_vecCalls;
    ACE_Lock* m_pLockProbe = nullptr;
};

}  // namespace test
}  // namespace halvoxen
