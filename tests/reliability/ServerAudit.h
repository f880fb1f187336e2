// Consistency checks over a running server's user and channel model, shared
// by the reliability tests and the session and datagram fuzz targets. The
// caller holds the node lock (on the TCP reactor thread, through
// TestServer::RunOnTcpReactor); the functions only read.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "server/ServerNode.h"

namespace halvoxen {
namespace test {

// Every connected session, by walking the ID range (the registry offers no
// list of unauthorized sessions).
inline std::vector<server::serveruser_t> AllSessions(const server::ServerNode& node) {
    std::vector<server::serveruser_t> vecUsers;
    for (int nUserID = 1; nUserID <= server::ServerNode::kMaxUserID; ++nUserID) {
        if (server::serveruser_t pUser = node.GetUser(nUserID)) {
            vecUsers.push_back(pUser);
        }
    }
    return vecUsers;
}

// What is wrong with the model; empty when it is consistent:
// - every member of a channel is a registered, logged-in ordinary user whose
//   own channel is that channel, and no user is a member twice;
// - every user that names a channel is a member of it, and that channel is
//   in the tree;
// - no channel below the root is both user-made and empty (no users, no
//   subchannels);
// - the authorized count matches the sessions that are logged in.
// bAllSessions also checks the sessions that are not logged in, which costs
// a walk over the whole ID range; without it only logged-in users are seen.
inline std::vector<std::string> AuditServer(const server::ServerNode& node,
                                            bool bAllSessions = true) {
    std::vector<std::string> vecProblems;
    std::set<int> setMembers;
    std::set<const server::ServerChannel*> setInTree;
    std::vector<server::serverchannel_t> vecQueue{node.GetRootChannel()};
    for (size_t i = 0; i < vecQueue.size(); ++i) {
        const server::serverchannel_t pChannel = vecQueue[i];
        const std::string strPath = pChannel->GetChannelPath();
        setInTree.insert(pChannel.get());
        for (const server::serverchannel_t& pSub : pChannel->GetSubChannels()) {
            vecQueue.push_back(pSub);
        }
        if (!pChannel->IsRootChannel() && !pChannel->IsStatic() && pChannel->GetUsersCount() == 0 &&
            pChannel->GetSubChannelsCount() == 0) {
            vecProblems.push_back("empty user-made channel left: " + strPath);
        }
        for (const server::serveruser_t& pMember : pChannel->GetUsers()) {
            const int nUserID = pMember->GetUserID();
            const std::string strWho = "user " + std::to_string(nUserID) + " in " + strPath;
            if (!setMembers.insert(nUserID).second) {
                vecProblems.push_back(strWho + " is also in another channel");
            }
            if (node.GetUser(nUserID) != pMember) {
                vecProblems.push_back(strWho + " is not a registered session");
            }
            if (!pMember->IsAuthorized() || pMember->IsAdmin()) {
                vecProblems.push_back(strWho + " is not a logged-in user");
            }
            if (pMember->GetChannel() != pChannel) {
                vecProblems.push_back(strWho + " names another channel");
            }
        }
    }
    int nAuthorized = 0;
    const std::vector<server::serveruser_t> vecSessions =
        bAllSessions ? AllSessions(node) : node.GetAuthorizedUsers();
    for (const server::serveruser_t& pUser : vecSessions) {
        nAuthorized += pUser->IsAuthorized() ? 1 : 0;
        const server::serverchannel_t pChannel = pUser->GetChannel();
        if (!pChannel) {
            continue;
        }
        const std::string strWho = "user " + std::to_string(pUser->GetUserID());
        if (!setInTree.count(pChannel.get())) {
            vecProblems.push_back(strWho + " names a channel outside the tree");
        } else if (!pChannel->UserExists(pUser->GetUserID())) {
            vecProblems.push_back(strWho + " names " + pChannel->GetChannelPath() +
                                  " without being a member");
        }
    }
    if (bAllSessions && nAuthorized != node.GetAuthorizedUserCount()) {
        vecProblems.push_back("authorized count " + std::to_string(node.GetAuthorizedUserCount()) +
                              " but " + std::to_string(nAuthorized) + " sessions logged in");
    }
    return vecProblems;
}

}  // namespace test
}  // namespace halvoxen
