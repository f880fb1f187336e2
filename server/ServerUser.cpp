// The session's life: construction, receiving and cutting lines, queueing
// output, closing.
#include "server/ServerUser.h"

#include <ace/OS_NS_sys_stat.h>

#include "common/HvAssert.h"
#include "protocol/CommandLine.h"
#include "protocol/StreamHandler.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

ServerUser::ServerUser(int nUserID, ServerNode& rServerNode, ACE_HANDLE hSocket,
                       const ACE_INET_Addr& tcpAddress)
    : User(nUserID), m_hSocket(hSocket), m_rServerNode(rServerNode), m_tcpAddress(tcpAddress) {}

ServerUser::~ServerUser() {
    CloseTransferFile();
}

std::string ServerUser::GetIpAddress() const {
    char szAddress[INET_ADDRSTRLEN] = "";
    GetUdpAddress().get_host_addr(szAddress, sizeof(szAddress));
    return szAddress;
}

void ServerUser::OnClosed() {
    m_hSocket = ACE_INVALID_HANDLE;
    m_rServerNode.RemoveUser(GetUserID());
}

// The transport calls with the node lock held, which also guards what the
// UDP thread changes here (the UDP address, the hello flag).
void ServerUser::OnReceive(const char* pData, int nLength, bool& bKeepOpen) {
    if (!HV_VERIFY(nLength > 0, "len>0")) {
        return;
    }
    // A command may drop this session from the node's map; keep it alive
    // until the read is handled.
    serveruser_t pSelf = weak_from_this().lock();
    if (m_bFileTransfer && m_bInbound) {
        WriteUploadData(pData, nLength, bKeepOpen);
        return;
    }
    m_strInput.append(pData, nLength);
    size_t nStart = 0;
    while (bKeepOpen) {
        const size_t nEnd = m_strInput.find('\n', nStart);
        if (nEnd == std::string::npos) {
            break;
        }
        if (nEnd - nStart > kMaxCommandLineLength) {
            bKeepOpen = false;
            break;
        }
        ProcessCommandLine(m_strInput.substr(nStart, nEnd + 1 - nStart), bKeepOpen);
        nStart = nEnd + 1;
    }
    m_strInput.erase(0, nStart);
    if (m_strInput.size() > kMaxCommandLineLength) {
        bKeepOpen = false;
    }
}

void ServerUser::OnSendComplete() {
    if (m_bFileTransfer && !m_bInbound) {
        SendDownloadData();
    }
}

int ServerUser::TransmitCommand(const std::string& strLine) {
    HV_VERIFY(!(m_bFileTransfer && m_bInbound == false),
              "!(m_bFileTransfer && m_bInbound == false)");
    if (m_hSocket == ACE_INVALID_HANDLE || m_bOutputFailed) {
        return -1;
    }
    int nResult = SendStreamToHandle(m_rServerNode.GetTcpReactor(), m_hSocket, strLine.data(),
                                     static_cast<int>(strLine.size()));
    if (nResult < 0) {
        m_bOutputFailed = true;
    }
    return nResult;
}

// Closing takes the node lock (the reactor's token) anyway; holding it here
// also guards the socket handle against a second closer.
void ServerUser::Disconnect() {
    ACE_GUARD(ACE_Lock, guard, m_rServerNode.GetNodeLock());
    if (m_hSocket == ACE_INVALID_HANDLE) {
        return;
    }
    ACE_HANDLE hSocket = m_hSocket;
    m_hSocket = ACE_INVALID_HANDLE;
    CloseStreamOfHandle(m_rServerNode.GetTcpReactor(), hSocket);
}

void ServerUser::CloseTransferFile() {
    if (m_file.get_handle() != ACE_INVALID_HANDLE) {
        const bool bUnfinishedUpload =
            m_bInbound && ACE_OS::filesize(m_file.get_handle()) < m_nFileSize;
        if (bUnfinishedUpload) {
            m_file.remove();
        } else {
            m_file.close();
        }
    }
    m_bFileTransfer = false;
    m_bInbound = false;
    m_nFileSize = 0;
}

}  // namespace server
}  // namespace halvoxen
