// Administration and moderation: kicks, bans, moves, operators, creating,
// changing and removing channels, server and administrator updates, and
// when the configuration is saved.
#include <ace/OS_NS_sys_time.h>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ChannelPath.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

// The closing connection runs RemoveUser, which logs the user out and takes
// it out of its channel; nothing tells the user why.
int ServerNode::KickUser(int nUserID) {
    // The lock is recursive, so a caller that already holds it (RemoveOneChannel, for each member)
    // re-enters here. If the lock cannot be taken, the call reports HV3_ERR_NO_SUCH_USER.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    pUser->Disconnect();
    return HV3_SUCCESS;
}

// The banned user stays connected; its next login from the address fails.
int ServerNode::BanUser(int nUserID) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    // Bans are keyed by IP address. A second ban from the same address replaces the earlier
    // record, so users sharing one address share one entry.
    BannedUser ban;
    ban.userID = nUserID;
    ban.ipAddress = pUser->GetIpAddress();
    ban.banTime = ACE_OS::gettimeofday();
    // A user in no channel is recorded with an empty channel path.
    ban.channelPath = pUser->GetChannel() ? pUser->GetChannel()->GetChannelPath() : "";
    ban.nickname = pUser->GetNickname();
    m_mBans[ban.ipAddress] = ban;
    return HV3_SUCCESS;
}

int ServerNode::UnbanUser(const std::string& strIpAddress) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_BAN);
    // erase counts the entries removed. 0 means no ban was stored under exactly this string.
    return m_mBans.erase(strIpAddress) != 0 ? HV3_SUCCESS : HV3_ERR_NO_SUCH_BAN;
}

bool ServerNode::IsBanned(const std::string& strIpAddress) const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), false);
    return m_mBans.count(strIpAddress) != 0;
}

void ServerNode::AddBannedUser(const std::string& strIpAddress, const BannedUser& ban) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    m_mBans[strIpAddress] = ban;
}

ServerNode::bans_t ServerNode::GetBannedUsers() const {
    // A failed lock returns an empty map, which looks the same as having no bans.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), bans_t());
    return m_mBans;
}

int ServerNode::SendBannedUsers(int nUserID) {
    // Success is returned even when the lock fails or the user is unknown; in both cases nothing
    // is sent.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_SUCCESS);
    // The sends walk a copy, so any change to m_mBans made while sending cannot disturb the loop.
    const bans_t mBans = m_mBans;
    if (serveruser_t pUser = GetUser(nUserID)) {
        for (const auto& entry : mBans) {
            pUser->SendBannedUser(entry.second);
        }
        // SendDone follows the list even when there are no bans, so the requester always sees
        // where the list ends.
        pUser->SendDone();
    }
    return HV3_SUCCESS;
}

// The mover needs no password: the destination's own is given. The source
// is only checked for existence.
int ServerNode::MoveUser(int nUserID, const std::string& strSrcPath,
                         const std::string& strDestPath) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serverchannel_t pSrcChannel = GetChannel(strSrcPath);
    serverchannel_t pDestChannel = GetChannel(strDestPath);
    // The user is checked before the paths. An unknown user with bad paths therefore gets
    // HV3_ERR_NO_SUCH_USER.
    if (!GetUser(nUserID)) {
        return HV3_ERR_NO_SUCH_USER;
    }
    if (!pSrcChannel || !pDestChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    // The empty topic and operator password go to UserJoinChannel as they stand. Its result,
    // success or error, is the mover's result.
    return UserJoinChannel(nUserID, strDestPath, pDestChannel->GetPassword(), "", "");
}

// The user need not be a member of the channel.
int ServerNode::MakeOperator(const std::string& strPath, int nUserID) {
    // Unlike MoveUser, the path is checked first here, so a bad path wins over an unknown user.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_INCORRECT_CHANNEL_PATH);
    serverchannel_t pChannel = GetChannel(strPath);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    if (!GetUser(nUserID)) {
        return HV3_ERR_NO_SUCH_USER;
    }
    pChannel->AddOperator(nUserID);
    SendUpdateChannelToAll(pChannel);
    return HV3_SUCCESS;
}

int ServerNode::MakeChannel(const std::string& strPath, const std::string& strPassword,
                            const std::string& strTopic, const std::string& strOpPassword,
                            bool bStatic, int64_t nDiskQuota) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_INCORRECT_CHANNEL_PATH);
    // A length of 511 or more is refused, so paths and passwords hold at most 510 bytes. The topic
    // and operator password are not limited here.
    if (strPath.size() >= kMaxChannelTextLength) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    if (strPassword.size() >= kMaxChannelTextLength) {
        return HV3_ERR_INCORRECT_CHANNEL_PASSWORD;
    }
    std::vector<std::string> vecNames = SplitChannelPath(strPath);
    // A path that splits into no names creates nothing, yet returns success.
    if (!vecNames.empty()) {
        // For names {"a","b"}, "b" is the new channel and the path built from {"a"} must already
        // exist as its parent.
        const std::string strName = vecNames.back();
        vecNames.pop_back();
        serverchannel_t pParent = FindChannelByPath(m_pRootChannel, BuildChannelPath(vecNames));
        if (!pParent) {
            return HV3_ERR_INCORRECT_CHANNEL_PATH;
        }
        // A name already taken under the parent leaves the tree unchanged.
        if (pParent->GetSubChannel(strName)) {
            return HV3_ERR_CHANNEL_EXISTS;
        }
        serverchannel_t pChannel = std::make_shared<ServerChannel>(strName);
        // The parent link is set before the channel joins the tree. RemoveOneChannel relies on
        // that link to tell whether a channel is still in the tree.
        pChannel->SetParentChannel(pParent);
        pParent->AddSubChannel(pChannel);
        pChannel->SetPassword(strPassword);
        pChannel->SetTopic(strTopic);
        pChannel->SetStatic(bStatic);
        pChannel->SetDiskQuota(nDiskQuota);
        pChannel->SetOpPassword(strOpPassword);
        // One EventLines object is passed to every recipient's SendAddChannel.
        EventLines lines;
        for (const serveruser_t& pUser : GetAuthorizedUsers()) {
            pUser->SendAddChannel(pChannel, lines);
        }
        if (m_pListener) {
            m_pListener->OnChannelCreated(pChannel);
        }
    }
    // The save follows the requested static flag, so creating a non-static channel never calls
    // OnSaveConfiguration.
    if (bStatic) {
        SaveIfAutoSave();
    }
    return HV3_SUCCESS;
}

// The root keeps its password and static mark, and its updates are not
// reported to the listener.
int ServerNode::UpdateChannel(const std::string& strPath, const std::string& strPassword,
                              const std::string& strTopic, const std::string& strOpPassword,
                              bool bStatic, int64_t nDiskQuota) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_INCORRECT_CHANNEL_PATH);
    serverchannel_t pChannel = GetChannel(strPath);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    // Topic, quota and operator password change for every channel, the root included.
    pChannel->SetTopic(strTopic);
    pChannel->SetDiskQuota(nDiskQuota);
    pChannel->SetOpPassword(strOpPassword);
    if (!pChannel->IsRootChannel()) {
        pChannel->SetPassword(strPassword);
        pChannel->SetStatic(bStatic);
        if (m_pListener) {
            m_pListener->OnChannelUpdated(pChannel);
        }
    }
    SendUpdateChannelToAll(pChannel);
    // The save follows the requested flag, not the channel's previous one. An update with bStatic
    // false never saves, even when it makes a static channel non-static.
    if (bStatic) {
        SaveIfAutoSave();
    }
    return HV3_SUCCESS;
}

int ServerNode::RemoveChannel(const std::string& strPath) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_INCORRECT_CHANNEL_PATH);
    serverchannel_t pChannel = GetChannel(strPath);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    // Only removing a static channel triggers a save.
    const bool bStatic = pChannel->IsStatic();
    RemoveChannelTree(pChannel);
    if (bStatic) {
        SaveIfAutoSave();
    }
    return HV3_SUCCESS;
}

// Post-order: every subchannel before its parent, siblings last first.
void ServerNode::RemoveChannelTree(const serverchannel_t& pChannel) {
    // The list is copied because RemoveOneChannel takes each child out of its parent's list while
    // this loop runs.
    const ServerChannel::channels_t vecSubChannels = pChannel->GetSubChannels();
    for (auto ite = vecSubChannels.rbegin(); ite != vecSubChannels.rend(); ++ite) {
        RemoveChannelTree(*ite);
    }
    RemoveOneChannel(pChannel);
}

// A kicked user leaving its channel may already have removed the emptied
// channel (and emptied parents) through RemoveEmptyChannels; a channel no
// longer in the tree is not removed twice.
void ServerNode::RemoveOneChannel(const serverchannel_t& pChannel) {
    for (const serveruser_t& pUser : pChannel->GetUsers()) {
        KickUser(pUser->GetUserID());
    }
    if (pChannel != m_pRootChannel && !pChannel->GetParentChannel()) {
        return;
    }
    // Each file goes through RemoveFileFromChannel, so its stored data is deleted and its
    // listeners are told before the channel disappears.
    for (const FileInfo& file : pChannel->GetFiles()) {
        RemoveFileFromChannel(file.fileName, pChannel);
    }
    // Every logged-in user hears of the removal before the channel is detached from its parent.
    for (const serveruser_t& pUser : GetAuthorizedUsers()) {
        pUser->SendRemoveChannel(pChannel);
    }
    if (serverchannel_t pParent = pChannel->GetParentChannel()) {
        pParent->RemoveSubChannel(pChannel->GetChannelName());
    }
    if (m_pListener) {
        m_pListener->OnChannelRemoved(pChannel);
    }
    // Clearing the parent link marks the channel as out of the tree. A later RemoveOneChannel on
    // the same channel then returns at the check above.
    pChannel->SetParentChannel(serverchannel_t());
}

// No limit is applied to max users here. Transfer connections hear nothing.
void ServerNode::UpdateServer(const ServerProperties& properties) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    m_properties = properties;
    // Every registered session except transfer connections gets the update, whether it has logged
    // in or not.
    for (const auto& entry : m_mUsers) {
        if (!entry.second->IsFileTransfer()) {
            entry.second->SendServerUpdate(m_properties);
        }
    }
    SaveIfAutoSave();
}

void ServerNode::UpdateAdmin(const std::string& strUsername, const std::string& strPassword) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    // The account changes in memory first; it reaches storage only through the auto-save that
    // follows.
    SetAdminAccount(strUsername, strPassword);
    SaveIfAutoSave();
}

void ServerNode::SaveConfiguration() {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    // An explicit save calls the listener whatever the auto-save setting.
    if (m_pListener) {
        m_pListener->OnSaveConfiguration(*this);
    }
}

void ServerNode::SaveIfAutoSave() {
    // This takes no lock of its own: every caller shown already holds the node lock. Nothing is
    // saved without a listener.
    if (m_properties.autoSave && m_pListener) {
        m_pListener->OnSaveConfiguration(*this);
    }
}

}  // namespace server
}  // namespace halvoxen
