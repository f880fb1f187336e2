// The session's side of file sharing: the file commands, and the data of a
// transfer connection. An upload's bytes are appended to its temporary file
// as they arrive; a download is read in chunks of at most 64 KiB and queued
// while the connection's output queue takes them, and resumes when the queue
// has drained. Everything here runs on the TCP reactor thread under the node
// lock, and each event moves a bounded amount of file data.
#include <ace/OS_NS_sys_stat.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "protocol/StreamHandler.h"
#include "server/ServerNode.h"
#include "server/ServerUser.h"

namespace halvoxen {
namespace server {

namespace {

// The burst of a download whose socket holds about as much as it should:
// small enough that the socket still takes it while the client reads, so the
// drained-queue callback keeps coming without waiting for the transport's
// retry delay. A client that stops reading fills its socket in a few such
// steps, and from then on the retry delay paces the pump.
constexpr int64_t kTrickleSize = 4096;

// The parameters common to both registrations; an empty file name counts
// as missing.
int ReadRegistration(const PropertyMap& properties, FileTransfer& transfer) {
    if (!GetStringProperty(properties, "channel", transfer.channel)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    if (!GetStringProperty(properties, "filename", transfer.filename) ||
        transfer.filename.empty()) {
        return HV3_ERR_MISSING_FILENAME;
    }
    return HV3_SUCCESS;
}

// Registers the transfer and answers fileaccepted, or filerejected with the
// node's refusal.
void Register(ServerUser& rUser, ServerNode& rServerNode, FileTransfer& transfer) {
    transfer.userid = rUser.GetUserID();
    if (int nError = rServerNode.RegisterTransfer(transfer)) {
        rUser.SendFileRejected(nError);
    } else {
        rUser.SendFileAccepted(transfer.transferid);
    }
}

// Claims the transfer the "transferid" parameter names for a connection from
// peerAddress and opens its file into file. A claim in the wrong direction
// (sendfile of a download, recvfile of an upload) is refused like an unknown
// transfer, and a temporary file it created goes again.
int Claim(ServerNode& rServerNode, const PropertyMap& properties, const ACE_INET_Addr& peerAddress,
          bool bInbound, FileTransfer& transfer, ACE_FILE_IO& file) {
    int nTransferID = 0;
    if (!GetIntProperty(properties, "transferid", nTransferID)) {
        return HV3_ERR_MISSING_TRANSFERID;
    }
    if (int nError = rServerNode.OpenTransfer(nTransferID, peerAddress, transfer, file)) {
        return nError;
    }
    if (transfer.inbound != bInbound) {
        if (transfer.inbound) {
            file.remove();
        } else {
            file.close();
        }
        return HV3_ERR_NO_SUCH_TRANSFER;
    }
    return HV3_SUCCESS;
}

// Payload bytes the socket of hSocket can take beside those it holds: half
// its send buffer (the kernel counts its own overhead in the other half)
// less what waits in it. 0 when that cannot be learnt.
int64_t SocketRoom(ACE_HANDLE hSocket) {
    int nBuffer = 0;
    socklen_t nLength = sizeof(nBuffer);
    int nUnsent = 0;
    if (hSocket == ACE_INVALID_HANDLE ||
        ::getsockopt(hSocket, SOL_SOCKET, SO_SNDBUF, &nBuffer, &nLength) != 0 ||
        ::ioctl(hSocket, SIOCOUTQ, &nUnsent) != 0) {
        return 0;
    }
    return nBuffer / 2 - nUnsent;
}

// The last byte of an upload has been written: the client hears so, the
// file is stored and the connection returns to lines.
void FinishUpload(ServerUser& rUser, ServerNode& rServerNode) {
    rUser.SendFileCompleted();
    const int err = rServerNode.CompleteUpload(rUser.GetTransferID());
    HV_VERIFY(err == HV3_SUCCESS, "err == HV3_SUCCESS");
    rUser.CloseTransferFile();
}

}  // namespace

int ServerUser::HandleRegSendFile(const PropertyMap& properties, bool&) {
    FileTransfer transfer;
    if (int nError = ReadRegistration(properties, transfer)) {
        return nError;
    }
    if (!GetInt64Property(properties, "filesize", transfer.filesize) || transfer.filesize < 0) {
        return HV3_ERR_MISSING_FILESIZE;
    }
    transfer.inbound = true;
    Register(*this, m_rServerNode, transfer);
    return HV3_SUCCESS;
}

int ServerUser::HandleRegRecvFile(const PropertyMap& properties, bool&) {
    FileTransfer transfer;
    if (int nError = ReadRegistration(properties, transfer)) {
        return nError;
    }
    transfer.inbound = false;
    Register(*this, m_rServerNode, transfer);
    return HV3_SUCCESS;
}

// From filedeliver on, every byte received is file data. An empty upload
// has nothing to wait for and is stored at once.
int ServerUser::HandleSendFile(const PropertyMap& properties, bool&) {
    CloseTransferFile();
    FileTransfer transfer;
    if (int nError = Claim(m_rServerNode, properties, m_tcpAddress, true, transfer, m_file)) {
        return nError;
    }
    m_nTransferID = transfer.transferid;
    m_nFileSize = transfer.filesize;
    m_bFileTransfer = true;
    m_bInbound = true;
    SendFileDeliver(transfer.filesize, transfer.filename);
    if (m_nFileSize == 0) {
        FinishUpload(*this, m_rServerNode);
    }
    return HV3_SUCCESS;
}

// The data follows the client's filedeliver.
int ServerUser::HandleRecvFile(const PropertyMap& properties, bool&) {
    CloseTransferFile();
    FileTransfer transfer;
    if (int nError = Claim(m_rServerNode, properties, m_tcpAddress, false, transfer, m_file)) {
        return nError;
    }
    m_nTransferID = transfer.transferid;
    m_nFileSize = transfer.filesize;
    if (!m_readBuffer) {
        m_readBuffer.reset(new char[kReadBufferSize]);
    }
    m_bInbound = false;
    SendFileReady(transfer.transferid, transfer.filesize);
    return HV3_SUCCESS;
}

// Only a connection that has claimed a download starts sending.
int ServerUser::HandleFileDeliver(const PropertyMap&, bool&) {
    if (m_file.get_handle() == ACE_INVALID_HANDLE || m_bInbound) {
        return HV3_SUCCESS;
    }
    m_bFileTransfer = true;
    SendDownloadData();
    return HV3_SUCCESS;
}

int ServerUser::HandleFileShare(const PropertyMap& properties, bool&) {
    int64_t nDiskQuota = 0;
    if (!GetInt64Property(properties, "diskquota", nDiskQuota)) {
        return HV3_ERR_MISSING_DISKQUOTA;
    }
    m_rServerNode.SetDefaultDiskQuota(nDiskQuota);
    SendFileShareInfo(m_rServerNode.GetFilesRoot(), m_rServerNode.GetDefaultDiskQuota(),
                      m_rServerNode.GetMaxDiskUsage());
    return HV3_SUCCESS;
}

int ServerUser::HandleDeleteFile(const PropertyMap& properties, bool&) {
    std::string strFileName, strPath;
    if (!GetStringProperty(properties, "filename", strFileName)) {
        return HV3_ERR_MISSING_FILENAME;
    }
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    return m_rServerNode.DeleteFile(GetUserID(), strPath, strFileName);
}

// Bytes beyond the announced size close the connection and store nothing:
// none of them is written, and the temporary file goes. A failed write
// closes the connection too; the unfinished file is deleted on the way out.
void ServerUser::WriteUploadData(const char* pData, int nLength, bool& bKeepOpen) {
    const int64_t nWritten = ACE_OS::filesize(m_file.get_handle());
    if (nWritten < 0 || nLength > m_nFileSize - nWritten) {
        bKeepOpen = false;
        m_file.remove();
        CloseTransferFile();
        return;
    }
    if (m_file.send_n(pData, static_cast<size_t>(nLength)) != nLength) {
        bKeepOpen = false;
        CloseTransferFile();
        return;
    }
    if (nWritten + nLength == m_nFileSize) {
        FinishUpload(*this, m_rServerNode);
    }
}

// Queues chunks until the output queue refuses one (the chunk is read again
// when the drained queue calls back), the burst reaches what the socket can
// take now, or the announced size is all queued. A burst the socket takes
// whole leaves the queue empty after one write pass, so the next burst
// follows at once; a larger one would wait for the transport's retry delay
// whenever the socket fills. A stored file that ends early or cannot be read
// closes the connection, as the client could never finish counting.
void ServerUser::SendDownloadData() {
    if (!HV_VERIFY(m_file.get_handle() != ACE_INVALID_HANDLE,
                   "m_file.get_handle() != ACE_INVALID_HANDLE") ||
        !HV_VERIFY(m_readBuffer != nullptr, "m_readBuffer") ||
        !HV_VERIFY(m_bInbound == false, "m_bInbound == false")) {
        return;
    }
    int64_t nBudget = std::max<int64_t>(SocketRoom(m_hSocket), kTrickleSize);
    for (;;) {
        const ACE_OFF_T nPosition = m_file.tell();
        if (nPosition >= m_nFileSize) {
            break;
        }
        if (nBudget <= 0) {
            return;
        }
        const int64_t nChunk =
            std::min<int64_t>({m_nFileSize - nPosition, kReadBufferSize, nBudget});
        const ssize_t nRead =
            nPosition < 0 ? -1 : m_file.recv(m_readBuffer.get(), static_cast<size_t>(nChunk));
        if (nRead <= 0) {
            CloseTransferFile();
            Disconnect();
            return;
        }
        if (m_hSocket == ACE_INVALID_HANDLE ||
            SendStreamToHandle(m_rServerNode.GetTcpReactor(), m_hSocket, m_readBuffer.get(),
                               static_cast<int>(nRead)) < 0) {
            m_file.seek(nPosition, SEEK_SET);
            return;
        }
        nBudget -= nRead;
    }
    // Whole file queued; the last bytes go out with the queue.
    CloseTransferFile();
    m_rServerNode.CompleteDownload(m_nTransferID);
}

}  // namespace server
}  // namespace halvoxen
