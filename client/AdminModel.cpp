/*
 * Keeps the administrator's picture of the server current from event lines and answers the
 * program's queries about it. ApplyEvent looks the event name up in a table of handlers, runs the
 * matching one under the one mutex, and returns the messages the handlers collected, in order, for
 * the caller to post once the lock is gone. Channel and file IDs are counted here, never by the
 * server. A channel is found by its path, split, rejoined and put in lower case, so two spellings
 * of one path share an ID. Queries copy records out under the same lock; transfers live in their
 * own map and are never touched by events.
 */
#include "client/AdminModel.h"

#include <algorithm>
#include <cctype>

#include "client/ClientText.h"
#include "protocol/ChannelPath.h"

namespace halvoxen {
namespace client {

namespace {

using Lock = std::lock_guard<std::mutex>;

// The empty string when the key is absent, so fields an event leaves out overwrite older values
// with empty ones.
std::string Text(const PropertyMap& properties, const char* szKey) {
    std::string strValue;
    GetStringProperty(properties, szKey, strValue);
    return strValue;
}

// nDefault stays when GetIntProperty does not set the value; StoreUser passes -1 for the audio
// fields this way.
int Int(const PropertyMap& properties, const char* szKey, int nDefault = 0) {
    int nValue = nDefault;
    GetIntProperty(properties, szKey, nValue);
    return nValue;
}

std::int64_t Int64(const PropertyMap& properties, const char* szKey) {
    std::int64_t nValue = 0;
    GetInt64Property(properties, szKey, nValue);
    return nValue;
}

// The path of the first nCount names.
std::string JoinPath(const std::vector<std::string>& vecNames, std::size_t nCount) {
    return BuildChannelPath(std::vector<std::string>(vecNames.begin(), vecNames.begin() + nCount));
}

// The set written as "1,2,3" (the brackets already gone).
std::set<int> ReadIntList(const std::string& strList) {
    std::set<int> setValues;
    std::size_t nStart = 0;
    while (nStart < strList.size()) {
        std::size_t nEnd = strList.find(',', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strList.size();
        }
        const std::string strMember = strList.substr(nStart, nEnd - nStart);
        if (IsValidInteger(strMember)) {
            setValues.insert(std::atoi(strMember.c_str()));
        }
        // Stepping past the comma; after the last member nStart lands at or past the end and the
        // loop stops.
        nStart = nEnd + 1;
    }
    return setValues;
}

}  // namespace

// Events that change the model; every other event leaves it alone.
const AdminModel::EventRow AdminModel::kEvents[] = {
    {"welcome", &AdminModel::OnWelcome},
    {"serverupdate", &AdminModel::OnServerUpdate},
    {"fileshareinfo", &AdminModel::OnFileShareInfo},
    {"addchannel", &AdminModel::OnAddChannel},
    {"updatechannel", &AdminModel::OnUpdateChannel},
    {"removechannel", &AdminModel::OnRemoveChannel},
    {"loggedin", &AdminModel::OnLoggedIn},
    {"loggedout", &AdminModel::OnLoggedOut},
    {"adduser", &AdminModel::OnAddUser},
    {"updateuser", &AdminModel::OnUpdateUser},
    {"removeuser", &AdminModel::OnRemoveUser},
    {"addfile", &AdminModel::OnAddFile},
    {"removefile", &AdminModel::OnRemoveFile},
    {"userbanned", &AdminModel::OnUserBanned},
    {"done", &AdminModel::OnDone},
};

// Transfers are left alone; RemoveAllTransfers is their own clear.
void AdminModel::Clear() {
    Lock lock(m_mutex);
    // Channel and file IDs keep counting, so an ID never names two things.
    m_properties = ServerPropertiesRecord{};
    m_bHaveProperties = false;
    m_nOwnUserID = 0;
    m_strLoginName.clear();
    m_bLoggedIn = false;
    m_strFilesRoot.clear();
    m_nDefaultQuota = 0;
    m_nMaxDiskUsage = 0;
    m_bHaveFileShare = false;
    m_mChannels.clear();
    m_mChannelIDs.clear();
    m_mUsers.clear();
    m_mFiles.clear();
    m_vecBansArriving.clear();
    m_vecBans.clear();
    m_bHaveBans = false;
}

// A linear scan of kEvents with an exact name match, so the caller must pass the name in lower
// case. The lock is taken only for a matching row; an unknown event returns an empty list without
// locking.
std::vector<PostedMessage> AdminModel::ApplyEvent(const std::string& strName,
                                                  const PropertyMap& properties) {
    Posts posts;
    for (const EventRow& row : kEvents) {
        if (strName == row.szName) {
            Lock lock(m_mutex);
            (this->*row.handler)(properties, posts);
            break;
        }
    }
    return posts;
}

void AdminModel::SetLoginName(const std::string& strName) {
    Lock lock(m_mutex);
    m_strLoginName = strName;
}

bool AdminModel::IsLoggedIn() const {
    Lock lock(m_mutex);
    return m_bLoggedIn;
}

// --- Server properties ---------------------------------------------------------

void AdminModel::ReadServerProperties(const PropertyMap& properties) {
    // Each string and flag changes only when the event carries it, so a serverupdate with only
    // "motd" keeps the other properties from the welcome.
    std::string strValue;
    if (GetStringProperty(properties, "servername", strValue)) {
        CopyTextField(m_properties.szServerName, strValue);
    }
    if (GetStringProperty(properties, "motd", strValue)) {
        CopyTextField(m_properties.szMotd, strValue);
    }
    if (GetStringProperty(properties, "serverpassword", strValue)) {
        CopyTextField(m_properties.szServerPassword, strValue);
    }
    if (GetStringProperty(properties, "opmepassword", strValue)) {
        CopyTextField(m_properties.szOpMePassword, strValue);
    }
    bool bValue = false;
    if (GetBoolProperty(properties, "channels", bValue)) {
        m_properties.bAllowChannelCreation = bValue;
    }
    if (GetBoolProperty(properties, "operators", bValue)) {
        m_properties.bAllowOperators = bValue;
    }
    if (GetBoolProperty(properties, "autosave", bValue)) {
        m_properties.bAutoSave = bValue;
    }
    GetIntProperty(properties, "maxusers", m_properties.nMaxUsers);
    // Set even when no field was present, so GetServerProperties answers true after any welcome or
    // serverupdate.
    m_bHaveProperties = true;
}

void AdminModel::OnWelcome(const PropertyMap& properties, Posts&) {
    // 0 when the welcome carries no user ID; GetAnyUser then finds no own session.
    m_nOwnUserID = Int(properties, "userid");
    ReadServerProperties(properties);
}

void AdminModel::OnServerUpdate(const PropertyMap& properties, Posts&) {
    ReadServerProperties(properties);
}

void AdminModel::OnFileShareInfo(const PropertyMap& properties, Posts&) {
    // Absent fields become empty or 0 here, unlike ReadServerProperties, which keeps the old
    // values.
    m_strFilesRoot = Text(properties, "filesroot");
    m_nDefaultQuota = Int64(properties, "diskquota");
    m_nMaxDiskUsage = Int64(properties, "maxdiskusage");
    m_bHaveFileShare = true;
}

// The administrator login ends with "done"; after it, "done" ends a ban list.
void AdminModel::OnDone(const PropertyMap&, Posts& posts) {
    // The first "done" after Clear only marks the login finished and posts nothing; any ban lines
    // before it stay in the arriving list.
    if (!m_bLoggedIn) {
        m_bLoggedIn = true;
        return;
    }
    // Swap and clear drop the previous list. Example: two userbanned events and then "done" leave
    // m_vecBans with those two records and post one message.
    m_vecBans.swap(m_vecBansArriving);
    m_vecBansArriving.clear();
    m_bHaveBans = true;
    posts.push_back({HV_MSG_BANLIST_RECEIVED, 0, 0});
}

void AdminModel::OnUserBanned(const PropertyMap& properties, Posts&) {
    // Collected until the next "done" commits them; GetBannedUsers never sees a half-received
    // list.
    BannedUserRecord record{};
    CopyTextField(record.szIPAddress, Text(properties, "address"));
    CopyTextField(record.szChannelPath, Text(properties, "channel"));
    CopyTextField(record.szNickname, Text(properties, "nickname"));
    CopyTextField(record.szBanTime, Text(properties, "bantime"));
    m_vecBansArriving.push_back(record);
}

// --- Channels --------------------------------------------------------------------

int AdminModel::FindChannelID(const std::string& strPath) const {
    // Splitting and rejoining puts the path into the same form StoreChannel stores, then lower
    // case makes the lookup ignore case; 0 means unknown.
    const std::vector<std::string> vecNames = SplitChannelPath(strPath);
    auto ite = m_mChannelIDs.find(LowerAscii(JoinPath(vecNames, vecNames.size())));
    return ite == m_mChannelIDs.end() ? 0 : ite->second;
}

int AdminModel::StoreChannel(const PropertyMap& properties, bool& bNew) {
    std::string strPath;
    if (!GetStringProperty(properties, "channel", strPath)) {
        return 0;
    }
    const std::vector<std::string> vecNames = SplitChannelPath(strPath);
    // The stored path is the rejoined form, so the key in m_mChannelIDs and channel.strPath always
    // agree.
    strPath = JoinPath(vecNames, vecNames.size());
    int nChannelID = FindChannelID(strPath);
    bNew = nChannelID == 0;
    if (bNew) {
        // IDs only grow, even across Clear, so a removed channel's ID is never handed out again.
        nChannelID = ++m_nLastChannelID;
        m_mChannelIDs[LowerAscii(strPath)] = nChannelID;
    }
    // Every field is rewritten; an update that leaves one out clears it, and the operator set is
    // replaced whole.
    ChannelEntry& channel = m_mChannels[nChannelID];
    channel.strPath = strPath;
    channel.strName = vecNames.empty() ? std::string() : vecNames.back();
    // The parent is looked up by the path without the last name; 0 for the root (no names) or for
    // a parent that is not known yet.
    channel.nParentID =
        vecNames.empty() ? 0 : FindChannelID(JoinPath(vecNames, vecNames.size() - 1));
    channel.strTopic = Text(properties, "topic");
    channel.strPassword = Text(properties, "password");
    channel.strOpPassword = Text(properties, "oppassword");
    bool bValue = false;
    // The administrator's form carries the password itself, a user's only the
    // protected mark.
    channel.bProtected =
        GetBoolProperty(properties, "protected", bValue) ? bValue : !channel.strPassword.empty();
    // A channel is static only when the event says so.
    channel.bStatic = GetBoolProperty(properties, "static", bValue) && bValue;
    channel.nDiskQuota = Int64(properties, "diskquota");
    channel.setOperators = ReadIntList(Text(properties, "operators"));
    return nChannelID;
}

void AdminModel::OnAddChannel(const PropertyMap& properties, Posts& posts) {
    bool bNew = false;
    const int nChannelID = StoreChannel(properties, bNew);
    // A missing path stores nothing and posts nothing. An addchannel for a known path posts an
    // update instead of an add.
    if (nChannelID != 0) {
        posts.push_back({bNew ? HV_MSG_CHANNEL_ADDED : HV_MSG_CHANNEL_UPDATED,
                         static_cast<std::intptr_t>(nChannelID), 0});
    }
}

void AdminModel::OnUpdateChannel(const PropertyMap& properties, Posts& posts) {
    // The same code serves both events, so an update for an unknown path adds the channel and
    // posts an add.
    OnAddChannel(properties, posts);
}

void AdminModel::OnRemoveChannel(const PropertyMap& properties, Posts& posts) {
    const int nChannelID = FindChannelID(Text(properties, "channel"));
    if (nChannelID != 0) {
        RemoveChannelTree(nChannelID, posts);
    }
}

// Subchannels go first, as the server removes them; their files and the
// channel marks of their users go with them.
void AdminModel::RemoveChannelTree(int nChannelID, Posts& posts) {
    // Children are gathered before recursing because each call erases from m_mChannels, which
    // would break an iteration over it.
    std::vector<int> vecChildren;
    for (const auto& entry : m_mChannels) {
        if (entry.second.nParentID == nChannelID) {
            vecChildren.push_back(entry.first);
        }
    }
    for (int nChildID : vecChildren) {
        // Children's removal messages come first. Example: removing A with child B posts B
        // removed, then A removed.
        RemoveChannelTree(nChildID, posts);
    }
    auto ite = m_mChannels.find(nChannelID);
    // Only the file entries go here; the channel's own list goes with the channel erased below.
    for (int nFileID : ite->second.vecFiles) {
        m_mFiles.erase(nFileID);
    }
    for (auto& user : m_mUsers) {
        if (user.second.nChannelID == nChannelID) {
            // Users in the removed channel stay logged in but in no channel, and no user message
            // is posted for them.
            user.second.nChannelID = 0;
        }
    }
    m_mChannelIDs.erase(LowerAscii(ite->second.strPath));
    m_mChannels.erase(ite);
    posts.push_back({HV_MSG_CHANNEL_REMOVED, static_cast<std::intptr_t>(nChannelID), 0});
}

// --- Users -----------------------------------------------------------------------

void AdminModel::StoreUser(int nUserID, const PropertyMap& properties) {
    // Creates the record or overwrites it whole, so fields the event leaves out take their
    // defaults.
    UserRecord& record = m_mUsers[nUserID];
    record.nUserID = nUserID;
    CopyTextField(record.szNickname, Text(properties, "nickname"));
    CopyTextField(record.szIPAddress, Text(properties, "address"));
    record.nUdpPort = Int(properties, "soundport");
    record.nFrequency = Int(properties, "bandmode", -1);
    record.nFrameSize = Int(properties, "framesize", -1);
    record.nEncodedFrameSize = Int(properties, "encodedframesize", -1);
    record.nFramesPerPacket = Int(properties, "fpp", -1);
    record.nStatusMode = Int(properties, "statusmode");
    CopyTextField(record.szStatusMessage, Text(properties, "statusmessage"));
    CopyTextField(record.szVersion, Text(properties, "version"));
    record.nPacketProtocol = Int(properties, "packetprotocol");
    std::string strPath;
    // 0 when the event names no channel or one the model does not know.
    record.nChannelID =
        GetStringProperty(properties, "channel", strPath) ? FindChannelID(strPath) : 0;
}

void AdminModel::OnLoggedIn(const PropertyMap& properties, Posts&) {
    const int nUserID = Int(properties, "userid");
    // Stored without a message; a user with no channel has nothing to show.
    if (nUserID != 0) {
        StoreUser(nUserID, properties);
    }
}

void AdminModel::OnLoggedOut(const PropertyMap& properties, Posts& posts) {
    const int nUserID = Int(properties, "userid");  // none: our own logout
    auto ite = m_mUsers.find(nUserID);
    if (ite == m_mUsers.end()) {
        return;
    }
    // Read before the erase: only a user shown in a channel gets a removal message. Our own logout
    // carries no user ID, so 0 is looked up and nothing is found.
    const bool bInChannel = ite->second.nChannelID != 0;
    m_mUsers.erase(ite);
    if (bInChannel) {
        posts.push_back({HV_MSG_USER_REMOVED, static_cast<std::intptr_t>(nUserID), 0});
    }
}

void AdminModel::OnAddUser(const PropertyMap& properties, Posts& posts) {
    const int nUserID = Int(properties, "userid");
    if (nUserID == 0) {
        return;
    }
    auto ite = m_mUsers.find(nUserID);
    if (ite != m_mUsers.end() && ite->second.nChannelID != 0) {
        // Still shown in another channel: take it away there first.
        posts.push_back({HV_MSG_USER_REMOVED, static_cast<std::intptr_t>(nUserID), 0});
    }
    // The added message follows any removal message in posts, so a move between channels reads as
    // remove, then add.
    StoreUser(nUserID, properties);
    posts.push_back({HV_MSG_USER_ADDED, static_cast<std::intptr_t>(nUserID), 0});
}

void AdminModel::OnUpdateUser(const PropertyMap& properties, Posts& posts) {
    const int nUserID = Int(properties, "userid");
    if (nUserID == 0) {
        return;
    }
    auto ite = m_mUsers.find(nUserID);
    // A user not shown in any channel is treated as an add, so the program gets an add message
    // before any update for it.
    if (ite == m_mUsers.end() || ite->second.nChannelID == 0) {
        OnAddUser(properties, posts);
        return;
    }
    StoreUser(nUserID, properties);
    posts.push_back({HV_MSG_USER_UPDATED, static_cast<std::intptr_t>(nUserID), 0});
}

void AdminModel::OnRemoveUser(const PropertyMap& properties, Posts& posts) {
    const int nUserID = Int(properties, "userid");
    if (nUserID == 0) {
        return;
    }
    auto ite = m_mUsers.find(nUserID);
    if (ite == m_mUsers.end() || ite->second.nChannelID == 0) {
        return;
    }
    // The user stays known (logged in) with no channel; a later adduser shows it again.
    ite->second.nChannelID = 0;
    posts.push_back({HV_MSG_USER_REMOVED, static_cast<std::intptr_t>(nUserID), 0});
}

// --- Files -----------------------------------------------------------------------

void AdminModel::OnAddFile(const PropertyMap& properties, Posts& posts) {
    const int nChannelID = FindChannelID(Text(properties, "channel"));
    auto ite = m_mChannels.find(nChannelID);
    // A file for an unknown channel is dropped without a message.
    if (ite == m_mChannels.end()) {
        return;
    }
    // Each addfile gets a new ID, even for a name the channel already has, so equal names can
    // coexist under different IDs.
    const int nFileID = ++m_nLastFileID;
    m_mFiles[nFileID] =
        FileEntry{nChannelID, Text(properties, "filename"), Int64(properties, "filesize")};
    ite->second.vecFiles.push_back(nFileID);
    posts.push_back({HV_MSG_FILE_ADDED, static_cast<std::intptr_t>(nChannelID),
                     static_cast<std::intptr_t>(nFileID)});
}

// Every file of that name leaves the channel, as on the server.
void AdminModel::OnRemoveFile(const PropertyMap& properties, Posts& posts) {
    const int nChannelID = FindChannelID(Text(properties, "channel"));
    auto ite = m_mChannels.find(nChannelID);
    if (ite == m_mChannels.end()) {
        return;
    }
    const std::string strName = Text(properties, "filename");
    std::vector<int>& vecFiles = ite->second.vecFiles;
    for (auto iteFile = vecFiles.begin(); iteFile != vecFiles.end();) {
        auto iteEntry = m_mFiles.find(*iteFile);
        // Only an entry that exists and has another name is kept; a listed ID with no entry is
        // removed too. Example: files 4 "a", 5 "b", 6 "a"; removing "a" posts 4 and 6 and leaves
        // [5].
        if (iteEntry != m_mFiles.end() && iteEntry->second.strName != strName) {
            ++iteFile;
            continue;
        }
        posts.push_back({HV_MSG_FILE_REMOVED, static_cast<std::intptr_t>(nChannelID),
                         static_cast<std::intptr_t>(*iteFile)});
        m_mFiles.erase(*iteFile);
        // erase returns the next position, so the loop neither skips nor revisits an ID.
        iteFile = vecFiles.erase(iteFile);
    }
}

// --- Transfers -------------------------------------------------------------------

void AdminModel::AddTransfer(const FileTransferRecord& record) {
    Lock lock(m_mutex);
    // Replaces any record with the same transfer ID.
    m_mTransfers[record.nTransferID] = record;
}

void AdminModel::SetTransferServerID(int nTransferID, int nServerTransferID) {
    Lock lock(m_mutex);
    // An unknown ID, such as one already removed or cleared, is ignored without an error.
    auto ite = m_mTransfers.find(nTransferID);
    if (ite != m_mTransfers.end()) {
        ite->second.nServerTransferID = nServerTransferID;
    }
}

void AdminModel::SetTransferProgress(int nTransferID, std::int64_t nFileSize,
                                     std::int64_t nTransferred) {
    Lock lock(m_mutex);
    auto ite = m_mTransfers.find(nTransferID);
    if (ite != m_mTransfers.end()) {
        ite->second.nFileSize = nFileSize;
        ite->second.nTransferred = nTransferred;
    }
}

bool AdminModel::RemoveTransfer(int nTransferID) {
    Lock lock(m_mutex);
    // erase returns the count removed, 0 or 1, so the caller can tell a second removal from the
    // first.
    return m_mTransfers.erase(nTransferID) != 0;
}

void AdminModel::RemoveAllTransfers() {
    Lock lock(m_mutex);
    m_mTransfers.clear();
}

// --- Queries -----------------------------------------------------------------------

bool AdminModel::GetChannelPath(int nChannelID, std::string& strPath) const {
    Lock lock(m_mutex);
    auto ite = m_mChannels.find(nChannelID);
    if (ite == m_mChannels.end()) {
        return false;
    }
    strPath = ite->second.strPath;
    return true;
}

bool AdminModel::GetFile(int nChannelID, int nFileID, std::string& strName,
                         std::int64_t& nSize) const {
    Lock lock(m_mutex);
    auto ite = m_mFiles.find(nFileID);
    // The file must belong to the given channel, so a file ID paired with another channel fails.
    if (ite == m_mFiles.end() || ite->second.nChannelID != nChannelID) {
        return false;
    }
    strName = ite->second.strName;
    nSize = ite->second.nSize;
    return true;
}

bool AdminModel::GetServerProperties(ServerPropertiesRecord& record) const {
    Lock lock(m_mutex);
    // The record is left untouched until properties have arrived.
    if (m_bHaveProperties) {
        record = m_properties;
    }
    return m_bHaveProperties;
}

bool AdminModel::GetUser(int nUserID, UserRecord& record) const {
    Lock lock(m_mutex);
    auto ite = m_mUsers.find(nUserID);
    if (ite == m_mUsers.end()) {
        return false;
    }
    record = ite->second;
    return true;
}

bool AdminModel::GetAnyUser(int nUserID, UserRecord& record) const {
    // GetUser takes and releases the lock itself; the lock below is taken only afterwards because
    // std::mutex cannot be locked twice by one thread.
    if (GetUser(nUserID, record)) {
        return true;
    }
    Lock lock(m_mutex);
    // The own session is matched only after a welcome gave a nonzero ID.
    if (nUserID == 0 || nUserID != m_nOwnUserID) {
        return false;
    }
    // A made-up record for the own session, with the login name and the same -1 audio defaults
    // StoreUser uses.
    record = UserRecord{};
    record.nUserID = m_nOwnUserID;
    CopyTextField(record.szNickname, m_strLoginName);
    record.nFrequency = record.nFrameSize = record.nEncodedFrameSize = -1;
    record.nFramesPerPacket = -1;
    return true;
}

bool AdminModel::GetChannel(int nChannelID, ChannelRecord& record) const {
    Lock lock(m_mutex);
    auto ite = m_mChannels.find(nChannelID);
    if (ite == m_mChannels.end()) {
        return false;
    }
    const ChannelEntry& channel = ite->second;
    record = ChannelRecord{};
    record.nParentID = channel.nParentID;
    record.nChannelID = nChannelID;
    CopyTextField(record.szName, channel.strName);
    CopyTextField(record.szTopic, channel.strTopic);
    CopyTextField(record.szPassword, channel.strPassword);
    CopyTextField(record.szOpPassword, channel.strOpPassword);
    record.bPasswordProtected = channel.bProtected;
    record.bStatic = channel.bStatic;
    record.nDiskQuota = channel.nDiskQuota;
    return true;
}

bool AdminModel::IsChannelOperator(int nUserID, int nChannelID) const {
    Lock lock(m_mutex);
    auto ite = m_mChannels.find(nChannelID);
    return ite != m_mChannels.end() && ite->second.setOperators.count(nUserID) != 0;
}

bool AdminModel::GetChannelFilesCount(int nChannelID, int& nCount) const {
    Lock lock(m_mutex);
    auto ite = m_mChannels.find(nChannelID);
    if (ite == m_mChannels.end()) {
        return false;
    }
    nCount = static_cast<int>(ite->second.vecFiles.size());
    return true;
}

bool AdminModel::GetChannelFileID(int nChannelID, int nIndex, int& nFileID) const {
    Lock lock(m_mutex);
    auto ite = m_mChannels.find(nChannelID);
    if (ite == m_mChannels.end() || nIndex < 0 ||
        static_cast<std::size_t>(nIndex) >= ite->second.vecFiles.size()) {
        return false;
    }
    nFileID = ite->second.vecFiles[nIndex];
    return true;
}

bool AdminModel::GetFileInfo(int nFileID, FileInfoRecord& record) const {
    Lock lock(m_mutex);
    auto ite = m_mFiles.find(nFileID);
    if (ite == m_mFiles.end()) {
        return false;
    }
    record = FileInfoRecord{};
    record.nFileID = nFileID;
    CopyTextField(record.szFileName, ite->second.strName);
    record.nChannelID = ite->second.nChannelID;
    record.nFileSize = ite->second.nSize;
    return true;
}

bool AdminModel::GetTransfer(int nTransferID, FileTransferRecord& record) const {
    Lock lock(m_mutex);
    auto ite = m_mTransfers.find(nTransferID);
    if (ite == m_mTransfers.end()) {
        return false;
    }
    record = ite->second;
    return true;
}

bool AdminModel::GetFileShare(std::string& strRoot, std::int64_t& nQuota,
                              std::int64_t& nMaxUsage) const {
    Lock lock(m_mutex);
    // The outputs are written even when false; before fileshareinfo they hold the empty or zero
    // values from Clear.
    strRoot = m_strFilesRoot;
    nQuota = m_nDefaultQuota;
    nMaxUsage = m_nMaxDiskUsage;
    return m_bHaveFileShare;
}

bool AdminModel::GetBannedUsers(std::vector<BannedUserRecord>& vecBans) const {
    Lock lock(m_mutex);
    vecBans = m_vecBans;
    // The copy is empty and the answer false until the first ban list was completed by "done".
    return m_bHaveBans;
}

}  // namespace client
}  // namespace halvoxen
