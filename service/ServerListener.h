// The server program's event log and persistence: one log line per notable
// event (connections, logins, channel moves, text messages, file traffic),
// the files list kept in step with the files of the channels, and the
// settings file and ban list rewritten from the node on every save of the
// configuration. Beside it, the start-up steps that turn the stored static
// channels and files back into live ones, and the flattening of the live
// channel tree for the save.
//
// Ownership: the listener borrows the three documents, which outlive it; the
// node borrows the listener. Threads: the node calls it on the thread of the
// operation that caused the event (a reactor thread, or the service thread
// while starting and stopping), most calls with the node lock held; the
// listener takes no lock of its own and keeps no state besides the three
// references. Log lines go through ACE's logging facility, which serialises
// them.
#pragma once

#include <string>

#include "server/ServerNode.h"
#include "server/ServerNodeListener.h"
#include "settings/BanList.h"
#include "settings/ChannelProp.h"
#include "settings/FilesList.h"
#include "settings/HalvoxenSettings.h"

namespace halvoxen {
namespace server {

class ServerListener : public ServerNodeListener {
public:
    ServerListener(HalvoxenSettings& rSettings, BanList& rBanList, FilesList& rFilesList);

    ServerListener(const ServerListener&) = delete;
    ServerListener& operator=(const ServerListener&) = delete;

    void OnUserConnected(const serveruser_t& pUser, const ACE_INET_Addr& tcpPeer) override;
    void OnUserLoggedIn(const serveruser_t& pUser) override;
    void OnUserLoggedOut(const serveruser_t& pUser) override;
    void OnUserDisconnected(const serveruser_t& pUser) override;
    void OnUserDropped(const serveruser_t& pUser) override;
    void OnUserJoinedChannel(const serveruser_t& pUser, const serverchannel_t& pChannel) override;
    void OnUserLeftChannel(const serveruser_t& pUser, const serverchannel_t& pChannel) override;

    void OnUserTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                           const TextMessage& msg) override;
    void OnChannelTextMessage(const serveruser_t& pFrom, const serverchannel_t& pChannel,
                              const TextMessage& msg) override;
    void OnBroadcastTextMessage(const serveruser_t& pFrom, const TextMessage& msg) override;
    void OnAdminTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                            const TextMessage& msg) override;

    // Channels are saved with the configuration, not as they change.
    void OnChannelCreated(const serverchannel_t&) override {}
    void OnChannelUpdated(const serverchannel_t&) override {}
    void OnChannelRemoved(const serverchannel_t&) override {}

    void OnFileUploaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                        const FileInfo& file) override;
    void OnFileDownloaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                          const FileInfo& file) override;
    void OnFileDeleted(const serveruser_t& pUser, const serverchannel_t& pChannel,
                       const FileInfo& file) override;
    // Records the file in the files list, stamped with the current time.
    void OnFileAdded(const serverchannel_t& pChannel, const FileInfo& file) override;
    void OnFileRemoved(const serverchannel_t& pChannel, const FileInfo& file) override;

    // Writes the node's settings and static channels to the settings file and
    // replaces the ban list with exactly the node's bans.
    void OnSaveConfiguration(ServerNode& rServerNode) override;

private:
    void LogFileEvent(const serveruser_t& pUser, const serverchannel_t& pChannel,
                      const FileInfo& file, const char* szVerb, const char* szDirection);
    void SaveSettings(ServerNode& rServerNode);
    void SaveBans(ServerNode& rServerNode);

    HalvoxenSettings& m_rSettings;
    BanList& m_rBanList;
    FilesList& m_rFilesList;
};

// Flattens the tree below pRootChannel into mChannels, breadth first: the
// root is number 1 with parent 0, each subchannel (in creation order) names
// its parent's number. With bStaticOnly, a channel that is not static is left
// out together with everything below it. Texts are cut to the stored length.
void BuildChannelPropMap(const serverchannel_t& pRootChannel, ChannelPropMap& mChannels,
                         bool bStaticOnly);

// Gives the root the stored root record's values and creates every other
// record as a static channel, breadth first. A channel that cannot be created
// is reported ("bCreate") and the walk goes on; its subchannels then fail in
// turn. An empty map changes nothing.
void CreateStaticChannels(ServerNode& rServerNode, const ChannelPropMap& mChannels);

// Puts each files-list entry back into its live channel when its data file
// is in the node's files root; an entry whose data file is missing is skipped
// and stays in the list. Nothing is restored while file sharing is off.
// Runs under the node lock.
void RestoreFiles(ServerNode& rServerNode, FilesList& rFilesList);

}  // namespace server
}  // namespace halvoxen
