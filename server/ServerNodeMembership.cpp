// Users joining and leaving channels, emptied channels disappearing, and the
// routing of text messages.
#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ChannelPath.h"
#include "server/ChatCommands.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

// Looks up or creates the target, checks its password, moves the user out of its old channel and
// into the new one, then announces the join. Nested calls take the node lock again while it is
// held, so the lock must be re-entrant.
int ServerNode::UserJoinChannel(int nUserID, const std::string& strPath,
                                const std::string& strPassword, const std::string& strTopic,
                                const std::string& strOpPassword) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serveruser_t pUser = GetUser(nUserID);
    if (!HV_VERIFY(pUser != nullptr, "!pUser.null()")) {
        return HV3_ERR_NO_SUCH_USER;
    }
    serverchannel_t pChannel = GetChannel(strPath);
    bool bMakeOperator = false;
    // Only a missing channel whose path splits into at least one component is created. Any other
    // missing channel falls through as null and is reported as an incorrect password.
    if (!pChannel && !SplitChannelPath(strPath).empty()) {
        if (!m_properties.allowChannelCreation) {
            return HV3_ERR_CHANNEL_CREATION_DISABLED;
        }
        MakeChannel(strPath, strPassword, strTopic, strOpPassword, false, m_nDefaultDiskQuota);
        pChannel = GetChannel(strPath);
        HV_VERIFY(pChannel != nullptr, "!pChannel.null()");
        // Only the user whose join created the channel becomes its operator, and only when
        // operators are allowed.
        bMakeOperator = m_properties.allowOperators;
    }
    if (!pChannel || strPassword != pChannel->GetPassword()) {
        return HV3_ERR_INCORRECT_CHANNEL_PASSWORD;
    }

    serverchannel_t pOldChannel = pUser->GetChannel();
    // Rejoining the current channel removes and re-adds the user in place. Administrators see the
    // removal, but no left-channel message, no listener call and no removal of emptied channels
    // follows.
    if (pOldChannel && pOldChannel->SameChannel(pChannel)) {
        for (const serveruser_t& pAdmin : GetAdministrators()) {
            pAdmin->SendRemoveUser(pUser, pOldChannel->GetChannelPath());
        }
        pOldChannel->RemoveUser(nUserID);
    } else if (pOldChannel) {
        // The target is kept from removal. A user moving from /a/b to an empty, non-static /a
        // would empty /a/b, and the walk would reach /a next.
        LeaveChannel(pOldChannel->GetChannelPath(), nUserID, pChannel);
    }

    pUser->SendJoinedChannel(pChannel);
    pUser->SetChannel(pChannel);
    pChannel->AddUser(pUser);
    if (bMakeOperator) {
        pChannel->AddOperator(nUserID);
    }
    pUser->SendFiles(pChannel, false);
    pUser->SendDone();
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        pAdmin->SendAddUser(pUser);
    }
    // No kept channel is needed here, because pChannel now holds the user and so the walk cannot
    // remove it.
    if (pOldChannel) {
        RemoveEmptyChannels(pOldChannel);
    }
    SendUpdateChannelToAll(pChannel);
    if (m_pListener) {
        m_pListener->OnUserJoinedChannel(pUser, pChannel);
    }
    return HV3_SUCCESS;
}

// With no kept channel, leaving can remove the channel and its emptied ancestors.
int ServerNode::UserLeaveChannel(const std::string& strPath, int nUserID) {
    return LeaveChannel(strPath, nUserID, serverchannel_t());
}

// pKeep is a channel the emptied-channel walk must not remove: the channel
// a leaving user is about to join.
int ServerNode::LeaveChannel(const std::string& strPath, int nUserID,
                             const serverchannel_t& pKeep) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    serverchannel_t pChannel = GetChannel(strPath);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    serveruser_t pUser = GetUser(nUserID);
    // The user must be a member of the named channel; otherwise the call returns
    // HV3_ERR_NO_SUCH_USER.
    if (!pUser || !pChannel->UserExists(nUserID)) {
        return HV3_ERR_NO_SUCH_USER;
    }
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        pAdmin->SendRemoveUser(pUser, pChannel->GetChannelPath());
    }
    pChannel->RemoveUser(nUserID);
    if (pUser->IsAuthorized()) {
        pUser->SendLeftChannel(pChannel);
    }
    SendUpdateChannelToAll(pChannel);
    if (m_pListener) {
        m_pListener->OnUserLeftChannel(pUser, pChannel);
    }
    // The channel is cleared only after the listener has run, so during OnUserLeftChannel the user
    // still reports this channel.
    pUser->SetChannel(serverchannel_t());
    RemoveEmptyChannels(pChannel, pKeep);
    return HV3_SUCCESS;
}

void ServerNode::RemoveEmptyChannels(const serverchannel_t& pChannel) {
    RemoveEmptyChannels(pChannel, serverchannel_t());
}

// Climbs toward the root, removing each channel that has no users and no subchannels and is
// neither static, the root nor pKeep; the first failing test ends the walk. If /a/b/c empties, c
// goes and /a/b is tested next, and a user or another subchannel in /a/b ends the walk there.
void ServerNode::RemoveEmptyChannels(const serverchannel_t& pChannel,
                                     const serverchannel_t& pKeep) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    serverchannel_t pCurrent = pChannel;
    while (pCurrent && pCurrent != pKeep && !pCurrent->IsRootChannel() &&
           pCurrent->GetUsersCount() == 0 && pCurrent->GetSubChannelsCount() == 0 &&
           !pCurrent->IsStatic()) {
        serverchannel_t pParent = pCurrent->GetParentChannel();
        RemoveChannel(pCurrent->GetChannelPath());
        pCurrent = pParent;
    }
}

int ServerNode::UserTextMessage(const TextMessage& msg) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_USER);
    // An unknown type reaches no one and no listener, yet still returns HV3_SUCCESS.
    switch (msg.msgType) {
        case HVUserMsg:
            return RouteUserMessage(msg);
        case HVChannelMsg:
            return RouteChannelMessage(msg);
        case HVBroadcastMsg:
            return RouteBroadcastMessage(msg);
        case HVAdminMsg:
            return RouteAdminMessage(msg);
        default:
            return HV3_SUCCESS;
    }
}

// Administrators other than sender and receiver get a copy; with "to" 0
// only they receive it.
int ServerNode::RouteUserMessage(const TextMessage& msg) {
    serveruser_t pFrom = GetUser(msg.from);
    if (!pFrom) {
        return HV3_ERR_NO_SUCH_USER;
    }
    EventLines lines;
    // With to 0 no recipient is looked up and the listener is not told, so a message from 5 to 0
    // reaches only the administrators other than 5.
    if (msg.to != 0) {
        serveruser_t pTo = GetUser(msg.to);
        if (!pTo) {
            return HV3_ERR_NO_SUCH_USER;
        }
        pTo->SendMessageDeliver(msg, lines);
        if (m_pListener) {
            m_pListener->OnUserTextMessage(pFrom, pTo, msg);
        }
    }
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        // Skipping the receiver keeps an administrator who is addressed directly from getting two
        // copies.
        if (pAdmin->GetUserID() != msg.from && pAdmin->GetUserID() != msg.to) {
            pAdmin->SendMessageDeliver(msg, lines);
        }
    }
    return HV3_SUCCESS;
}

// A chat command is answered to its sender only and never reaches the
// channel; any other message reaches every member and the administrators.
int ServerNode::RouteChannelMessage(const TextMessage& msg) {
    serveruser_t pFrom = GetUser(msg.from);
    serverchannel_t pChannel = GetChannel(msg.channel);
    // A missing sender is also reported as HV3_ERR_INCORRECT_CHANNEL_PATH.
    if (!pFrom || !pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    if (IsChatCommand(msg.content)) {
        TextMessage reply = msg;
        // The reply keeps every field of the message except its content.
        reply.content = ProcessChatCommand(*this, msg);
        pFrom->SendMessageDeliver(reply);
    } else {
        // Every member in ID order, then the administrators, one line for all.
        EventLines lines;
        for (const serveruser_t& pUser : pChannel->GetUsers()) {
            pUser->SendMessageDeliver(msg, lines);
        }
        for (const serveruser_t& pAdmin : GetAdministrators()) {
            pAdmin->SendMessageDeliver(msg, lines);
        }
    }
    // For a command the listener still gets the original message, not the reply.
    if (m_pListener) {
        m_pListener->OnChannelTextMessage(pFrom, pChannel, msg);
    }
    return HV3_SUCCESS;
}

int ServerNode::RouteBroadcastMessage(const TextMessage& msg) {
    serveruser_t pFrom = GetUser(msg.from);
    if (!pFrom) {
        return HV3_ERR_NO_SUCH_USER;
    }
    EventLines lines;
    // Every logged-in user, the sender and the administrator included, gets one copy.
    for (const serveruser_t& pUser : GetAuthorizedUsers()) {
        pUser->SendMessageDeliver(msg, lines);
    }
    if (m_pListener) {
        m_pListener->OnBroadcastTextMessage(pFrom, msg);
    }
    return HV3_SUCCESS;
}

int ServerNode::RouteAdminMessage(const TextMessage& msg) {
    serveruser_t pFrom = GetUser(msg.from);
    // The receiver is looked up only once the sender exists; if either is missing the call returns
    // HV3_ERR_NO_SUCH_USER.
    serveruser_t pTo = pFrom ? GetUser(msg.to) : serveruser_t();
    if (!pFrom || !pTo) {
        return HV3_ERR_NO_SUCH_USER;
    }
    EventLines lines;
    pTo->SendMessageDeliver(msg, lines);
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        // Only the sender is skipped here, unlike the user route, which also skips the receiver.
        if (pAdmin->GetUserID() != msg.from) {
            pAdmin->SendMessageDeliver(msg, lines);
        }
    }
    if (m_pListener) {
        m_pListener->OnAdminTextMessage(pFrom, pTo, msg);
    }
    return HV3_SUCCESS;
}

}  // namespace server
}  // namespace halvoxen
