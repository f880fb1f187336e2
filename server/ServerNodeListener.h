// The server node's event sink, implemented by the event log, which also
// persists the configuration. The node calls it on the thread of the
// operation that caused the event: OnUserConnected, OnUserLoggedIn and
// OnUserDropped after the node lock is released, every other operation with
// the lock held. The listener may call back into the node.
// Borrowed by the node; it must outlive the node.
#pragma once

#include <ace/INET_Addr.h>

#include "server/FileInfo.h"
#include "server/ServerUser.h"
#include "server/TextMessage.h"

namespace halvoxen {
namespace server {

class ServerNode;

class ServerNodeListener {
public:
    virtual ~ServerNodeListener() = default;

    virtual void OnUserConnected(const serveruser_t& pUser, const ACE_INET_Addr& tcpPeer) = 0;
    virtual void OnUserLoggedIn(const serveruser_t& pUser) = 0;
    virtual void OnUserLoggedOut(const serveruser_t& pUser) = 0;
    virtual void OnUserDisconnected(const serveruser_t& pUser) = 0;
    // Before the dropped user's connection is closed.
    virtual void OnUserDropped(const serveruser_t& pUser) = 0;
    virtual void OnUserJoinedChannel(const serveruser_t& pUser,
                                     const serverchannel_t& pChannel) = 0;
    virtual void OnUserLeftChannel(const serveruser_t& pUser, const serverchannel_t& pChannel) = 0;

    virtual void OnUserTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                                   const TextMessage& msg) = 0;
    virtual void OnChannelTextMessage(const serveruser_t& pFrom, const serverchannel_t& pChannel,
                                      const TextMessage& msg) = 0;
    virtual void OnBroadcastTextMessage(const serveruser_t& pFrom, const TextMessage& msg) = 0;
    virtual void OnAdminTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                                    const TextMessage& msg) = 0;

    virtual void OnChannelCreated(const serverchannel_t& pChannel) = 0;
    virtual void OnChannelUpdated(const serverchannel_t& pChannel) = 0;
    virtual void OnChannelRemoved(const serverchannel_t& pChannel) = 0;

    virtual void OnFileUploaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                const FileInfo& file) = 0;
    virtual void OnFileDownloaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                  const FileInfo& file) = 0;
    virtual void OnFileDeleted(const serveruser_t& pUser, const serverchannel_t& pChannel,
                               const FileInfo& file) = 0;
    virtual void OnFileAdded(const serverchannel_t& pChannel, const FileInfo& file) = 0;
    virtual void OnFileRemoved(const serverchannel_t& pChannel, const FileInfo& file) = 0;

    // Write the node's settings, static channels and bans to the files.
    virtual void OnSaveConfiguration(ServerNode& rServerNode) = 0;
};

}  // namespace server
}  // namespace halvoxen
