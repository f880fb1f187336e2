// Logging users and the administrator in and out, a closed connection
// leaving the node, and announcing a changed user.
#include <deque>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

// The checks run in order: user, user limit, ban, password. A full server therefore answers
// HV3_ERR_MAX_USERS_EXCEEDED even to a wrong password. The listener runs after the inner block has
// released the lock.
int ServerNode::UserLogin(int nUserID, const std::string& strPassword) {
    serveruser_t pUser;
    {
        ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
        // Administrators are authorized too, so they are subtracted. With 12 authorized users, 2
        // of them administrators, 10 ordinary users remain, and with maxUsers 10 the test 10 + 1 >
        // 10 refuses the login.
        const int nOrdinary =
            GetAuthorizedUserCount() - static_cast<int>(GetAdministrators().size());
        pUser = GetUser(nUserID);
        if (!pUser) {
            return HV3_ERR_NO_SUCH_USER;
        }
        if (nOrdinary + 1 > m_properties.maxUsers) {
            return HV3_ERR_MAX_USERS_EXCEEDED;
        }
        if (IsBanned(pUser->GetIpAddress())) {
            return HV3_ERR_SERVER_BANNED;
        }
        if (strPassword != m_properties.serverPassword) {
            return HV3_ERR_INCORRECT_PASSWORD;
        }
        pUser->SendAccepted();
        pUser->SetAuthorized(true);
        pUser->SendChannels(m_pRootChannel);
        // The peak counts ordinary users, this one included.
        m_nUsersPeak = std::max(m_nUsersPeak, nOrdinary + 1);
        ++m_nUsersServed;
        for (const serveruser_t& pAdmin : GetAdministrators()) {
            pAdmin->SendLoggedIn(pUser);
        }
    }
    if (m_pListener) {
        m_pListener->OnUserLoggedIn(pUser);
    }
    return HV3_SUCCESS;
}

// The administrator counts neither as served nor toward the limits, and the
// listener is not told.
int ServerNode::AdminLogin(int nUserID, const std::string& strUsername,
                           const std::string& strPassword) {
    // No ban or user limit check applies, and the administrator receives the channels, users and
    // files of the whole tree.
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    if (!AuthAdmin(strUsername, strPassword)) {
        return HV3_ERR_INCORRECT_PASSWORD;
    }
    pUser->SetAdmin(true);
    pUser->SetAuthorized(true);
    pUser->SendOk();
    pUser->SendChannels(m_pRootChannel);
    pUser->SendUsers(m_pRootChannel, true);
    pUser->SendFiles(m_pRootChannel, true);
    pUser->SendServerUpdate(m_properties);
    pUser->SendFileShareInfo(m_strFilesRoot, m_nDefaultDiskQuota, m_nMaxDiskUsage);
    return HV3_SUCCESS;
}

// Leaves the user's channel, drops its operator rights in every channel and clears its logged-in
// and administrator flags. It then tells the administrators and the listener.
int ServerNode::UserLogout(int nUserID) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    if (serverchannel_t pChannel = pUser->GetChannel()) {
        // If leaving fails, the logout stops with that error and the user stays logged in.
        if (int nError = UserLeaveChannel(pChannel->GetChannelPath(), nUserID)) {
            return nError;
        }
    }
    RemoveOperatorEverywhere(nUserID);
    // A user who is not logged in gets no message, but the administrators and the listener are
    // still told.
    if (pUser->IsAuthorized()) {
        pUser->SendLoggedOut();
    }
    pUser->SetAuthorized(false);
    pUser->SetAdmin(false);
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        pAdmin->SendLoggedOut(pUser);
    }
    if (m_pListener) {
        m_pListener->OnUserLoggedOut(pUser);
    }
    return HV3_SUCCESS;
}

// Breadth first from the root; each channel that loses the operator is
// announced to every logged-in user.
void ServerNode::RemoveOperatorEverywhere(int nUserID) {
    // Subchannels are queued before the channel is checked, so the walk covers the whole tree
    // below the root.
    std::deque<serverchannel_t> queChannels{m_pRootChannel};
    while (!queChannels.empty()) {
        serverchannel_t pChannel = queChannels.front();
        queChannels.pop_front();
        for (const serverchannel_t& pSubChannel : pChannel->GetSubChannels()) {
            queChannels.push_back(pSubChannel);
        }
        if (pChannel->IsOperator(nUserID)) {
            pChannel->RemoveOperator(nUserID, false);
            SendUpdateChannelToAll(pChannel);
        }
    }
}

void ServerNode::RemoveUser(int nUserID) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    serveruser_t pUser = GetUser(nUserID);
    if (!HV_VERIFY(pUser != nullptr, "!pUser.null()")) {
        return;
    }
    // Administrators and users who are not logged in skip the logout, so here they leave no
    // channel and lose no operator rights. The listener is told of every disconnect, with the lock
    // held.
    if (pUser->IsAuthorized() && !pUser->IsAdmin()) {
        UserLogout(nUserID);
    }
    if (m_pListener) {
        m_pListener->OnUserDisconnected(pUser);
    }
    // A transfer ID of 0 is treated as no registered transfer.
    if (pUser->GetTransferID() != 0) {
        RemoveTransfer(pUser->GetTransferID());
    }
    m_mUsers.erase(nUserID);
    HV_VERIFY(m_mUsers.find(nUserID) == m_mUsers.end(), "m_mUsers.find(nUserID) == m_mUsers.end()");
}

int ServerNode::UserUpdate(int nUserID) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    // A user in no channel is not announced, yet the call returns HV3_SUCCESS.
    if (serverchannel_t pChannel = pUser->GetChannel()) {
        pChannel->UpdateUser(pUser);
        for (const serveruser_t& pAdmin : GetAdministrators()) {
            pAdmin->SendUpdateUser(pUser);
        }
    }
    return HV3_SUCCESS;
}

// Every logged-in user, the administrator included, learns of the change.
void ServerNode::SendUpdateChannelToAll(const serverchannel_t& pChannel) {
    EventLines lines;
    for (const serveruser_t& pUser : GetAuthorizedUsers()) {
        pUser->SendUpdateChannel(pChannel, lines);
    }
}

}  // namespace server
}  // namespace halvoxen
