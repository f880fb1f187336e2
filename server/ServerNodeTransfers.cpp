// The transfer bookkeeping the rest of the node relies on: disk usage over
// the tree, the count of running transfers and dropping a registration.
#include <deque>

#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

int64_t ServerNode::GetDiskUsage() const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), 0);
    int64_t nUsage = 0;
    std::deque<serverchannel_t> queChannels{m_pRootChannel};
    while (!queChannels.empty()) {
        serverchannel_t pChannel = queChannels.front();
        queChannels.pop_front();
        nUsage += pChannel->GetDiskUsage();
        for (const serverchannel_t& pSubChannel : pChannel->GetSubChannels()) {
            queChannels.push_back(pSubChannel);
        }
    }
    return nUsage;
}

int ServerNode::GetFileTransferCounts(int& nUploads, int& nDownloads) const {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), 0);
    nUploads = 0;
    nDownloads = 0;
    for (const auto& entry : m_mUsers) {
        const serveruser_t& pUser = entry.second;
        auto ite = m_mTransfers.find(pUser->GetTransferID());
        if (!pUser->IsFileTransfer() || ite == m_mTransfers.end()) {
            continue;
        }
        (ite->second.inbound ? nUploads : nDownloads) += 1;
    }
    return nUploads + nDownloads;
}

void ServerNode::RemoveTransfer(int nTransferID) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    if (m_mTransfers.erase(nTransferID) != 0) {
        m_transferIDs.ReleaseID(nTransferID);
    }
}

}  // namespace server
}  // namespace halvoxen
