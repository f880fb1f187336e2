// The C functions of the library: each turns its arguments into a command
// line or a model query of the one AdminClient the library holds between
// HV_InitHalvoxen and HV_CloseHalvoxen.
#include "client/Halvoxen3.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/AdminClient.h"
#include "client/ClientText.h"
#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"

using halvoxen::AppendProperty;
using halvoxen::FinishEventLine;
using halvoxen::client::AdminClient;
using halvoxen::client::AppendTextProperty;
using halvoxen::client::CopyTextField;
using halvoxen::client::ReadProgramText;
using halvoxen::client::ReadTextField;

namespace {

// Created and destroyed on the program's thread; the other functions run on
// the same thread, so they may use it without a lock.
std::mutex g_lifecycleMutex;
// The one client lives from HV_InitHalvoxen to HV_CloseHalvoxen; the functions below test it and
// answer 0, or do nothing, while it is missing.
std::unique_ptr<AdminClient> g_pClient;

// Null without a client, so every caller tests the result before querying.
const halvoxen::client::AdminModel* Model() {
    return g_pClient ? &g_pClient->Model() : nullptr;
}

// Takes the line by value because FinishEventLine changes it; the answer is 1 only when the client
// accepted the command.
int Send(std::string strLine) {
    if (!g_pClient) {
        return 0;
    }
    FinishEventLine(strLine);
    return g_pClient->SendCommand(strLine) ? 1 : 0;
}

// Commands naming a channel or file the library does not know are refused
// here, with the number the server would give.
int Refuse(int nError) {
    // Without a client nothing is posted, but the answer is still 0, the same as a failed send.
    if (g_pClient) {
        g_pClient->RefuseCommand(nError);
    }
    return 0;
}

// Fails for an unknown channel ID and also when no client exists; callers turn that failure into a
// refusal instead of a sent command.
bool ChannelPath(int32_t nChannelID, std::string& strPath) {
    return Model() != nullptr && Model()->GetChannelPath(nChannelID, strPath);
}

// Serves kick and ban, whose lines carry only the user ID.
int UserCommand(const char* szName, int32_t nUserID) {
    std::string strLine = szName;
    AppendProperty(strLine, "userid", static_cast<int>(nUserID));
    return Send(strLine);
}

// Both paths go through AppendTextProperty, so a path from the program cannot carry a bare line
// feed into the line.
int MoveUser(int32_t nUserID, const std::string& strFrom, const std::string& strTo) {
    std::string strLine = "moveuser";
    AppendTextProperty(strLine, "srcchannel", strFrom);
    AppendTextProperty(strLine, "destchannel", strTo);
    AppendProperty(strLine, "userid", static_cast<int>(nUserID));
    return Send(strLine);
}

}  // namespace

extern "C" {

// --- Start and end -----------------------------------------------------------------

int HV_InitHalvoxen(int, int) {
    // A repeated call keeps the existing client, and its model, and still answers 1.
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    if (!g_pClient) {
        g_pClient.reset(new AdminClient);
    }
    return 1;
}

int HV_Admin_Init(const HV_MessageSink* pWindow) {
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    // Messages reach the program only through pfnPost, so a sink without one is refused before
    // Start.
    if (!g_pClient || pWindow == nullptr || pWindow->pfnPost == nullptr) {
        return 0;
    }
    return g_pClient->Start(*pWindow) ? 1 : 0;
}

void HV_CloseHalvoxen(void) {
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    // Afterwards every function finds no client and answers 0 until HV_InitHalvoxen runs again.
    g_pClient.reset();
}

// --- Connection --------------------------------------------------------------------

int HV_Admin_Connect(const char* szHost, int nTcpPort) {
    // ReadProgramText turns a null host into an empty string, so no null pointer reaches Connect.
    return g_pClient && g_pClient->Connect(ReadProgramText(szHost), nTcpPort) ? 1 : 0;
}

int HV_Admin_IsConnected(void) {
    return g_pClient && g_pClient->IsConnected() ? 1 : 0;
}

int HV_Admin_IsConnecting(void) {
    return g_pClient && g_pClient->IsConnecting() ? 1 : 0;
}

void HV_Admin_Disconnect(void) {
    if (g_pClient) {
        g_pClient->Disconnect();
    }
}

int HV_Admin_DoLogin(const char* szUsername, const char* szPassword) {
    return g_pClient && g_pClient->Login(ReadProgramText(szUsername), ReadProgramText(szPassword))
               ? 1
               : 0;
}

// --- Queries -------------------------------------------------------------------------

int HV_Admin_GetServerProperties(ServerPropertiesRecord* pRecord) {
    // The record pointer and the client are checked before the model is asked, so a null record
    // never reaches a model query.
    return pRecord != nullptr && Model() && Model()->GetServerProperties(*pRecord) ? 1 : 0;
}

int HV_Admin_GetUser(int32_t nUserID, UserRecord* pRecord) {
    return pRecord != nullptr && Model() && Model()->GetUser(nUserID, *pRecord) ? 1 : 0;
}

int HV_GetUser(int32_t nUserID, UserRecord* pRecord) {
    return pRecord != nullptr && Model() && Model()->GetAnyUser(nUserID, *pRecord) ? 1 : 0;
}

// The user ID is not read.
int HV_IsUserTalking(int32_t) {
    return 0;
}

int HV_Admin_GetChannel(int32_t nChannelID, ChannelRecord* pRecord) {
    return pRecord != nullptr && Model() && Model()->GetChannel(nChannelID, *pRecord) ? 1 : 0;
}

int HV_Admin_GetChannelPath(int32_t nChannelID, char* szPath) {
    std::string strPath;
    // The path is copied only after the lookup succeeded; on failure szPath is left untouched.
    if (szPath == nullptr || !ChannelPath(nChannelID, strPath)) {
        return 0;
    }
    CopyTextField(szPath, strPath);
    return 1;
}

int HV_Admin_IsChannelOperator(int32_t nUserID, int32_t nChannelID) {
    return Model() && Model()->IsChannelOperator(nUserID, nChannelID) ? 1 : 0;
}

int HV_Admin_GetChannelFilesCount(int32_t nChannelID, int32_t* pnCount) {
    int nCount = 0;
    // The count goes to a local first, so *pnCount changes only when the model answers yes.
    if (pnCount == nullptr || !Model() || !Model()->GetChannelFilesCount(nChannelID, nCount)) {
        return 0;
    }
    *pnCount = nCount;
    return 1;
}

int HV_Admin_GetChannelFileID(int32_t nChannelID, int32_t nIndex, int32_t* pnFileID) {
    int nFileID = 0;
    // As above, *pnFileID is written only on success; the range check of nIndex is left to the
    // model.
    if (pnFileID == nullptr || !Model() ||
        !Model()->GetChannelFileID(nChannelID, nIndex, nFileID)) {
        return 0;
    }
    *pnFileID = nFileID;
    return 1;
}

int HV_Admin_GetChannelFileInfo(int32_t nFileID, FileInfoRecord* pRecord) {
    return pRecord != nullptr && Model() && Model()->GetFileInfo(nFileID, *pRecord) ? 1 : 0;
}

int HV_Admin_GetFileTransferInfo(int32_t nTransferID, FileTransferRecord* pRecord) {
    return pRecord != nullptr && Model() && Model()->GetTransfer(nTransferID, *pRecord) ? 1 : 0;
}

int HV_Admin_GetFileShare(char* szRootDir, int64_t* pnNewChannelQuota, int64_t* pnMaxDiskUsage) {
    std::string strRoot;
    int64_t nQuota = 0;
    int64_t nMaxUsage = 0;
    // Every output is optional: CopyTextField ignores a null szRootDir, and each number is written
    // only when its pointer is given.
    if (!Model() || !Model()->GetFileShare(strRoot, nQuota, nMaxUsage)) {
        return 0;
    }
    CopyTextField(szRootDir, strRoot);
    if (pnNewChannelQuota != nullptr) {
        *pnNewChannelQuota = nQuota;
    }
    if (pnMaxDiskUsage != nullptr) {
        *pnMaxDiskUsage = nMaxUsage;
    }
    return 1;
}

int HV_Admin_GetBannedUsers(BannedUserRecord* pBuffer, int32_t nCount, int32_t* pnTotal) {
    std::vector<BannedUserRecord> vecBans;
    if (!Model() || !Model()->GetBannedUsers(vecBans)) {
        return 0;
    }
    // The total is the full list size even when fewer records are copied.
    if (pnTotal != nullptr) {
        *pnTotal = static_cast<int32_t>(vecBans.size());
    }
    // Copies the smaller of the list size and nCount, with a negative nCount counting as 0. For
    // example, with 5 bans and nCount 3, *pnTotal is 5 and records 0 to 2 are copied. A null
    // buffer copies nothing and still answers 1.
    for (std::size_t i = 0; pBuffer != nullptr && i < vecBans.size() &&
                            i < static_cast<std::size_t>(std::max<int32_t>(nCount, 0));
         ++i) {
        pBuffer[i] = vecBans[i];
    }
    return 1;
}

// The server's table falls back to "Unknown error" for numbers without a
// text; those are the numbers this function does not know.
int HV_GetErrorMessage(int32_t nError, char* szText) {
    std::string strText = halvoxen::GetErrorMessage(nError);
    // The text given for HV3_SUCCESS serves as the fallback marker: any number with the same text
    // counts as unknown, so its field gets an empty string and the answer is 0.
    const bool bKnown = strText != halvoxen::GetErrorMessage(halvoxen::HV3_SUCCESS);
    CopyTextField(szText, bKnown ? strText : std::string());
    return bKnown ? 1 : 0;
}

// --- Commands ------------------------------------------------------------------------

int HV_Admin_DoKick(int32_t nUserID, int32_t) {
    // The channel ID argument is not read.
    return UserCommand("kick", nUserID);
}

int HV_Admin_DoBan(int32_t nUserID, int32_t) {
    return UserCommand("ban", nUserID);
}

int HV_Admin_DoMakeOperator(int32_t nUserID, int32_t nChannelID) {
    std::string strPath;
    // An unknown channel posts the incorrect-path error through Refuse and answers 0 without
    // sending anything.
    if (!ChannelPath(nChannelID, strPath)) {
        return Refuse(halvoxen::HV3_ERR_INCORRECT_CHANNEL_PATH);
    }
    std::string strLine = "op";
    AppendProperty(strLine, "userid", static_cast<int>(nUserID));
    AppendTextProperty(strLine, "channel", strPath);
    return Send(strLine);
}

int HV_Admin_DoMoveUser(int32_t nUserID, const char* szFromPath, const char* szToPath) {
    return MoveUser(nUserID, ReadProgramText(szFromPath), ReadProgramText(szToPath));
}

int HV_Admin_DoMoveUserByID(int32_t nUserID, int32_t nFromChannelID, int32_t nToChannelID) {
    std::string strFrom;
    std::string strTo;
    // Both IDs must be known; if the first lookup fails, the second is never made.
    if (!ChannelPath(nFromChannelID, strFrom) || !ChannelPath(nToChannelID, strTo)) {
        return Refuse(halvoxen::HV3_ERR_INCORRECT_CHANNEL_PATH);
    }
    return MoveUser(nUserID, strFrom, strTo);
}

int HV_Admin_DoMakeChannel(const char* szPath, const char* szPassword, const char* szTopic,
                           const char* szOpPassword, int64_t nDiskQuota) {
    std::string strLine = "makechannel";
    // Here the path is the program's own text, sent as given without a check against the model;
    // null texts become empty strings.
    AppendTextProperty(strLine, "channel", ReadProgramText(szPath));
    AppendTextProperty(strLine, "password", ReadProgramText(szPassword));
    AppendTextProperty(strLine, "topic", ReadProgramText(szTopic));
    AppendProperty(strLine, "diskquota", static_cast<std::int64_t>(nDiskQuota));
    AppendTextProperty(strLine, "oppassword", ReadProgramText(szOpPassword));
    return Send(strLine);
}

int HV_Admin_DoUpdateChannel(int32_t nChannelID, const char* szPassword, const char* szTopic,
                             const char* szOpPassword, int32_t bStatic, int64_t nDiskQuota) {
    std::string strPath;
    if (!ChannelPath(nChannelID, strPath)) {
        return Refuse(halvoxen::HV3_ERR_INCORRECT_CHANNEL_PATH);
    }
    std::string strLine = "updatechannel";
    AppendTextProperty(strLine, "channel", strPath);
    AppendTextProperty(strLine, "password", ReadProgramText(szPassword));
    AppendTextProperty(strLine, "topic", ReadProgramText(szTopic));
    // Any non-zero bStatic is sent as true.
    AppendProperty(strLine, "static", bStatic != 0);
    AppendProperty(strLine, "diskquota", static_cast<std::int64_t>(nDiskQuota));
    AppendTextProperty(strLine, "oppassword", ReadProgramText(szOpPassword));
    return Send(strLine);
}

int HV_Admin_DoRemoveChannel(int32_t nChannelID) {
    std::string strPath;
    if (!ChannelPath(nChannelID, strPath)) {
        return Refuse(halvoxen::HV3_ERR_INCORRECT_CHANNEL_PATH);
    }
    std::string strLine = "removechannel";
    AppendTextProperty(strLine, "channel", strPath);
    return Send(strLine);
}

int HV_Admin_DoServerUpdate(const ServerPropertiesRecord* pRecord) {
    if (pRecord == nullptr) {
        return 0;
    }
    std::string strLine = "updateserver";
    // Non-zero record flags are sent as true, zero as false.
    AppendProperty(strLine, "channels", pRecord->bAllowChannelCreation != 0);
    AppendProperty(strLine, "operators", pRecord->bAllowOperators != 0);
    AppendProperty(strLine, "autosave", pRecord->bAutoSave != 0);
    // Record texts go through ReadTextField, so each stops at its 512-byte field even without a
    // NUL.
    AppendTextProperty(strLine, "motd", ReadTextField(pRecord->szMotd));
    AppendTextProperty(strLine, "servername", ReadTextField(pRecord->szServerName));
    AppendTextProperty(strLine, "serverpassword", ReadTextField(pRecord->szServerPassword));
    AppendProperty(strLine, "maxusers", static_cast<int>(pRecord->nMaxUsers));
    AppendTextProperty(strLine, "opmepassword", ReadTextField(pRecord->szOpMePassword));
    return Send(strLine);
}

int HV_Admin_DoUpdateAdmin(const char* szUsername, const char* szPassword) {
    std::string strLine = "updateadmin";
    AppendTextProperty(strLine, "username", ReadProgramText(szUsername));
    AppendTextProperty(strLine, "password", ReadProgramText(szPassword));
    return Send(strLine);
}

int HV_Admin_DoSaveConfig(void) {
    // Commands without properties still go through Send, which finishes the line.
    return Send("saveconfig");
}

int HV_Admin_DoListBans(void) {
    return Send("listbans");
}

int HV_Admin_DoUnBan(const BannedUserRecord* pRecord) {
    if (pRecord == nullptr) {
        return 0;
    }
    std::string strLine = "unban";
    // Only the record's address is read; the other ban fields are not sent.
    AppendTextProperty(strLine, "address", ReadTextField(pRecord->szIPAddress));
    return Send(strLine);
}

int HV_Admin_DoFileShare(int64_t nNewChannelQuota) {
    std::string strLine = "fileshare";
    AppendProperty(strLine, "diskquota", static_cast<std::int64_t>(nNewChannelQuota));
    return Send(strLine);
}

// --- Files ---------------------------------------------------------------------------

int HV_Admin_DoSendFile(int32_t nChannelID, const char* szLocalPath) {
    // SendFile's answer, the new transfer ID or 0, goes straight to the program.
    return g_pClient ? g_pClient->SendFile(nChannelID, ReadProgramText(szLocalPath)) : 0;
}

int HV_Admin_DoRecvFile(int32_t nChannelID, int32_t nFileID, const char* szLocalPath) {
    return g_pClient ? g_pClient->RecvFile(nChannelID, nFileID, ReadProgramText(szLocalPath)) : 0;
}

int HV_Admin_DoDeleteFile(int32_t nChannelID, int32_t nFileID) {
    std::string strPath;
    std::string strName;
    int64_t nSize = 0;
    // A successful ChannelPath also proves that the client and its model exist, so the Model()
    // call below cannot be null.
    if (!ChannelPath(nChannelID, strPath)) {
        return Refuse(halvoxen::HV3_ERR_INCORRECT_CHANNEL_PATH);
    }
    // The file is looked up by channel and file ID together, and the line then names it by file
    // name. An ID the model does not place in that channel is refused as file not found.
    if (!Model()->GetFile(nChannelID, nFileID, strName, nSize)) {
        return Refuse(halvoxen::HV3_ERR_FILE_NOT_FOUND);
    }
    std::string strLine = "deletefile";
    AppendTextProperty(strLine, "filename", strName);
    AppendTextProperty(strLine, "channel", strPath);
    return Send(strLine);
}

int HV_Admin_CancelFileTranfer(int32_t nTransferID) {
    // The answer is 0 without a client, or when CancelTransfer refuses the ID.
    return g_pClient && g_pClient->CancelTransfer(nTransferID) ? 1 : 0;
}

}  // extern "C"
