// File sharing in the node: the files directory, registering, claiming and
// storing transfers, and the file lists of the channels.
//
// Stored files live flat in the files directory: "tmp_<transfer ID>.dat"
// while an upload is in progress, "data_<millisecond count>.dat" once it is
// stored. The file data itself moves on the TCP reactor thread in the
// session; the node only creates, renames and deletes files.
#include <ace/FILE_Connector.h>
#include <ace/Guard_T.h>
#include <ace/OS_NS_dirent.h>
#include <ace/OS_NS_stdio.h>
#include <ace/OS_NS_sys_stat.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/OS_NS_unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

namespace {

// Registrations a connected user may hold that no connection has claimed;
// registering one more drops the oldest of them.
constexpr size_t kMaxIdleTransfersPerUser = 32;

// Counts tried after the current one before storing a finished upload gives
// up: each try is one rename.
constexpr int kMaxStoredNameTries = 65536;

// Runs of "/" fold into one, and one trailing "/" goes.
std::string NormaliseFilesRoot(const std::string& strDirectory) {
    std::string strRoot;
    for (char ch : strDirectory) {
        if (ch != '/' || strRoot.empty() || strRoot.back() != '/') {
            strRoot += ch;
        }
    }
    if (!strRoot.empty() && strRoot.back() == '/') {
        strRoot.pop_back();
    }
    return strRoot;
}

bool FileExists(const std::string& strPath) {
    ACE_stat info;
    return ACE_OS::stat(strPath.c_str(), &info) == 0;
}

// usage + size <= limit, without overflow for any values.
bool FitsLimit(int64_t nUsage, int64_t nSize, int64_t nLimit) {
    return static_cast<__int128>(nUsage) + nSize <= nLimit;
}

// The current time in milliseconds since 1970, cut to signed 32 bits: it
// wraps, and may be negative.
int32_t MillisecondCount() {
    const ACE_Time_Value tvNow = ACE_OS::gettimeofday();
    const uint32_t nCount =
        static_cast<uint32_t>(tvNow.sec()) * 1000u + static_cast<uint32_t>(tvNow.usec() / 1000);
    return static_cast<int32_t>(nCount);
}

std::string StoredFileName(int32_t nCount) {
    return "data_" + std::to_string(nCount) + ".dat";
}

// Renames strFrom to strTo unless strTo exists: 0, or the errno (EEXIST when
// the name is taken).
int RenameNoReplace(const std::string& strFrom, const std::string& strTo) {
    if (::renameat2(AT_FDCWD, strFrom.c_str(), AT_FDCWD, strTo.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    // The file system cannot refuse to replace. Only this thread stores
    // uploads, so looking first is enough.
    if (FileExists(strTo)) {
        return EEXIST;
    }
    return ACE_OS::rename(strFrom.c_str(), strTo.c_str()) == 0 ? 0 : errno;
}

// Moves a finished upload to "data_<count>.dat" in strRoot, where count is
// the current millisecond count or, when a file of that name exists, the
// next free one: a stored file is never replaced. False when the move fails.
bool StoreUpload(const std::string& strRoot, const std::string& strLocalFile,
                 std::string& strStoredName) {
    uint32_t nCount = static_cast<uint32_t>(MillisecondCount());
    for (int nTry = 0; nTry <= kMaxStoredNameTries; ++nTry, ++nCount) {
        strStoredName = StoredFileName(static_cast<int32_t>(nCount));
        const int nError = RenameNoReplace(strLocalFile, strRoot + "/" + strStoredName);
        if (nError != EEXIST) {
            return nError == 0;
        }
    }
    return false;
}

// Drops the registrations nobody can claim any more (their user has gone)
// and, of nUserID's registrations that no connection has claimed, the
// oldest beyond the limit less one, making room for a new one.
void DropIdleTransfers(ServerNode::transfers_t& mTransfers, const ServerNode::users_t& mUsers,
                       IDGenerator& transferIDs, int nUserID) {
    std::set<int> setClaimed;
    for (const auto& entry : mUsers) {
        setClaimed.insert(entry.second->GetTransferID());
    }
    size_t nIdleOfUser = 0;
    for (const auto& entry : mTransfers) {
        if (entry.second.userid == nUserID && setClaimed.count(entry.first) == 0) {
            ++nIdleOfUser;
        }
    }
    for (auto ite = mTransfers.begin(); ite != mTransfers.end();) {
        const FileTransfer& transfer = ite->second;
        const bool bIdle = setClaimed.count(ite->first) == 0;
        bool bDrop = bIdle && mUsers.count(transfer.userid) == 0;
        if (bIdle && transfer.userid == nUserID && nIdleOfUser >= kMaxIdleTransfersPerUser) {
            --nIdleOfUser;
            bDrop = true;
        }
        if (bDrop) {
            transferIDs.ReleaseID(ite->first);
            ite = mTransfers.erase(ite);
        } else {
            ++ite;
        }
    }
}

}  // namespace

bool ServerNode::SetFileSharing(const std::string& strDirectory) {
    if (IsHosting()) {
        return false;
    }
    const std::string strRoot = NormaliseFilesRoot(strDirectory);
    ACE_DIR* pDir = ACE_OS::opendir(strRoot.c_str());
    if (pDir == nullptr) {
        return false;
    }
    ACE_OS::closedir(pDir);
    m_strFilesRoot = strRoot;
    return true;
}

// The 209 checks come before the name checks; the administrator may exceed
// a channel's quota but not the server's limit.
int ServerNode::RegisterTransfer(FileTransfer& transfer) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_FILESHARING_DISABLED);
    if (m_strFilesRoot.empty()) {
        return HV3_ERR_FILESHARING_DISABLED;
    }
    serveruser_t pUser = GetUser(transfer.userid);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    serverchannel_t pChannel = GetChannel(transfer.channel);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    if (transfer.inbound) {
        if (!pUser->IsAdmin() &&
            !FitsLimit(pChannel->GetDiskUsage(), transfer.filesize, pChannel->GetDiskQuota())) {
            return HV3_ERR_MAX_DISKUSAGE_EXCEEDED;
        }
        if (!FitsLimit(GetDiskUsage(), transfer.filesize, m_nMaxDiskUsage)) {
            return HV3_ERR_MAX_DISKUSAGE_EXCEEDED;
        }
        transfer.transferid = m_transferIDs.GetNewID();
        transfer.localfile =
            m_strFilesRoot + "/tmp_" + std::to_string(transfer.transferid) + ".dat";
        if (pChannel->FileExists(transfer.filename) || FileExists(transfer.localfile)) {
            m_transferIDs.ReleaseID(transfer.transferid);
            return HV3_ERR_FILE_EXISTS;
        }
    } else {
        FileInfo file;
        if (!pChannel->GetFile(transfer.filename, file)) {
            return HV3_ERR_FILE_NOT_FOUND;
        }
        transfer.localfile = m_strFilesRoot + "/" + file.internalName;
        if (!FileExists(transfer.localfile)) {
            return HV3_ERR_FILE_NOT_FOUND;
        }
        transfer.filesize = file.fileSize;
        transfer.transferid = m_transferIDs.GetNewID();
    }
    DropIdleTransfers(m_mTransfers, m_mUsers, m_transferIDs, transfer.userid);
    m_mTransfers[transfer.transferid] = transfer;
    return HV3_SUCCESS;
}

// A claim from another address than the registering user's connection is
// treated as a claim of an unknown transfer. The file is opened outside the
// node's own hold of the lock.
int ServerNode::OpenTransfer(int nTransferID, const ACE_INET_Addr& claimAddress,
                             FileTransfer& transfer, ACE_FILE_IO& file) {
    {
        ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_TRANSFER);
        if (m_strFilesRoot.empty()) {
            return HV3_ERR_FILESHARING_DISABLED;
        }
        auto ite = m_mTransfers.find(nTransferID);
        if (ite == m_mTransfers.end()) {
            return HV3_ERR_NO_SUCH_TRANSFER;
        }
        serveruser_t pOwner = GetUser(ite->second.userid);
        if (!pOwner || pOwner->GetTcpAddress().get_ip_address() != claimAddress.get_ip_address()) {
            return HV3_ERR_NO_SUCH_TRANSFER;
        }
        transfer = ite->second;
        serverchannel_t pChannel = GetChannel(transfer.channel);
        if (!pChannel) {
            return HV3_ERR_INCORRECT_CHANNEL_PATH;
        }
        if (transfer.inbound &&
            (pChannel->FileExists(transfer.filename) || FileExists(transfer.localfile))) {
            return HV3_ERR_FILE_EXISTS;
        }
    }
    // An upload creates its temporary file and must not find one.
    const int nFlags = transfer.inbound ? O_RDWR | O_CREAT | O_EXCL : O_RDONLY;
    ACE_FILE_Connector connector;
    if (connector.connect(file, ACE_FILE_Addr(transfer.localfile.c_str()), nullptr,
                          ACE_Addr::sap_any, 0, nFlags, ACE_DEFAULT_FILE_PERMS) == -1) {
        return transfer.inbound && errno == EEXIST ? HV3_ERR_FILE_EXISTS : HV3_ERR_OPEN_FILE_FAILED;
    }
    return HV3_SUCCESS;
}

// A failed move leaves the temporary file and the registration in place.
int ServerNode::CompleteUpload(int nTransferID) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_NO_SUCH_TRANSFER);
    auto ite = m_mTransfers.find(nTransferID);
    if (ite == m_mTransfers.end()) {
        return HV3_ERR_NO_SUCH_TRANSFER;
    }
    const FileTransfer transfer = ite->second;
    serverchannel_t pChannel = GetChannel(transfer.channel);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    FileInfo file;
    if (!StoreUpload(m_strFilesRoot, transfer.localfile, file.internalName)) {
        return HV3_ERR_OPEN_FILE_FAILED;
    }
    file.fileID = 0;
    file.fileName = transfer.filename;
    file.fileSize = transfer.filesize;
    AddFileToChannel(file, pChannel);
    m_transferIDs.ReleaseID(nTransferID);
    m_mTransfers.erase(nTransferID);
    serveruser_t pUser = GetUser(transfer.userid);
    if (pUser && m_pListener) {
        m_pListener->OnFileUploaded(pUser, pChannel, file);
    }
    return HV3_SUCCESS;
}

void ServerNode::CompleteDownload(int nTransferID) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    auto ite = m_mTransfers.find(nTransferID);
    if (ite == m_mTransfers.end() || m_pListener == nullptr) {
        return;
    }
    serveruser_t pUser = GetUser(ite->second.userid);
    serverchannel_t pChannel = GetChannel(ite->second.channel);
    FileInfo file;
    if (pUser && pChannel && pChannel->GetFile(ite->second.filename, file)) {
        m_pListener->OnFileDownloaded(pUser, pChannel, file);
    }
}

// No reply on success: the requester sees removefile like every member.
int ServerNode::DeleteFile(int nUserID, const std::string& strPath,
                           const std::string& strFileName) {
    ACE_GUARD_RETURN(ACE_Lock, guard, GetNodeLock(), HV3_ERR_INCORRECT_CHANNEL_PATH);
    serverchannel_t pChannel = GetChannel(strPath);
    if (!pChannel) {
        return HV3_ERR_INCORRECT_CHANNEL_PATH;
    }
    serveruser_t pUser = GetUser(nUserID);
    if (!pUser) {
        return HV3_ERR_NO_SUCH_USER;
    }
    FileInfo file;
    if (!pChannel->GetFile(strFileName, file)) {
        return HV3_ERR_FILE_NOT_FOUND;
    }
    if (!pUser->IsAdmin() && !pChannel->IsOperator(nUserID)) {
        return HV3_ERR_NOT_OPERATOR;
    }
    const std::string strStored = m_strFilesRoot + "/" + file.internalName;
    const bool bStoredBefore = FileExists(strStored);
    RemoveFileFromChannel(strFileName, pChannel);
    if (m_pListener) {
        m_pListener->OnFileDeleted(pUser, pChannel, file);
    }
    // The file has left the list either way; its data could not be deleted.
    if (!bStoredBefore || FileExists(strStored)) {
        return HV3_ERR_OPEN_FILE_FAILED;
    }
    return HV3_SUCCESS;
}

void ServerNode::AddFileToChannel(const FileInfo& file, const serverchannel_t& pChannel) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    pChannel->AddFile(file);
    const std::string strPath = pChannel->GetChannelPath();
    for (const serveruser_t& pUser : pChannel->GetUsers()) {
        pUser->SendAddFile(strPath, file);
    }
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        pAdmin->SendAddFile(strPath, file);
    }
    if (m_pListener) {
        m_pListener->OnFileAdded(pChannel, file);
    }
}

// Every entry of that name leaves the list, and so does each one's data: two
// uploads of one name that finished together would otherwise leave one data
// file behind for good.
void ServerNode::RemoveFileFromChannel(const std::string& strFileName,
                                       const serverchannel_t& pChannel) {
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    FileInfo file;
    if (!pChannel->GetFile(strFileName, file)) {
        return;
    }
    std::vector<std::string> vecStored;
    for (const FileInfo& entry : pChannel->GetFiles()) {
        // Without a files directory there is no stored data to delete.
        if (entry.fileName == strFileName && !m_strFilesRoot.empty()) {
            vecStored.push_back(m_strFilesRoot + "/" + entry.internalName);
        }
    }
    pChannel->RemoveFile(strFileName);
    if (m_pListener) {
        m_pListener->OnFileRemoved(pChannel, file);
    }
    for (const std::string& strStored : vecStored) {
        ACE_OS::unlink(strStored.c_str());
    }
    const std::string strPath = pChannel->GetChannelPath();
    for (const serveruser_t& pUser : pChannel->GetUsers()) {
        pUser->SendRemoveFile(strFileName, strPath);
    }
    for (const serveruser_t& pAdmin : GetAdministrators()) {
        pAdmin->SendRemoveFile(strFileName, strPath);
    }
}

}  // namespace server
}  // namespace halvoxen
