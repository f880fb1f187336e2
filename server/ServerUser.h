// The per-connection session: the user's properties, the listener of its TCP
// connection and the protocol front end of the server node. It cuts the
// received bytes into command lines, checks each command against the
// session's state and rights (the dispatch table), reads its parameters,
// calls the node and answers; the node and the channels use its senders to
// queue one event line each on the connection.
//
// Ownership: the node's user map holds the session through a shared pointer
// and drops it when the connection closes (OnClosed -> ServerNode::RemoveUser).
// The session does not hold its StreamHandler: it keeps the socket handle and
// asks the TCP reactor for the handler whenever it sends or closes; the
// handler borrows the session as its listener until OnClosed.
//
// Threads: input, output and close events arrive on the TCP reactor thread;
// the node reaches sessions from the UDP thread and the service thread too.
// All session state is guarded by the node lock, which every caller holds.
// The senders may run on any thread: a line is copied into the connection's
// thread-safe output queue.
#pragma once

#include <ace/FILE_IO.h>
#include <ace/INET_Addr.h>

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/CommandLine.h"
#include "protocol/StreamListener.h"
#include "server/BannedUser.h"
#include "server/FileInfo.h"
#include "server/ServerChannel.h"
#include "server/ServerProperties.h"
#include "server/TextMessage.h"
#include "server/User.h"

namespace halvoxen {
namespace server {

class ServerNode;
class ServerUser;

using ServerChannel = ServerChannelT<ServerUser>;
using serverchannel_t = std::shared_ptr<ServerChannel>;
using serveruser_t = std::shared_ptr<ServerUser>;

// Event lines built once for a fan-out to many sessions, each on first use:
// the administrator's variant and everyone else's (the only one a message
// has). A single-receiver sender uses a fresh one.
struct EventLines {
    std::string strAdmin;
    std::string strUser;
};

class ServerUser : public User,
                   public StreamListener,
                   public std::enable_shared_from_this<ServerUser> {
public:
    // Size of the buffer a download reads its file through.
    static constexpr int kReadBufferSize = 65536;

    // hSocket identifies the accepted connection; tcpAddress is its peer,
    // whose IP is the only source the voice relay accepts datagrams from for
    // this user.
    ServerUser(int nUserID, ServerNode& rServerNode, ACE_HANDLE hSocket,
               const ACE_INET_Addr& tcpAddress);
    // Closes a transfer file still open; an unfinished upload file is deleted.
    ~ServerUser() override;

    ServerUser(const ServerUser&) = delete;
    ServerUser& operator=(const ServerUser&) = delete;

    // --- StreamListener (TCP reactor thread, node lock held by the transport) ---
    void OnConnected() override {}
    // The connection is gone: forgets the socket and leaves the node, which
    // ends this session's life before the call returns.
    void OnClosed() override;
    // Cuts the bytes into lines and runs each; a transfer connection's bytes
    // are file data. Clearing bKeepOpen closes the connection after the call.
    void OnReceive(const char* pData, int nLength, bool& bKeepOpen) override;
    // The output queue drained: a running download queues its next burst.
    void OnSendComplete() override;

    // --- State, maintained by the node ---
    bool IsAuthorized() const { return m_bAuthorized; }
    void SetAuthorized(bool bAuthorized) { m_bAuthorized = bAuthorized; }
    bool IsAdmin() const { return m_bAdmin; }
    void SetAdmin(bool bAdmin) { m_bAdmin = bAdmin; }
    bool IsUdpConnected() const { return m_bUdpConnected; }
    void SetUdpConnected(bool bUdpConnected) { m_bUdpConnected = bUdpConnected; }
    int GetInactivity() const { return m_nInactivity; }
    void SetInactivity(int nSeconds) { m_nInactivity = nSeconds; }
    serverchannel_t GetChannel() const { return m_pChannel; }
    void SetChannel(const serverchannel_t& pChannel) { m_pChannel = pChannel; }
    const ACE_INET_Addr& GetTcpAddress() const { return m_tcpAddress; }
    // The dotted IP of the UDP address: the address bans apply to.
    std::string GetIpAddress() const;
    // The connection carries file data (an upload or a download).
    bool IsFileTransfer() const { return m_bFileTransfer; }
    bool IsInbound() const { return m_bInbound; }
    // The transfer this connection claimed; 0 when none.
    int GetTransferID() const { return m_nTransferID; }
    // True once a line could not be queued; every later line is dropped.
    bool HasOutputFailed() const { return m_bOutputFailed; }

    // --- Output ---
    // Queues one complete line (with its CR LF) without waiting; -1 when the
    // connection is gone or its queue is full (then every later line is
    // dropped too).
    int TransmitCommand(const std::string& strLine);
    void SendError(int nError);
    // Closes the connection; OnClosed follows on the TCP reactor thread.
    void Disconnect();

    // --- Event senders: one line each, fields in protocol order ---
    void SendWelcome(const ServerProperties& properties);
    void SendAccepted();
    // The administrator also receives the passwords and the auto-save flag.
    void SendServerUpdate(const ServerProperties& properties);
    void SendLoggedIn(const serveruser_t& pUser);
    // To this session when it logs out.
    void SendLoggedOut();
    // To the administrator about another user.
    void SendLoggedOut(const serveruser_t& pUser);
    void SendAddUser(const serveruser_t& pUser);
    void SendUpdateUser(const serveruser_t& pUser);
    void SendRemoveUser(const serveruser_t& pUser, const std::string& strChannelPath);
    // The administrator sees password, static and oppassword; others see
    // only whether the channel is protected.
    void SendAddChannel(const serverchannel_t& pChannel);
    void SendUpdateChannel(const serverchannel_t& pChannel);
    // The same, sharing the lines of one fan-out.
    void SendAddChannel(const serverchannel_t& pChannel, EventLines& lines);
    void SendUpdateChannel(const serverchannel_t& pChannel, EventLines& lines);
    void SendRemoveChannel(const serverchannel_t& pChannel);
    void SendJoinedChannel(const serverchannel_t& pChannel);
    void SendLeftChannel(const serverchannel_t& pChannel);
    void SendMessageDeliver(const TextMessage& msg);
    void SendMessageDeliver(const TextMessage& msg, EventLines& lines);
    void SendYouAre();
    void SendPong();
    void SendCurrentChannel();
    void SendBannedUser(const BannedUser& ban);
    void SendFileDeliver(int64_t nFileSize, const std::string& strFileName);
    void SendFileCompleted();
    void SendFileReady(int nTransferID, int64_t nFileSize);
    void SendFileAccepted(int nTransferID);
    void SendFileRejected(int nError);
    void SendAddFile(const std::string& strChannelPath, const FileInfo& file);
    void SendRemoveFile(const std::string& strFileName, const std::string& strChannelPath);
    void SendFileShareInfo(const std::string& strFilesRoot, int64_t nDiskQuota,
                           int64_t nMaxDiskUsage);
    void SendOk();
    void SendDone();

    // --- Tree walks, breadth first from pChannel ---
    // One addchannel per channel.
    void SendChannels(const serverchannel_t& pChannel);
    // One adduser per user of each channel; subchannels only when bRecursive.
    void SendUsers(const serverchannel_t& pChannel, bool bRecursive);
    // One addfile per file of each channel; subchannels only when bRecursive.
    void SendFiles(const serverchannel_t& pChannel, bool bRecursive);

    // --- File transfer connection ---
    // Appends an upload chunk; stores the file once it is complete, and
    // clears bKeepOpen when more bytes arrive than were announced.
    void WriteUploadData(const char* pData, int nLength, bool& bKeepOpen);
    // The download pump: queues the file in 64 KiB chunks until the output
    // queue is full (OnSendComplete resumes it) or the file is all queued.
    void SendDownloadData();
    // Closes the transfer file (deleting an unfinished upload) and leaves
    // file-transfer mode; the transfer ID is kept until the connection closes.
    void CloseTransferFile();

    // One row of the dispatch table (ServerUserCommands.cpp).
    struct CommandRow;

private:
    // The dispatch table, one row per command; the first row whose name
    // matches without regard to case is run.
    static const CommandRow s_aCommands[];
    static const CommandRow* FindCommand(const std::string& strName);
    void ProcessCommandLine(const std::string& strLine, bool& bKeepOpen);
    int RunStateCheck(int nCheck) const;
    // The user and channel event senders reach authorized sessions only.
    bool MayReceiveEvents() const;
    bool MayDescribe(const serveruser_t& pUser) const;

    // --- Command handlers: read the parameters, call the node, reply.
    // They return 0 or the error number the dispatcher sends. ---
    int HandleQuit(const PropertyMap& properties, bool& bKeepOpen);
    int HandleLogin(const PropertyMap& properties, bool& bKeepOpen);
    int HandleLogout(const PropertyMap& properties, bool& bKeepOpen);
    int HandleChangeNick(const PropertyMap& properties, bool& bKeepOpen);
    int HandlePing(const PropertyMap& properties, bool& bKeepOpen);
    int HandleJoin(const PropertyMap& properties, bool& bKeepOpen);
    int HandleLeave(const PropertyMap& properties, bool& bKeepOpen);
    int HandleCurrentChannel(const PropertyMap& properties, bool& bKeepOpen);
    int HandleWhoAmI(const PropertyMap& properties, bool& bKeepOpen);
    int HandleChangeStatus(const PropertyMap& properties, bool& bKeepOpen);
    int HandleMessage(const PropertyMap& properties, bool& bKeepOpen);
    int HandleKick(const PropertyMap& properties, bool& bKeepOpen);
    int HandleAdmin(const PropertyMap& properties, bool& bKeepOpen);
    int HandleMakeChannel(const PropertyMap& properties, bool& bKeepOpen);
    int HandleUpdateChannel(const PropertyMap& properties, bool& bKeepOpen);
    int HandleRemoveChannel(const PropertyMap& properties, bool& bKeepOpen);
    int HandleMoveUser(const PropertyMap& properties, bool& bKeepOpen);
    int HandleUpdateServer(const PropertyMap& properties, bool& bKeepOpen);
    int HandleUpdateAdmin(const PropertyMap& properties, bool& bKeepOpen);
    int HandleSaveConfig(const PropertyMap& properties, bool& bKeepOpen);
    int HandleOp(const PropertyMap& properties, bool& bKeepOpen);
    int HandleBan(const PropertyMap& properties, bool& bKeepOpen);
    int HandleUnban(const PropertyMap& properties, bool& bKeepOpen);
    int HandleListBans(const PropertyMap& properties, bool& bKeepOpen);
    // File sharing (ServerUserFiles.cpp).
    int HandleRegSendFile(const PropertyMap& properties, bool& bKeepOpen);
    int HandleRegRecvFile(const PropertyMap& properties, bool& bKeepOpen);
    int HandleSendFile(const PropertyMap& properties, bool& bKeepOpen);
    int HandleRecvFile(const PropertyMap& properties, bool& bKeepOpen);
    int HandleFileDeliver(const PropertyMap& properties, bool& bKeepOpen);
    int HandleFileShare(const PropertyMap& properties, bool& bKeepOpen);
    int HandleDeleteFile(const PropertyMap& properties, bool& bKeepOpen);

    bool m_bAuthorized = false;
    ACE_HANDLE m_hSocket;  // ACE_INVALID_HANDLE once closed or disconnected
    bool m_bOutputFailed = false;
    ServerNode& m_rServerNode;
    bool m_bUdpConnected = false;
    int m_nInactivity = 0;  // seconds since the last ping, in steps of the sweep
    bool m_bAdmin = false;
    serverchannel_t m_pChannel;
    // Received bytes not yet cut into lines; an unterminated line beyond
    // kMaxCommandLineLength closes the connection.
    std::string m_strInput;
    ACE_INET_Addr m_tcpAddress;

    // The file transfer this connection serves.
    bool m_bFileTransfer = false;  // the connection carries file data
    bool m_bInbound = false;       // true: upload (client to server)
    int m_nTransferID = 0;
    // The open transfer file, opened through ACE_FILE_Connector so that it
    // knows its path: CloseTransferFile removes an unfinished upload by it.
    ACE_FILE_IO m_file;
    int64_t m_nFileSize = 0;
    std::unique_ptr<char[]> m_readBuffer;  // kReadBufferSize bytes, from the first recvfile
};

}  // namespace server
}  // namespace halvoxen
