/*
 * Turns the server node's event callbacks into one LM_INFO log line each through WriteLogLine. It
 * keeps the files list in step with files added to or removed from channels. On a save request it
 * copies the node's properties, static channel tree and bans into the settings and ban list.
 * Handlers given a null user or channel report it through HV_VERIFY and log nothing. The free
 * functions serve start-up and saving: BuildChannelPropMap numbers a channel tree into records,
 * CreateStaticChannels makes node channels from such records, and RestoreFiles puts listed files
 * back into their channels.
 */
#include "service/ServerListener.h"

#include <ace/Guard_T.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <ctime>
#include <deque>
#include <utility>

#include "common/HvAssert.h"
#include "common/LogLine.h"
#include "protocol/CommandLine.h"
#include "settings/StoredText.h"

namespace halvoxen {
namespace server {

namespace {

// --- The pieces every event line is made of ---

// A text as the log quotes it: escaped and in double quotes.
std::string Quoted(const std::string& strText) {
    // The escaping is EscapeString's; the double quotes go around the already escaped text.
    return "\"" + EscapeString(strText) + "\"";
}

std::string Address(const ACE_INET_Addr& addr) {
    // The buffer starts empty, so a failed get_host_addr gives an empty address. INET6_ADDRSTRLEN
    // holds the text form of an IPv6 or an IPv4 address.
    char szAddress[INET6_ADDRSTRLEN] = "";
    addr.get_host_addr(szAddress, sizeof(szAddress));
    return szAddress;
}

std::string Port(const ACE_INET_Addr& addr) {
    return std::to_string(static_cast<unsigned>(addr.get_port_number()));
}

// "#<id> name: "<nickname>"", which names a user in most lines.
std::string Who(const ServerUser& user) {
    return "#" + std::to_string(user.GetUserID()) + " name: " + Quoted(user.GetNickname());
}

std::string PathOf(const ServerChannel& channel) {
    return Quoted(channel.GetChannelPath());
}

void LogEvent(const std::string& strMessage) {
    WriteLogLine(LM_INFO, strMessage);
}

bool HasUser(const serveruser_t& pUser) {
    // The condition text is handed to HV_VERIFY for its report, and its result decides whether the
    // caller logs or returns.
    return HV_VERIFY(pUser != nullptr, "!user.null()");
}

bool HasChannel(const serverchannel_t& pChannel) {
    return HV_VERIFY(pChannel != nullptr, "!channel.null()");
}

// A data file is a plain name inside the files root.
bool IsStoredFile(const std::string& strFilesRoot, const std::string& strInternalName) {
    // A name containing '/', or equal to "." or "..", is refused, so the path built below always
    // names a direct entry of the files root. That entry must also exist and be a regular file, so
    // a directory or a missing file does not count.
    if (strInternalName.empty() || strInternalName == "." || strInternalName == ".." ||
        strInternalName.find('/') != std::string::npos) {
        return false;
    }
    struct stat st {};
    const std::string strPath = strFilesRoot + "/" + strInternalName;
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

ServerListener::ServerListener(HalvoxenSettings& rSettings, BanList& rBanList,
                               FilesList& rFilesList)
    : m_rSettings(rSettings), m_rBanList(rBanList), m_rFilesList(rFilesList) {}

// --- Users ------------------------------------------------------------------

void ServerListener::OnUserConnected(const serveruser_t& pUser, const ACE_INET_Addr& tcpPeer) {
    if (!HasUser(pUser)) {
        return;
    }
    // Logged at connection, before login, so only the ID and the TCP peer appear and no nickname.
    LogEvent("User #" + std::to_string(pUser->GetUserID()) + " TCP address: " + Address(tcpPeer) +
             " TCP port: " + Port(tcpPeer) + " connected.");
}

void ServerListener::OnUserLoggedIn(const serveruser_t& pUser) {
    if (!HasUser(pUser)) {
        return;
    }
    // The UDP endpoint is the one the user object holds when login is reported.
    const ACE_INET_Addr& udpAddress = pUser->GetUdpAddress();
    LogEvent("User " + Who(*pUser) + " UDP address: " + Address(udpAddress) +
             " UDP port: " + Port(udpAddress) + " logged in.");
}

void ServerListener::OnUserLoggedOut(const serveruser_t& pUser) {
    if (!HasUser(pUser)) {
        return;
    }
    LogEvent("User " + Who(*pUser) + " logged out.");
}

void ServerListener::OnUserDisconnected(const serveruser_t& pUser) {
    if (!HasUser(pUser)) {
        return;
    }
    // The channel is named only when the user is still in one at disconnect.
    if (serverchannel_t pChannel = pUser->GetChannel()) {
        LogEvent("User " + Who(*pUser) + " Channel: " + PathOf(*pChannel) + " disconnected.");
    } else {
        LogEvent("User " + Who(*pUser) + " disconnected.");
    }
}

void ServerListener::OnUserDropped(const serveruser_t& pUser) {
    if (!HasUser(pUser)) {
        return;
    }
    // GetInactivity supplies the number of seconds shown.
    LogEvent("User " + Who(*pUser) + " dropped after " + std::to_string(pUser->GetInactivity()) +
             " sec for inactivity.");
}

void ServerListener::OnUserJoinedChannel(const serveruser_t& pUser,
                                         const serverchannel_t& pChannel) {
    if (!HasUser(pUser) || !HasChannel(pChannel)) {
        return;
    }
    LogEvent("User " + Who(*pUser) + " joined channel: " + PathOf(*pChannel) + ".");
}

void ServerListener::OnUserLeftChannel(const serveruser_t& pUser, const serverchannel_t& pChannel) {
    if (!HasUser(pUser) || !HasChannel(pChannel)) {
        return;
    }
    LogEvent("User " + Who(*pUser) + " left channel: " + PathOf(*pChannel) + ".");
}

// --- Text messages ------------------------------------------------------------

void ServerListener::OnUserTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                                       const TextMessage& msg) {
    // The message type must match the callback. A mismatch or a null user is reported and nothing
    // is logged, and the other message handlers follow the same rule.
    if (!HV_VERIFY(msg.msgType == HVUserMsg, "msg.msgType == HVUserMsg") || !HasUser(pFrom) ||
        !HasUser(pTo)) {
        return;
    }
    LogEvent("User message from " + Who(*pFrom) + " to " + Who(*pTo) +
             " content: " + Quoted(msg.content) + ".");
}

void ServerListener::OnChannelTextMessage(const serveruser_t& pFrom,
                                          const serverchannel_t& pChannel, const TextMessage& msg) {
    if (!HV_VERIFY(msg.msgType == HVChannelMsg, "msg.msgType == HVChannelMsg") || !HasUser(pFrom) ||
        !HasChannel(pChannel)) {
        return;
    }
    LogEvent("Channel message from " + Who(*pFrom) + " to channel: " + PathOf(*pChannel) +
             " content: " + Quoted(msg.content) + ".");
}

void ServerListener::OnBroadcastTextMessage(const serveruser_t& pFrom, const TextMessage& msg) {
    if (!HV_VERIFY(msg.msgType == HVBroadcastMsg, "msg.msgType == HVBroadcastMsg") ||
        !HasUser(pFrom)) {
        return;
    }
    // Only the sender's ID appears, without a nickname.
    LogEvent("Broadcast message from #" + std::to_string(pFrom->GetUserID()) +
             " content: " + Quoted(msg.content) + ".");
}

// The name in the line is the receiver's.
void ServerListener::OnAdminTextMessage(const serveruser_t& pFrom, const serveruser_t& pTo,
                                        const TextMessage& msg) {
    if (!HV_VERIFY(msg.msgType == HVAdminMsg, "msg.msgType == HVAdminMsg") || !HasUser(pFrom) ||
        !HasUser(pTo)) {
        return;
    }
    LogEvent("Admin message from #" + std::to_string(pFrom->GetUserID()) + " to " + Who(*pTo) +
             " content: " + Quoted(msg.content) + ".");
}

// --- Files --------------------------------------------------------------------

void ServerListener::OnFileUploaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                    const FileInfo& file) {
    LogFileEvent(pUser, pChannel, file, "uploaded", "to");
}

void ServerListener::OnFileDownloaded(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                      const FileInfo& file) {
    LogFileEvent(pUser, pChannel, file, "downloaded", "from");
}

void ServerListener::OnFileDeleted(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                   const FileInfo& file) {
    LogFileEvent(pUser, pChannel, file, "deleted", "from");
}

// "User #<id> name: "<nick>" <verb> file: "<file>" <to or from> channel: "<path>"."
void ServerListener::LogFileEvent(const serveruser_t& pUser, const serverchannel_t& pChannel,
                                  const FileInfo& file, const char* szVerb,
                                  const char* szDirection) {
    // Shared by upload, download and delete, so all three drop the event alike on a null user or
    // channel.
    if (!HasUser(pUser) || !HasChannel(pChannel)) {
        return;
    }
    LogEvent("User " + Who(*pUser) + " " + szVerb + " file: " + Quoted(file.fileName) + " " +
             szDirection + " channel: " + PathOf(*pChannel) + ".");
}

void ServerListener::OnFileAdded(const serverchannel_t& pChannel, const FileInfo& file) {
    if (!HasChannel(pChannel)) {
        return;
    }
    // The entry keeps the display name, the internal name of the data file and the size. The
    // upload time is the current time in seconds, cut to 32 bits.
    FilesListEntry entry;
    entry.strFileName = file.fileName;
    entry.strInternalName = file.internalName;
    entry.nFileSize = file.fileSize;
    entry.nUploadTime = static_cast<int32_t>(std::time(nullptr));
    // Keyed by the channel's path, which RestoreFiles later uses to find the channel's entries.
    m_rFilesList.AddFile(pChannel->GetChannelPath(), entry);
}

void ServerListener::OnFileRemoved(const serverchannel_t& pChannel, const FileInfo& file) {
    if (!HasChannel(pChannel)) {
        return;
    }
    // Removal matches on the channel path and the display file name, not the internal name.
    m_rFilesList.RemoveFile(pChannel->GetChannelPath(), file.fileName);
}

// --- Saving the configuration -------------------------------------------------

void ServerListener::OnSaveConfiguration(ServerNode& rServerNode) {
    // Settings first, then bans; this one call writes both documents.
    SaveSettings(rServerNode);
    SaveBans(rServerNode);
}

// The order of the writes is fixed; each setter saves the file.
void ServerListener::SaveSettings(ServerNode& rServerNode) {
    const ServerProperties& properties = rServerNode.GetServerProperties();
    m_rSettings.SetServerName(properties.serverName);
    m_rSettings.SetServerPassword(properties.serverPassword);
    m_rSettings.SetMotd(properties.motd);
    m_rSettings.SetRootTopic(rServerNode.GetRootTopic());
    m_rSettings.SetRootOpPassword(rServerNode.GetRootOpPassword());
    m_rSettings.SetRootDiskQuota(rServerNode.GetRootDiskQuota());

    m_rSettings.SetFilesRoot(rServerNode.GetFilesRoot());
    m_rSettings.SetChannelDiskQuota(rServerNode.GetDefaultDiskQuota());
    m_rSettings.SetMaxUsers(properties.maxUsers);

    const std::string strAdminName = rServerNode.GetAdminUsername();
    const std::string strAdminPassword = rServerNode.GetAdminPassword();
    // Admin access is stored as enabled only when both the name and the password are non-empty.
    m_rSettings.SetAdminEnabled(!strAdminName.empty() && !strAdminPassword.empty());
    m_rSettings.SetAdminUsername(strAdminName);
    m_rSettings.SetAdminPassword(strAdminPassword);
    m_rSettings.SetOpMePassword(properties.opMePassword);
    m_rSettings.SetAutoSave(properties.autoSave);

    ChannelPropMap mChannels;
    // Only static channels below the root go into the settings, and the root record is always
    // written.
    BuildChannelPropMap(rServerNode.GetRootChannel(), mChannels, true);
    m_rSettings.SetStaticChannels(mChannels);

    m_rSettings.SetAllowChannelCreation(properties.allowChannelCreation);
    m_rSettings.SetAllowOperators(properties.allowOperators);
}

// The file ends up holding exactly the node's bans, none when there are none.
void ServerListener::SaveBans(ServerNode& rServerNode) {
    m_rBanList.ClearBans();
    for (const auto& entry : rServerNode.GetBannedUsers()) {
        const BannedUser& ban = entry.second;
        BanInfo info;
        // Text fields pass through CutStoredText before storage. The ban time keeps whole seconds,
        // cast to 32 bits.
        info.strAddress = CutStoredText(ban.ipAddress);
        info.nBanTime = static_cast<int32_t>(ban.banTime.sec());
        info.strChannelPath = CutStoredText(ban.channelPath);
        info.nUserID = ban.userID;
        info.strNickname = CutStoredText(ban.nickname);
        m_rBanList.AddBan(info);
    }
    m_rBanList.SaveFile();
}

// --- Start-up and save helpers ------------------------------------------------

void BuildChannelPropMap(const serverchannel_t& pRootChannel, ChannelPropMap& mChannels,
                         bool bStaticOnly) {
    if (!HasChannel(pRootChannel)) {
        return;
    }
    // The walk is breadth-first, and each channel takes the next number, starting with 1 for the
    // root, whose parent is 0. Example: a root with subchannels A and B, and A1 under A, gives
    // root 1, A 2 and B 3 with parent 1, and A1 4 with parent 2.
    int32_t nLastNumber = 0;
    std::deque<std::pair<serverchannel_t, int32_t>> queChannels{{pRootChannel, 0}};
    while (!queChannels.empty()) {
        const auto [pChannel, nParentID] = queChannels.front();
        queChannels.pop_front();
        ChannelProp prop;
        prop.nChannelID = ++nLastNumber;
        prop.nParentID = nParentID;
        prop.strName = CutStoredText(pChannel->GetChannelName());
        prop.strPassword = CutStoredText(pChannel->GetPassword());
        prop.strTopic = CutStoredText(pChannel->GetTopic());
        prop.strOpPassword = CutStoredText(pChannel->GetOpPassword());
        prop.nDiskQuota = pChannel->GetDiskQuota();
        // mChannels is not cleared first; each record is written by ID over whatever the map
        // holds.
        mChannels[prop.nChannelID] = prop;
        for (const serverchannel_t& pSubChannel : pChannel->GetSubChannels()) {
            // A non-static subchannel is never queued, so under bStaticOnly its whole subtree is
            // left out, even its static channels.
            if (!bStaticOnly || pSubChannel->IsStatic()) {
                queChannels.emplace_back(pSubChannel, prop.nChannelID);
            }
        }
    }
}

void CreateStaticChannels(ServerNode& rServerNode, const ChannelPropMap& mChannels) {
    // A root ID of 0 means the map has no root record, and nothing is made.
    const int32_t nRootID = GetRootChannelId(mChannels);
    if (nRootID == 0) {
        return;
    }
    // Each record has one parent, so the walk from the root meets it once.
    std::deque<int32_t> queRecords{nRootID};
    while (!queRecords.empty()) {
        const ChannelProp& prop = mChannels.at(queRecords.front());
        queRecords.pop_front();
        const std::string strPath = GetChannelPropPath(prop.nChannelID, mChannels);
        // The root already exists in the node, so its record only updates it, and every other
        // record is made as a static channel. The breadth-first order makes each parent before its
        // subchannels, whose paths run through it.
        if (prop.nChannelID == nRootID) {
            rServerNode.UpdateChannel(strPath, prop.strPassword, prop.strTopic, prop.strOpPassword,
                                      true, prop.nDiskQuota);
        } else {
            const int nResult = rServerNode.MakeChannel(strPath, prop.strPassword, prop.strTopic,
                                                        prop.strOpPassword, true, prop.nDiskQuota);
            // A failed MakeChannel is reported through HV_VERIFY, but the walk goes on and still
            // queues that record's subchannels.
            HV_VERIFY(nResult == 0, "bCreate");
        }
        for (const auto& entry : GetSubChannelProps(prop.nChannelID, mChannels)) {
            queRecords.push_back(entry.first);
        }
    }
}

void RestoreFiles(ServerNode& rServerNode, FilesList& rFilesList) {
    const std::string strFilesRoot = rServerNode.GetFilesRoot();
    // An empty files root means there are no stored files to restore.
    if (strFilesRoot.empty()) {
        return;
    }
    // The node lock is held for the whole walk, including every AddFileToChannel call.
    ACE_GUARD(ACE_Lock, guard, rServerNode.GetNodeLock());
    std::deque<serverchannel_t> queChannels{rServerNode.GetRootChannel()};
    while (!queChannels.empty()) {
        serverchannel_t pChannel = queChannels.front();
        queChannels.pop_front();
        for (const FilesListEntry& entry : rFilesList.GetFiles(pChannel->GetChannelPath())) {
            // An entry whose internal name is not a plain name, or whose data file is gone, is
            // skipped and stays in the files list.
            if (!IsStoredFile(strFilesRoot, entry.strInternalName)) {
                continue;
            }
            FileInfo file;
            file.fileID = 0;
            file.fileName = entry.strFileName;
            file.internalName = entry.strInternalName;
            file.fileSize = entry.nFileSize;
            rServerNode.AddFileToChannel(file, pChannel);
        }
        // Every channel is visited, static or not, and its entries are looked up by its path.
        for (const serverchannel_t& pSubChannel : pChannel->GetSubChannels()) {
            queChannels.push_back(pSubChannel);
        }
    }
}

}  // namespace server
}  // namespace halvoxen
