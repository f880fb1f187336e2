// The heart of the server: one instance per process. It owns the TCP acceptor,
// the UDP packet handler, the root of the channel tree, the registry of
// connected sessions, the server properties, the bans, the file transfers
// and the statistics, and reports every change to its ServerNodeListener.
// Sessions call into it for every command, the UDP handler hands it every
// datagram, and a 10-second timer drives its inactivity sweep.
//
// Ownership: the node owns its sessions (m_mUsers) and the channel tree (the
// root, which holds the rest). Reactors and listener are borrowed and must
// outlive the node.
//
// Threads and locks: the node lock is the TCP reactor's own recursive lock
// (its token). Every operation that touches users, channels, bans,
// transfers or counters holds it for its whole run, whether it runs on the
// TCP reactor thread (accepts, commands, the keep-alive timer), the UDP
// reactor thread (datagrams) or the service thread (StopServer). The same
// thread may re-enter. The transport already holds the lock around every
// session callback and every accept, so on the TCP thread the listener
// calls made "after the lock is released" (OnUserConnected, OnUserLoggedIn)
// follow the node's own hold but still run inside the transport's; only
// OnUserDropped, from the timer, runs with the lock free. The send lock
// serialises datagram sends and is taken inside the node lock or alone. The
// node lock is never held while the UDP handler's listener lock is taken
// (StartServer and StopServer add and remove the node outside it), because a
// datagram in progress holds that lock while it waits for the node lock.
// The plain property getters and setters take no lock: they run at start-up,
// before the reactors run, or under the lock.
#pragma once

#include <ace/FILE_IO.h>
#include <ace/INET_Addr.h>
#include <ace/Lock.h>
#include <ace/Reactor.h>
#include <ace/Time_Value.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "packets/PacketHandler.h"
#include "packets/PacketListener.h"
#include "packets/TimerListener.h"
#include "protocol/Acceptor.h"
#include "server/BannedUser.h"
#include "server/FileInfo.h"
#include "server/FileTransfer.h"
#include "server/IDGenerator.h"
#include "server/ServerNodeListener.h"
#include "server/ServerProperties.h"
#include "server/ServerUser.h"
#include "server/TextMessage.h"

namespace halvoxen {

class VoicePacket;

namespace server {

class ServerNode : public TimerListener, public AcceptListener, public PacketListener {
public:
    // User IDs fit the 16-bit user field of the datagrams: 1 to kMaxUserID.
    static constexpr int kMaxUserID = 32766;
    // The keep-alive sweep's timer ID and interval; a session that has not
    // pinged for kMaxInactivity seconds is dropped.
    static constexpr int kKeepAliveTimerID = 1;
    static constexpr int kKeepAliveInterval = 10;
    static constexpr int kMaxInactivity = 60;
    // Channel paths and passwords must be shorter than this.
    static constexpr size_t kMaxChannelTextLength = 511;

    using users_t = std::map<int, serveruser_t>;
    using bans_t = std::map<std::string, BannedUser>;
    using transfers_t = std::map<int, FileTransfer>;

    // Creates the root channel (static, no name) and reports it with
    // OnChannelCreated. pListener may be null.
    ServerNode(ACE_Reactor* pTcpReactor, ACE_Reactor* pUdpReactor, ServerNodeListener* pListener);
    virtual ~ServerNode();

    ServerNode(const ServerNode&) = delete;
    ServerNode& operator=(const ServerNode&) = delete;

    // The node lock: the TCP reactor's token, recursive for its owner.
    ACE_Lock& GetNodeLock() const { return m_pReactor->lock(); }
    // The reactor of every TCP connection and of the keep-alive timer.
    ACE_Reactor* GetTcpReactor() const { return m_pReactor; }

    // --- Properties (no lock) ---
    const ServerProperties& GetServerProperties() const { return m_properties; }
    void SetMessageOfTheDay(const std::string& strMotd) { m_properties.motd = strMotd; }
    std::string GetMessageOfTheDay() const { return m_properties.motd; }
    void SetServerName(const std::string& strName) { m_properties.serverName = strName; }
    std::string GetServerName() const { return m_properties.serverName; }
    void SetServerPassword(const std::string& strPassword) {
        m_properties.serverPassword = strPassword;
    }
    std::string GetServerPassword() const { return m_properties.serverPassword; }
    void SetOpMePassword(const std::string& strPassword) {
        m_properties.opMePassword = strPassword;
    }
    std::string GetOpMePassword() const { return m_properties.opMePassword; }
    void SetAllowChannelCreation(bool bAllow) { m_properties.allowChannelCreation = bAllow; }
    bool GetAllowChannelCreation() const { return m_properties.allowChannelCreation; }
    void SetAllowOperators(bool bAllow) { m_properties.allowOperators = bAllow; }
    bool GetAllowOperators() const { return m_properties.allowOperators; }
    void SetAutoSave(bool bAutoSave) { m_properties.autoSave = bAutoSave; }
    bool GetAutoSave() const { return m_properties.autoSave; }
    // Values above 1000 are ignored.
    void SetMaxUsers(int nMaxUsers);
    int GetMaxUsers() const { return m_properties.maxUsers; }

    // Sets the administrator account without saving; an empty user name
    // means no administrator.
    void SetAdminAccount(const std::string& strUsername, const std::string& strPassword);
    std::string GetAdminUsername() const { return m_strAdminUsername; }
    std::string GetAdminPassword() const { return m_strAdminPassword; }
    // True only for a configured account: user name without regard to
    // letter case, password byte for byte.
    bool AuthAdmin(const std::string& strUsername, const std::string& strPassword) const;

    void SetDefaultDiskQuota(int64_t nQuota) { m_nDefaultDiskQuota = nQuota; }
    int64_t GetDefaultDiskQuota() const { return m_nDefaultDiskQuota; }
    void SetMaxDiskUsage(int64_t nMaxDiskUsage) { m_nMaxDiskUsage = nMaxDiskUsage; }
    int64_t GetMaxDiskUsage() const { return m_nMaxDiskUsage; }
    // Under the node lock; every logged-in user receives "updatechannel" of
    // the root.
    void SetRootDiskQuota(int64_t nQuota);
    int64_t GetRootDiskQuota() const;
    std::string GetRootTopic() const;
    std::string GetRootOpPassword() const;
    std::string GetFilesRoot() const { return m_strFilesRoot; }

    bool IsHosting() const { return m_bHosting; }
    serverchannel_t GetRootChannel() const { return m_pRootChannel; }

    // --- Hosting (service thread) ---
    // Opens TCP and UDP on nAddress (IPv4, host byte order, 0 = all
    // interfaces) and starts the keep-alive timer. Fails, leaving both ports
    // closed, when either port is 0 or cannot be opened.
    bool StartServer(int nTcpPort, int nUdpPort, uint32_t nAddress = 0);
    // Saves (with auto-save on), disconnects every user, closes both ports
    // and zeroes the statistics.
    void StopServer();

    // --- Registry (node lock) ---
    serverchannel_t GetChannel(const std::string& strPath) const;
    serveruser_t GetUser(int nUserID) const;
    // 0 when no ID is free.
    int GetNewUserID();
    // Logged-in users, the administrator included, in ID order. Copies of the
    // pointers: callers may send to them after the map has changed.
    std::vector<serveruser_t> GetAuthorizedUsers() const;
    std::vector<serveruser_t> GetAdministrators() const;
    int GetAuthorizedUserCount() const;

    // The ID search: candidates after nLastUserID up to kMaxUserID, then once
    // more from 2; isTaken says whether a candidate is in use. Updates
    // nLastUserID; 0 when nothing is free.
    static int FindNewUserID(int& nLastUserID, const std::function<bool(int)>& isTaken);

    // --- Sessions (node lock; 0 or an error number) ---
    int UserLogin(int nUserID, const std::string& strPassword);
    int AdminLogin(int nUserID, const std::string& strUsername, const std::string& strPassword);
    int UserLogout(int nUserID);
    // The user's connection has closed.
    void RemoveUser(int nUserID);
    // After a nickname or status change.
    int UserUpdate(int nUserID);

    // --- Statistics (node lock) ---
    // Time since the last successful start.
    ACE_Time_Value GetUptime() const;
    uint64_t GetVoiceBytesSent() const { return m_nVoiceBytesSent; }
    uint64_t GetVoiceBytesReceived() const { return m_nVoiceBytesReceived; }
    int GetUsersServed() const { return m_nUsersServed; }
    int GetUsersPeak() const { return m_nUsersPeak; }

    // --- Channel membership and text messages (node lock) ---
    int UserJoinChannel(int nUserID, const std::string& strPath, const std::string& strPassword,
                        const std::string& strTopic, const std::string& strOpPassword);
    int UserLeaveChannel(const std::string& strPath, int nUserID);
    // Removes pChannel and then each parent while it is a non-root, empty,
    // childless, non-static channel.
    void RemoveEmptyChannels(const serverchannel_t& pChannel);
    int UserTextMessage(const TextMessage& msg);

    // --- Administration and moderation (node lock) ---
    int KickUser(int nUserID);
    int BanUser(int nUserID);
    int UnbanUser(const std::string& strIpAddress);
    bool IsBanned(const std::string& strIpAddress) const;
    void AddBannedUser(const std::string& strIpAddress, const BannedUser& ban);
    bans_t GetBannedUsers() const;
    int SendBannedUsers(int nUserID);
    int MoveUser(int nUserID, const std::string& strSrcPath, const std::string& strDestPath);
    int MakeOperator(const std::string& strPath, int nUserID);
    int MakeChannel(const std::string& strPath, const std::string& strPassword,
                    const std::string& strTopic, const std::string& strOpPassword, bool bStatic,
                    int64_t nDiskQuota);
    int UpdateChannel(const std::string& strPath, const std::string& strPassword,
                      const std::string& strTopic, const std::string& strOpPassword, bool bStatic,
                      int64_t nDiskQuota);
    int RemoveChannel(const std::string& strPath);
    void UpdateServer(const ServerProperties& properties);
    void UpdateAdmin(const std::string& strUsername, const std::string& strPassword);
    void SaveConfiguration();

    // --- File sharing (node lock unless noted) ---
    // Refused while hosting; the directory must exist.
    bool SetFileSharing(const std::string& strDirectory);
    // Bytes of every channel's files.
    int64_t GetDiskUsage() const;
    // Fills in transferid, localfile and (download) filesize.
    int RegisterTransfer(FileTransfer& transfer);
    // Claims a registration for a connection whose peer is claimAddress:
    // copies the record and opens its file into file.
    int OpenTransfer(int nTransferID, const ACE_INET_Addr& claimAddress, FileTransfer& transfer,
                     ACE_FILE_IO& file);
    // Stores a finished upload in its channel.
    int CompleteUpload(int nTransferID);
    // A download has been queued whole: tells the listener.
    void CompleteDownload(int nTransferID);
    int DeleteFile(int nUserID, const std::string& strPath, const std::string& strFileName);
    // Inside the caller's lock.
    void AddFileToChannel(const FileInfo& file, const serverchannel_t& pChannel);
    void RemoveFileFromChannel(const std::string& strFileName, const serverchannel_t& pChannel);
    // Drops the registration, if still present, and releases its ID.
    void RemoveTransfer(int nTransferID);
    // Sessions transferring now, split by direction; returns the sum.
    int GetFileTransferCounts(int& nUploads, int& nDownloads) const;

    // --- Voice (UDP reactor thread) ---
    // Sends one datagram under the send lock; errors are ignored.
    void SendPacket(const char* pData, int nLength, const ACE_INET_Addr& addr);
    // Sends one datagram to every address under one send lock; a failing
    // address does not stop the others.
    void SendMPacket(const char* pData, int nLength, const std::vector<ACE_INET_Addr>& vecAddrs);

    // --- Listener interfaces ---
    // Timer 1 runs the keep-alive sweep.
    void OnTimer(int nTimerID) override;
    // Registers a session for the accepted connection and welcomes it.
    void OnAccepted(StreamHandler* pStreamHandler) override;
    // One datagram from the UDP reactor thread.
    void ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) override;
    // The node lock: taken once for datagrams that waited together, so a
    // busy relay does not wake the TCP reactor for every datagram.
    ACE_Lock* GetBatchLock() override { return &GetNodeLock(); }

private:
    void CheckKeepAlive();
    void DisconnectAllUsers();
    // A datagram naming nUserID counts only from the IP of that user's TCP
    // connection; otherwise the user is treated as unknown.
    serveruser_t GetPacketUser(int nUserID, const ACE_INET_Addr& addrFrom) const;
    void HandleHello(const char* pData, int nSize, const ACE_INET_Addr& addrFrom);
    void HandleKeepAlive(const char* pData, int nSize, const ACE_INET_Addr& addrFrom);
    void HandleVoice(VoicePacket& packet, int nSize, int nDataBegin, const ACE_INET_Addr& addrFrom);
    void ForwardVoice(const VoicePacket& packet, const serveruser_t& pSpeaker);

    int LeaveChannel(const std::string& strPath, int nUserID, const serverchannel_t& pKeep);
    void RemoveEmptyChannels(const serverchannel_t& pChannel, const serverchannel_t& pKeep);
    int RouteUserMessage(const TextMessage& msg);
    int RouteChannelMessage(const TextMessage& msg);
    int RouteBroadcastMessage(const TextMessage& msg);
    int RouteAdminMessage(const TextMessage& msg);

    void SendUpdateChannelToAll(const serverchannel_t& pChannel);
    void RemoveOperatorEverywhere(int nUserID);
    void RemoveChannelTree(const serverchannel_t& pChannel);
    void RemoveOneChannel(const serverchannel_t& pChannel);
    void SaveIfAutoSave();

    bool m_bHosting = false;
    users_t m_mUsers;
    bans_t m_mBans;
    int m_nLastUserID = 0;
    Acceptor m_acceptor;
    PacketHandler m_packetHandler;
    std::mutex m_sendLock;
    serverchannel_t m_pRootChannel;
    std::string m_strAdminUsername;
    std::string m_strAdminPassword;
    IDGenerator m_transferIDs;
    transfers_t m_mTransfers;
    long m_nKeepAliveTimerID = -1;
    ACE_Reactor* m_pReactor;
    ACE_Time_Value m_tvStartTime;
    uint64_t m_nVoiceBytesSent = 0;
    uint64_t m_nVoiceBytesReceived = 0;
    int m_nUsersPeak = 0;
    int m_nUsersServed = 0;
    std::string m_strFilesRoot;
    int64_t m_nDefaultDiskQuota = 0;
    int64_t m_nMaxDiskUsage = 0;
    ServerNodeListener* m_pListener;
    ServerProperties m_properties;

    // Scratch of the channel forward, reused so that a datagram costs no
    // allocation once they have grown to the largest channel seen: the
    // recipients' addresses (under the node lock) and one message header per
    // recipient (under the send lock).
    std::vector<ACE_INET_Addr> m_vecVoiceAddrs;
    std::vector<mmsghdr> m_vecVoiceMsgs;
};

}  // namespace server
}  // namespace halvoxen
