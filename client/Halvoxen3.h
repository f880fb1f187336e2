/* halvoxen3: the client library through which the administration program
 * reaches a running server. It speaks the server's TCP command protocol with
 * the administrator account, keeps a model of the server (channels, users,
 * operators, files, server properties, bans, file transfers) built from the
 * server's events, and reports every outcome and change as a message posted
 * to the program's message sink.
 *
 * Threads and ownership
 *   The program calls every function from one thread of its own. The library
 *   owns one network thread (started by HV_Admin_Init, joined by
 *   HV_CloseHalvoxen) that does all socket I/O: the command connection and
 *   one extra connection per file transfer, all non-blocking, so a transfer
 *   never stalls the command connection. Queries read the model under one
 *   lock that the network thread takes while applying an event; the lock is
 *   never held while posting or doing I/O. A second, short-lived thread
 *   resolves host names so that a slow name lookup stalls nothing.
 *   Commands are fire and forget: they are queued for the network thread and
 *   return at once; refusals come back as HV_MSG_COMMAND_ERROR.
 *
 * The message sink ("window")
 *   HV_Admin_Init takes an HV_MessageSink: an opaque target and a function
 *   that the library calls, only from its network thread and in order, to
 *   post (message, wParam, lParam). The function should just queue the
 *   message for the program's own thread; it may call the library's queries
 *   but must not block. The library calls the program in no other way. No
 *   message of a connection is posted once HV_Admin_Disconnect has returned,
 *   and none of a transfer once HV_Admin_CancelFileTranfer has returned.
 *
 * Choices of this library
 *   - HV_InitHalvoxen(a, b): both arguments are reserved; pass 0. Any value
 *     is accepted and ignored.
 *   - Connecting: HV_Admin_Connect resolves the host and connects on the
 *     network thread. HV_MSG_CONNECT_SUCCESS follows the server's welcome;
 *     HV_MSG_CONNECT_FAILED follows a failed lookup or connection, or no
 *     welcome within 15 seconds. The model is emptied when an attempt starts
 *     and keeps its last content after a disconnect or a lost connection.
 *     While connected the library pings every 20 seconds, so the server never
 *     drops the administrator's session for inactivity.
 *   - IDs: channel IDs and file IDs are given by the library, from 1 upwards,
 *     and never reused while the library lives; the root channel's parent ID
 *     is 0. User IDs are the server's. Transfer IDs are the library's own
 *     (from 1 upwards; HV_Admin_DoSendFile and HV_Admin_DoRecvFile return
 *     them), not the server's registration numbers.
 *   - Users: HV_MSG_USER_ADDED is posted when a user appears in a channel,
 *     HV_MSG_USER_REMOVED when it leaves its channel (a move or a rejoin is a
 *     removal followed by an addition), HV_MSG_USER_UPDATED when a user's
 *     properties change. Logged-in users outside any channel are in the
 *     model (channel ID 0) without a message. HV_GetUser answers what
 *     HV_Admin_GetUser answers and, in addition, the library's own session
 *     (the ID of the welcome, the login name as nickname).
 *   - HV_IsUserTalking always answers 0: an administrator's session sends no
 *     UDP hello and so receives no voice.
 *   - HV_GetErrorMessage answers the text of the server's error table. A
 *     number is unknown, and the text empty, where that table has no text of
 *     its own and falls back to "Unknown error" (0 included); every number
 *     of 2000 to 2999 is known ("Missing ... parameter").
 *   - Fields "not read" by the program are filled as follows.
 *       UserRecord 2068..2087: frame size, encoded frame size, frames per
 *         packet, packet protocol, 0. "frequency" is the band mode the
 *         client announced.
 *       FileInfoRecord 0: file ID; 516: channel ID.
 *       FileTransferRecord 0..511: local path; 512: transfer ID; 516:
 *         1 for an upload, 0 for a download; 1048: channel ID; 1052: the
 *         server's transfer number once registered, else 0.
 *   - BannedUserRecord texts, in order: IP address, channel path, nickname,
 *     ban time ("YYYY/MM/DD hh:mm", the server's local time). HV_Admin_DoUnBan
 *     reads the address.
 *   - HV_Admin_GetBannedUsers answers the last list received after
 *     HV_Admin_DoListBans (zero before the first one).
 *   - File transfers: HV_MSG_TRANSFER_STARTED is posted when the server has
 *     handed the transfer to its own connection (the raw bytes are about to
 *     flow), HV_MSG_TRANSFER_COMPLETED when an upload is stored or a download
 *     has all its bytes, HV_MSG_TRANSFER_FAILED with the server's error
 *     number (from a refused registration or claim) or with 400 ("File
 *     transfer failed") when a connection or a local file fails midway. A
 *     finished transfer is forgotten before its message is posted. A
 *     download writes straight into the local file, created or truncated
 *     when the download starts, and removes it when the download fails or is
 *     cancelled. HV_Admin_Disconnect and a new HV_Admin_Connect cancel every
 *     transfer; a lost connection fails the transfers still waiting for the
 *     server's answer to their registration (400) and lets the others run.
 *   - Commands naming a channel ID or file ID the library does not know are
 *     not sent: they answer 0 and post HV_MSG_COMMAND_ERROR with 312
 *     ("Incorrect channel path") or 315 ("File not found") at once. The
 *     channel ID given to HV_Admin_DoKick and HV_Admin_DoBan is not needed
 *     (the administrator may kick and ban anywhere) and not read.
 *   - Texts sent to the server: a line feed without a carriage return before
 *     it is sent as CR LF, so no text can end a command line early; texts
 *     read from the program's 512-byte record fields stop at 512 bytes even
 *     without a terminating NUL. Every text copied into a 512-byte field is
 *     cut to 511 bytes and NUL-terminated.
 */
#ifndef HALVOXEN3_H
#define HALVOXEN3_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HV_TEXT_SIZE 512

/* Messages posted to the sink: (wParam, lParam). */
enum {
    HV_MSG_CONNECT_SUCCESS = 1475,    /* (0, 0) */
    HV_MSG_CONNECT_FAILED = 1476,     /* (0, 0) */
    HV_MSG_CONNECTION_LOST = 1477,    /* (0, 0) */
    HV_MSG_USER_ADDED = 1479,         /* (user ID, 0) */
    HV_MSG_USER_UPDATED = 1480,       /* (user ID, 0) */
    HV_MSG_USER_REMOVED = 1481,       /* (user ID, 0) */
    HV_MSG_CHANNEL_ADDED = 1482,      /* (channel ID, 0) */
    HV_MSG_CHANNEL_UPDATED = 1483,    /* (channel ID, 0) */
    HV_MSG_CHANNEL_REMOVED = 1484,    /* (channel ID, 0) */
    HV_MSG_COMMAND_ERROR = 1490,      /* (error number, 0) */
    HV_MSG_BANLIST_RECEIVED = 1494,   /* (0, 0) */
    HV_MSG_FILE_ADDED = 1497,         /* (channel ID, file ID) */
    HV_MSG_FILE_REMOVED = 1498,       /* (channel ID, file ID) */
    HV_MSG_TRANSFER_STARTED = 1499,   /* (transfer ID, 0) */
    HV_MSG_TRANSFER_COMPLETED = 1500, /* (transfer ID, 0) */
    HV_MSG_TRANSFER_FAILED = 1501     /* (transfer ID, error number) */
};

/* The program's message sink: pfnPost(pTarget, message, wParam, lParam). */
typedef struct HV_MessageSink {
    void* pTarget;
    void (*pfnPost)(void* pTarget, unsigned int nMessage, intptr_t wParam, intptr_t lParam);
} HV_MessageSink;

typedef struct UserRecord {
    int32_t nUserID;
    char szNickname[HV_TEXT_SIZE];
    int32_t nStatusMode;
    char szStatusMessage[HV_TEXT_SIZE];
    int32_t nChannelID; /* 0: in no channel */
    char szIPAddress[HV_TEXT_SIZE];
    int32_t nUdpPort;
    char szVersion[HV_TEXT_SIZE];
    int32_t nFrequency;
    int32_t nFrameSize;
    int32_t nEncodedFrameSize;
    int32_t nFramesPerPacket;
    int32_t nPacketProtocol;
    int32_t nReserved;
} UserRecord;

typedef struct ChannelRecord {
    int32_t nParentID; /* 0 for the root */
    int32_t nChannelID;
    char szName[HV_TEXT_SIZE];
    char szTopic[HV_TEXT_SIZE];
    char szPassword[HV_TEXT_SIZE];
    int32_t bPasswordProtected;
    int32_t bStatic;
    int64_t nDiskQuota;
    char szOpPassword[HV_TEXT_SIZE];
} ChannelRecord;

typedef struct ServerPropertiesRecord {
    char szServerName[HV_TEXT_SIZE];
    char szServerPassword[HV_TEXT_SIZE];
    char szMotd[HV_TEXT_SIZE];
    char szOpMePassword[HV_TEXT_SIZE];
    int32_t bAllowChannelCreation;
    int32_t bAllowOperators;
    int32_t nMaxUsers;
    int32_t bAutoSave;
} ServerPropertiesRecord;

typedef struct FileInfoRecord {
    int32_t nFileID;
    char szFileName[HV_TEXT_SIZE];
    int32_t nChannelID;
    int64_t nFileSize;
} FileInfoRecord;

typedef struct FileTransferRecord {
    char szLocalPath[HV_TEXT_SIZE];
    int32_t nTransferID;
    int32_t bUpload;
    char szFileName[HV_TEXT_SIZE];
    int64_t nFileSize;
    int64_t nTransferred;
    int32_t nChannelID;
    int32_t nServerTransferID;
} FileTransferRecord;

typedef struct BannedUserRecord {
    char szIPAddress[HV_TEXT_SIZE];
    char szChannelPath[HV_TEXT_SIZE];
    char szNickname[HV_TEXT_SIZE];
    char szBanTime[HV_TEXT_SIZE];
} BannedUserRecord;

#ifdef __cplusplus
#define HV_RECORD_CHECK(cond) static_assert(cond, #cond)
#else
#define HV_RECORD_CHECK(cond) _Static_assert(cond, #cond)
#endif

HV_RECORD_CHECK(sizeof(UserRecord) == 2088);
HV_RECORD_CHECK(offsetof(UserRecord, nUserID) == 0);
HV_RECORD_CHECK(offsetof(UserRecord, szNickname) == 4);
HV_RECORD_CHECK(offsetof(UserRecord, nStatusMode) == 516);
HV_RECORD_CHECK(offsetof(UserRecord, szStatusMessage) == 520);
HV_RECORD_CHECK(offsetof(UserRecord, nChannelID) == 1032);
HV_RECORD_CHECK(offsetof(UserRecord, szIPAddress) == 1036);
HV_RECORD_CHECK(offsetof(UserRecord, nUdpPort) == 1548);
HV_RECORD_CHECK(offsetof(UserRecord, szVersion) == 1552);
HV_RECORD_CHECK(offsetof(UserRecord, nFrequency) == 2064);
HV_RECORD_CHECK(offsetof(UserRecord, nFrameSize) == 2068);

HV_RECORD_CHECK(sizeof(ChannelRecord) == 2072);
HV_RECORD_CHECK(offsetof(ChannelRecord, nParentID) == 0);
HV_RECORD_CHECK(offsetof(ChannelRecord, nChannelID) == 4);
HV_RECORD_CHECK(offsetof(ChannelRecord, szName) == 8);
HV_RECORD_CHECK(offsetof(ChannelRecord, szTopic) == 520);
HV_RECORD_CHECK(offsetof(ChannelRecord, szPassword) == 1032);
HV_RECORD_CHECK(offsetof(ChannelRecord, bPasswordProtected) == 1544);
HV_RECORD_CHECK(offsetof(ChannelRecord, bStatic) == 1548);
HV_RECORD_CHECK(offsetof(ChannelRecord, nDiskQuota) == 1552);
HV_RECORD_CHECK(offsetof(ChannelRecord, szOpPassword) == 1560);

HV_RECORD_CHECK(sizeof(ServerPropertiesRecord) == 2064);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, szServerName) == 0);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, szServerPassword) == 512);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, szMotd) == 1024);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, szOpMePassword) == 1536);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, bAllowChannelCreation) == 2048);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, bAllowOperators) == 2052);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, nMaxUsers) == 2056);
HV_RECORD_CHECK(offsetof(ServerPropertiesRecord, bAutoSave) == 2060);

HV_RECORD_CHECK(sizeof(FileInfoRecord) == 528);
HV_RECORD_CHECK(offsetof(FileInfoRecord, szFileName) == 4);
HV_RECORD_CHECK(offsetof(FileInfoRecord, nChannelID) == 516);
HV_RECORD_CHECK(offsetof(FileInfoRecord, nFileSize) == 520);

HV_RECORD_CHECK(sizeof(FileTransferRecord) == 1056);
HV_RECORD_CHECK(offsetof(FileTransferRecord, szFileName) == 520);
HV_RECORD_CHECK(offsetof(FileTransferRecord, nFileSize) == 1032);
HV_RECORD_CHECK(offsetof(FileTransferRecord, nTransferred) == 1040);
HV_RECORD_CHECK(offsetof(FileTransferRecord, nChannelID) == 1048);

HV_RECORD_CHECK(sizeof(BannedUserRecord) == 2048);
HV_RECORD_CHECK(offsetof(BannedUserRecord, szIPAddress) == 0);
HV_RECORD_CHECK(offsetof(BannedUserRecord, szChannelPath) == 512);
HV_RECORD_CHECK(offsetof(BannedUserRecord, szNickname) == 1024);
HV_RECORD_CHECK(offsetof(BannedUserRecord, szBanTime) == 1536);

#undef HV_RECORD_CHECK

/* Every function answering "int" answers non-zero for yes / success. Text
 * buffers given to the library hold HV_TEXT_SIZE bytes. */

/* Start and end */
int HV_InitHalvoxen(int nReserved1, int nReserved2);
int HV_Admin_Init(const HV_MessageSink* pWindow);
void HV_CloseHalvoxen(void);

/* Connection */
int HV_Admin_Connect(const char* szHost, int nTcpPort);
int HV_Admin_IsConnected(void);
int HV_Admin_IsConnecting(void);
void HV_Admin_Disconnect(void);
int HV_Admin_DoLogin(const char* szUsername, const char* szPassword);

/* Queries */
int HV_Admin_GetServerProperties(ServerPropertiesRecord* pRecord);
int HV_Admin_GetUser(int32_t nUserID, UserRecord* pRecord);
int HV_GetUser(int32_t nUserID, UserRecord* pRecord);
int HV_IsUserTalking(int32_t nUserID);
int HV_Admin_GetChannel(int32_t nChannelID, ChannelRecord* pRecord);
int HV_Admin_GetChannelPath(int32_t nChannelID, char* szPath);
int HV_Admin_IsChannelOperator(int32_t nUserID, int32_t nChannelID);
int HV_Admin_GetChannelFilesCount(int32_t nChannelID, int32_t* pnCount);
int HV_Admin_GetChannelFileID(int32_t nChannelID, int32_t nIndex, int32_t* pnFileID);
int HV_Admin_GetChannelFileInfo(int32_t nFileID, FileInfoRecord* pRecord);
int HV_Admin_GetFileTransferInfo(int32_t nTransferID, FileTransferRecord* pRecord);
int HV_Admin_GetFileShare(char* szRootDir, int64_t* pnNewChannelQuota, int64_t* pnMaxDiskUsage);
/* Copies at most nCount records into pBuffer (may be null when nCount is 0)
 * and the number of bans into *pnTotal (when given). */
int HV_Admin_GetBannedUsers(BannedUserRecord* pBuffer, int32_t nCount, int32_t* pnTotal);
int HV_GetErrorMessage(int32_t nError, char* szText);

/* Commands, fire and forget; non-zero when queued */
int HV_Admin_DoKick(int32_t nUserID, int32_t nChannelID);
int HV_Admin_DoBan(int32_t nUserID, int32_t nChannelID);
int HV_Admin_DoMakeOperator(int32_t nUserID, int32_t nChannelID);
int HV_Admin_DoMoveUser(int32_t nUserID, const char* szFromPath, const char* szToPath);
int HV_Admin_DoMoveUserByID(int32_t nUserID, int32_t nFromChannelID, int32_t nToChannelID);
int HV_Admin_DoMakeChannel(const char* szPath, const char* szPassword, const char* szTopic,
                           const char* szOpPassword, int64_t nDiskQuota);
int HV_Admin_DoUpdateChannel(int32_t nChannelID, const char* szPassword, const char* szTopic,
                             const char* szOpPassword, int32_t bStatic, int64_t nDiskQuota);
int HV_Admin_DoRemoveChannel(int32_t nChannelID);
int HV_Admin_DoServerUpdate(const ServerPropertiesRecord* pRecord);
int HV_Admin_DoUpdateAdmin(const char* szUsername, const char* szPassword);
int HV_Admin_DoSaveConfig(void);
int HV_Admin_DoListBans(void);
int HV_Admin_DoUnBan(const BannedUserRecord* pRecord);
int HV_Admin_DoFileShare(int64_t nNewChannelQuota);

/* Files. The two transfer starters answer the new transfer ID, or 0 when
 * nothing was started (not logged in, unknown channel or file, local file
 * not readable or writable). */
int HV_Admin_DoSendFile(int32_t nChannelID, const char* szLocalPath);
int HV_Admin_DoRecvFile(int32_t nChannelID, int32_t nFileID, const char* szLocalPath);
int HV_Admin_DoDeleteFile(int32_t nChannelID, int32_t nFileID);
int HV_Admin_CancelFileTranfer(int32_t nTransferID);

#ifdef __cplusplus
}
#endif

#endif /* HALVOXEN3_H */
