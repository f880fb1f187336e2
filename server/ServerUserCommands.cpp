// The command dispatch of the session: one row per command with its state
// checks in order, its handler and its fixed reply. The dispatcher runs the
// checks; handlers read their parameters, call the node and return 0 or the
// error number to send.
#include <strings.h>

#include <array>
#include <cstring>

#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"
#include "protocol/ChannelPath.h"
#include "server/ServerNode.h"
#include "server/ServerUser.h"

namespace halvoxen {
namespace server {

namespace {

// A state check and the error it sends when it fails.
enum StateCheck {
    // Zero, so it is also the padding value: a row that names fewer than three checks is filled
    // with kNoCheck, which RunStateCheck passes.
    kNoCheck,
    kAuth301,         // not authorized -> 301
    kAuthOrAdmin301,  // neither authorized nor administrator -> 301
    kNotAuth300,      // authorized -> 300
    kNotAdmin206,     // administrator -> 206
    kAdmin205,        // not administrator -> 205
    kUdp302,          // no hello datagram yet -> 302
};

// The fixed reply a command sends when its handler returns 0.
enum Reply { kNoReply, kReplyOk, kReplyDone, kReplyPong };

}  // namespace

// An aggregate, so each table row is one brace list; checks left out are value-initialized to
// zero, which is kNoCheck.
struct ServerUser::CommandRow {
    const char* szName;
    // Example: {kAuth301} becomes {kAuth301, kNoCheck, kNoCheck}, and an empty {} checks nothing
    // at all.
    std::array<int, 3> checks;  // StateCheck values in order, kNoCheck-padded
    // A member pointer, called on this session through this->* in ProcessCommandLine.
    int (ServerUser::*handler)(const PropertyMap&, bool&);
    // Sent only when the handler returns 0; an error return sends the error instead.
    Reply reply;
};

// Check order decides which error a client sees: an administrator session that sends login fails
// kNotAdmin206 first, so it gets 206 even though the later checks might also fail.
const ServerUser::CommandRow ServerUser::s_aCommands[] = {
    // name           checks (in order)                     handler                            reply
    {"quit", {}, &ServerUser::HandleQuit, kNoReply},
    {"login", {kNotAdmin206, kNotAuth300, kUdp302}, &ServerUser::HandleLogin, kReplyDone},
    {"logout", {kAuth301}, &ServerUser::HandleLogout, kNoReply},
    {"changenick", {kAuth301, kNotAdmin206}, &ServerUser::HandleChangeNick, kNoReply},
    {"ping", {}, &ServerUser::HandlePing, kReplyPong},
    {"join", {kAuth301, kNotAdmin206}, &ServerUser::HandleJoin, kNoReply},
    {"leave", {kAuth301, kNotAdmin206}, &ServerUser::HandleLeave, kNoReply},
    {"pwc", {kAuth301}, &ServerUser::HandleCurrentChannel, kNoReply},
    {"whoami", {kAuth301, kNotAdmin206}, &ServerUser::HandleWhoAmI, kNoReply},
    {"changestatus", {kAuth301, kNotAdmin206}, &ServerUser::HandleChangeStatus, kNoReply},
    {"message", {kAuth301}, &ServerUser::HandleMessage, kReplyOk},
    {"kick", {kAuth301}, &ServerUser::HandleKick, kNoReply},
    {"admin", {kNotAuth300}, &ServerUser::HandleAdmin, kReplyDone},
    {"makechannel", {kAuth301, kAdmin205}, &ServerUser::HandleMakeChannel, kNoReply},
    {"updatechannel", {kAuth301, kAdmin205}, &ServerUser::HandleUpdateChannel, kNoReply},
    {"removechannel", {kAuth301, kAdmin205}, &ServerUser::HandleRemoveChannel, kNoReply},
    {"moveuser", {kAuth301, kAdmin205}, &ServerUser::HandleMoveUser, kNoReply},
    {"updateserver", {kAdmin205}, &ServerUser::HandleUpdateServer, kNoReply},
    {"updateadmin", {kAdmin205}, &ServerUser::HandleUpdateAdmin, kReplyOk},
    {"saveconfig", {kAdmin205}, &ServerUser::HandleSaveConfig, kReplyOk},
    {"op", {kAuth301}, &ServerUser::HandleOp, kNoReply},
    {"ban", {kAdmin205}, &ServerUser::HandleBan, kReplyOk},
    {"unban", {kAdmin205}, &ServerUser::HandleUnban, kReplyOk},
    {"listbans", {kAdmin205}, &ServerUser::HandleListBans, kNoReply},
    // File sharing (ServerUserFiles.cpp); the registrations answer for
    // themselves.
    {"regsendfile", {kAuthOrAdmin301}, &ServerUser::HandleRegSendFile, kNoReply},
    {"regrecvfile", {kAuthOrAdmin301}, &ServerUser::HandleRegRecvFile, kNoReply},
    {"sendfile", {kNotAuth300}, &ServerUser::HandleSendFile, kNoReply},
    {"recvfile", {kNotAuth300}, &ServerUser::HandleRecvFile, kNoReply},
    {"filedeliver", {}, &ServerUser::HandleFileDeliver, kNoReply},
    {"fileshare", {kAuth301, kAdmin205}, &ServerUser::HandleFileShare, kNoReply},
    {"deletefile", {kAuth301}, &ServerUser::HandleDeleteFile, kNoReply},
};

// A linear scan of the table with strcasecmp, so "LOGIN" and "login" find the same row; a name
// matching no row yields nullptr.
const ServerUser::CommandRow* ServerUser::FindCommand(const std::string& strName) {
    for (const CommandRow& row : s_aCommands) {
        if (strcasecmp(row.szName, strName.c_str()) == 0) {
            return &row;
        }
    }
    return nullptr;
}

namespace {

// A line has fields when something other than spaces follows its name.
bool HasFields(const std::string& strLine) {
    // Example: "ping" has no space and "ping   " has only spaces, so neither has fields; "join
    // channel=x" has.
    size_t nSpace = strLine.find(' ');
    return nSpace != std::string::npos &&
           strLine.find_first_not_of(' ', nSpace) != std::string::npos;
}

}  // namespace

// Returns 0 when the check passes and the error number to send otherwise; kNoCheck and any
// unlisted value fall to the default and pass.
int ServerUser::RunStateCheck(int nCheck) const {
    switch (nCheck) {
        case kAuth301:
            return IsAuthorized() ? 0 : HV3_ERR_NOT_LOGGEDIN;
        case kAuthOrAdmin301:
            // The || is evaluated before ?:, so either right is enough to pass.
            return IsAuthorized() || IsAdmin() ? 0 : HV3_ERR_NOT_LOGGEDIN;
        case kNotAuth300:
            return IsAuthorized() ? HV3_ERR_ALREADY_LOGGEDIN : 0;
        case kNotAdmin206:
            return IsAdmin() ? HV3_ERR_NOT_USER : 0;
        case kAdmin205:
            return IsAdmin() ? 0 : HV3_ERR_NOT_ADMIN;
        case kUdp302:
            return IsUdpConnected() ? 0 : HV3_ERR_NO_UDP_CONNECT;
        default:
            return 0;
    }
}

// One received line, with its line end: syntax, command, state checks,
// handler, reply. The fields are parsed once; a line whose fields do not
// parse is a syntax error and runs nothing.
void ServerUser::ProcessCommandLine(const std::string& strReceived, bool& bKeepOpen) {
    // A line shorter than two characters, such as a bare LF, is dropped without any reply.
    if (strReceived.size() < 2) {
        return;
    }
    const std::string strLine = StripLineEnd(strReceived);
    std::string strName;
    GetCommandName(strLine, strName);
    PropertyMap properties;
    // A parse failure counts only when there are fields to parse, so a bare command name is still
    // dispatched; the syntax check comes before the lookup, so an unknown command with broken
    // fields gets the syntax error.
    if (!ParseProperties(strLine, properties) && HasFields(strLine)) {
        SendError(HV3_ERR_SYNTAX);
        return;
    }
    const CommandRow* pRow = FindCommand(strName);
    if (pRow == nullptr) {
        SendError(HV3_ERR_UNKNOWN_COMMAND);
        return;
    }
    // The first failing check sends its error and nothing else runs, neither the handler nor the
    // reply.
    for (int nCheck : pRow->checks) {
        if (int nError = RunStateCheck(nCheck)) {
            SendError(nError);
            return;
        }
    }
    // A handler may already have queued lines of its own (whoami, pwc) before returning; a
    // non-zero return suppresses the row's fixed reply.
    if (int nError = (this->*pRow->handler)(properties, bKeepOpen)) {
        SendError(nError);
        return;
    }
    switch (pRow->reply) {
        case kReplyOk:
            SendOk();
            break;
        case kReplyDone:
            SendDone();
            break;
        case kReplyPong:
            SendPong();
            break;
        case kNoReply:
            break;
    }
}

// --- Handlers ---------------------------------------------------------------

int ServerUser::HandleQuit(const PropertyMap&, bool& bKeepOpen) {
    // OnReceive stops cutting lines once bKeepOpen is false, so lines after quit in the same read
    // are not run.
    bKeepOpen = false;
    return HV3_SUCCESS;
}

// Each value is stored as soon as it is read, so a login that fails on a
// later parameter keeps the earlier ones.
int ServerUser::HandleLogin(const PropertyMap& properties, bool&) {
    // strText is reused: the protocol value is only required to be present and is overwritten by
    // the nickname.
    std::string strText;
    int nValue = 0;
    if (!GetStringProperty(properties, "protocol", strText)) {
        return HV3_ERR_MISSING_PROTOCOL;
    }
    if (!GetStringProperty(properties, "nickname", strText)) {
        return HV3_ERR_MISSING_NICKNAME;
    }
    // The nickname is stored before the password is even read, so a failed login still changes it.
    SetNickname(strText);
    std::string strPassword;
    if (!GetStringProperty(properties, "serverpassword", strPassword)) {
        return HV3_ERR_MISSING_PASSWORD;
    }
    if (!GetIntProperty(properties, "bandmode", nValue)) {
        return HV3_ERR_MISSING_BANDMODE;
    }
    SetBandMode(nValue);
    if (!GetIntProperty(properties, "framesize", nValue)) {
        return HV3_ERR_MISSING_FRAMESIZE;
    }
    SetFrameSize(nValue);
    if (!GetIntProperty(properties, "encodedframesize", nValue)) {
        return HV3_ERR_MISSING_ENCODEDFRAMESIZE;
    }
    SetEncodedFrameSize(nValue);
    if (!GetIntProperty(properties, "fpp", nValue)) {
        return HV3_ERR_MISSING_FPP;
    }
    SetFPP(nValue);
    if (!GetStringProperty(properties, "version", strText)) {
        return HV3_ERR_MISSING_VERSION;
    }
    SetVersion(strText);
    // The password is checked by the node; its result is what the dispatcher turns into "done" or
    // an error.
    return m_rServerNode.UserLogin(GetUserID(), strPassword);
}

int ServerUser::HandleLogout(const PropertyMap&, bool&) {
    // Returns the node's result unchanged; the row has no fixed reply.
    return m_rServerNode.UserLogout(GetUserID());
}

int ServerUser::HandleChangeNick(const PropertyMap& properties, bool&) {
    std::string strNickname;
    if (!GetStringProperty(properties, "nickname", strNickname)) {
        return HV3_ERR_MISSING_NICKNAME;
    }
    SetNickname(strNickname);
    // The new nickname is already stored when the node is asked to announce it.
    return m_rServerNode.UserUpdate(GetUserID());
}

int ServerUser::HandlePing(const PropertyMap&, bool&) {
    // Restarts the inactivity count that the node's sweep advances; the pong is the row's fixed
    // reply.
    SetInactivity(0);
    return HV3_SUCCESS;
}

int ServerUser::HandleJoin(const PropertyMap& properties, bool&) {
    // Only the channel is required; password, topic and oppassword stay empty when absent.
    std::string strPath, strPassword, strTopic, strOpPassword;
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    GetStringProperty(properties, "password", strPassword);
    GetStringProperty(properties, "topic", strTopic);
    GetStringProperty(properties, "oppassword", strOpPassword);
    return m_rServerNode.UserJoinChannel(GetUserID(), strPath, strPassword, strTopic,
                                         strOpPassword);
}

int ServerUser::HandleLeave(const PropertyMap&, bool&) {
    // A session in no channel has nothing to leave and gets HV3_ERR_NO_SUCH_USER.
    if (!m_pChannel) {
        return HV3_ERR_NO_SUCH_USER;
    }
    return m_rServerNode.UserLeaveChannel(m_pChannel->GetChannelPath(), GetUserID());
}

// The channel line is the whole answer; the row has no fixed reply.
int ServerUser::HandleCurrentChannel(const PropertyMap&, bool&) {
    SendCurrentChannel();
    return HV3_SUCCESS;
}

int ServerUser::HandleWhoAmI(const PropertyMap&, bool&) {
    SendYouAre();
    return HV3_SUCCESS;
}

// A missing status message keeps the new mode stored and tells nobody.
int ServerUser::HandleChangeStatus(const PropertyMap& properties, bool&) {
    int nMode = 0;
    if (!GetIntProperty(properties, "statusmode", nMode)) {
        return HV3_ERR_MISSING_STATUSMODE;
    }
    SetStatusMode(nMode);
    std::string strMessage;
    if (!GetStringProperty(properties, "statusmessage", strMessage)) {
        return HV3_ERR_MISSING_TEXT;
    }
    SetStatusMessage(strMessage);
    return m_rServerNode.UserUpdate(GetUserID());
}

int ServerUser::HandleMessage(const PropertyMap& properties, bool&) {
    TextMessage msg;
    int nType = 0;
    // A missing type and a type outside HVUserMsg..HVAdminMsg both give HV3_ERR_MISSING_TYPE.
    if (!GetIntProperty(properties, "type", nType) || nType < HVUserMsg || nType > HVAdminMsg) {
        return HV3_ERR_MISSING_TYPE;
    }
    msg.msgType = nType;
    // Optional here; only a channel message requires it.
    GetStringProperty(properties, "channel", msg.channel);
    int nTo = 0;
    const bool bHasTo = GetIntProperty(properties, "to", nTo);
    // A user message needs "to"; a channel message needs a channel; an administrator message needs
    // "to" and rights; a broadcast needs rights. A type in range but unlisted here passes with no
    // further rule.
    switch (nType) {
        case HVUserMsg:
            if (!bHasTo) {
                return HV3_ERR_MISSING_TO;
            }
            break;
        case HVChannelMsg:
            if (msg.channel.empty()) {
                return HV3_ERR_MISSING_CHANNEL;
            }
            break;
        case HVAdminMsg:
            if (!bHasTo) {
                return HV3_ERR_MISSING_TO;
            }
            if (!IsAdmin()) {
                return HV3_ERR_NOT_ADMIN;
            }
            break;
        case HVBroadcastMsg:
            if (!IsAdmin()) {
                return HV3_ERR_NOT_ADMIN;
            }
            break;
    }
    // Content is checked after the type rules, so a non-administrator broadcast without content
    // gets HV3_ERR_NOT_ADMIN, not HV3_ERR_MISSING_TEXT.
    if (!GetStringProperty(properties, "content", msg.content)) {
        return HV3_ERR_MISSING_TEXT;
    }
    // The sender is always this session, whatever the client sent; "to" is 0 when absent, as in a
    // channel message.
    msg.from = GetUserID();
    msg.to = bHasTo ? nTo : 0;
    return m_rServerNode.UserTextMessage(msg);
}

// The administrator kicks anyone; an operator kicks another member of its
// own channel.
int ServerUser::HandleKick(const PropertyMap& properties, bool&) {
    // The userid is required even from the administrator.
    int nUserID = 0;
    if (!GetIntProperty(properties, "userid", nUserID)) {
        return HV3_ERR_MISSING_USERID;
    }
    if (!IsAdmin()) {
        // Membership is checked before operator rights, so a non-operator naming someone outside
        // its channel gets HV3_ERR_NO_SUCH_USER, and kicking oneself is refused the same way.
        if (!m_pChannel || nUserID == GetUserID() || !m_pChannel->UserExists(nUserID)) {
            return HV3_ERR_NO_SUCH_USER;
        }
        if (!m_pChannel->IsOperator(GetUserID())) {
            return HV3_ERR_NOT_OPERATOR;
        }
    }
    return m_rServerNode.KickUser(nUserID);
}

// Username and password are both required; the node decides, and the row replies "done" on
// success.
int ServerUser::HandleAdmin(const PropertyMap& properties, bool&) {
    std::string strUsername, strPassword;
    if (!GetStringProperty(properties, "username", strUsername)) {
        return HV3_ERR_MISSING_USERNAME;
    }
    if (!GetStringProperty(properties, "password", strPassword)) {
        return HV3_ERR_MISSING_PASSWORD;
    }
    return m_rServerNode.AdminLogin(GetUserID(), strUsername, strPassword);
}

// Channels made by the administrator are static.
int ServerUser::HandleMakeChannel(const PropertyMap& properties, bool&) {
    // Every field but the path is optional; a missing diskquota passes 0.
    std::string strPath, strPassword, strTopic, strOpPassword;
    std::int64_t nDiskQuota = 0;
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    GetStringProperty(properties, "password", strPassword);
    GetStringProperty(properties, "topic", strTopic);
    GetInt64Property(properties, "diskquota", nDiskQuota);
    GetStringProperty(properties, "oppassword", strOpPassword);
    return m_rServerNode.MakeChannel(strPath, strPassword, strTopic, strOpPassword, true,
                                     nDiskQuota);
}

// Password, topic and static must be present (an empty value counts); diskquota and oppassword are
// optional and pass 0 and empty when absent.
int ServerUser::HandleUpdateChannel(const PropertyMap& properties, bool&) {
    std::string strPath, strPassword, strTopic, strOpPassword;
    bool bStatic = false;
    std::int64_t nDiskQuota = 0;
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    if (!GetStringProperty(properties, "password", strPassword)) {
        return HV3_ERR_MISSING_PASSWORD;
    }
    if (!GetStringProperty(properties, "topic", strTopic)) {
        return HV3_ERR_MISSING_TOPIC;
    }
    if (!GetBoolProperty(properties, "static", bStatic)) {
        return HV3_ERR_MISSING_STATIC;
    }
    GetInt64Property(properties, "diskquota", nDiskQuota);
    GetStringProperty(properties, "oppassword", strOpPassword);
    return m_rServerNode.UpdateChannel(strPath, strPassword, strTopic, strOpPassword, bStatic,
                                       nDiskQuota);
}

int ServerUser::HandleRemoveChannel(const PropertyMap& properties, bool&) {
    std::string strPath;
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    return m_rServerNode.RemoveChannel(strPath);
}

// All three keys are required; the node receives the user ID first, then source and destination.
int ServerUser::HandleMoveUser(const PropertyMap& properties, bool&) {
    std::string strSrcPath, strDestPath;
    int nUserID = 0;
    if (!GetStringProperty(properties, "srcchannel", strSrcPath)) {
        return HV3_ERR_MISSING_SRCCHANNEL;
    }
    if (!GetStringProperty(properties, "destchannel", strDestPath)) {
        return HV3_ERR_MISSING_DESTCHANNEL;
    }
    if (!GetIntProperty(properties, "userid", nUserID)) {
        return HV3_ERR_MISSING_USERID;
    }
    return m_rServerNode.MoveUser(nUserID, strSrcPath, strDestPath);
}

// Starts from the current properties; every key given replaces its value,
// and "password" (read last) wins over "serverpassword".
int ServerUser::HandleUpdateServer(const PropertyMap& properties, bool&) {
    // A copy; the node's properties change only through UpdateServer below.
    ServerProperties merged = m_rServerNode.GetServerProperties();
    GetBoolProperty(properties, "channels", merged.allowChannelCreation);
    GetBoolProperty(properties, "operators", merged.allowOperators);
    GetBoolProperty(properties, "autosave", merged.autoSave);
    GetStringProperty(properties, "motd", merged.motd);
    GetStringProperty(properties, "servername", merged.serverName);
    GetStringProperty(properties, "serverpassword", merged.serverPassword);
    // A separate variable so that an absent maxusers keeps the current limit; maxusers=50 stores
    // 50.
    int nMaxUsers = 0;
    if (GetIntProperty(properties, "maxusers", nMaxUsers)) {
        merged.maxUsers = nMaxUsers;
    }
    GetStringProperty(properties, "opmepassword", merged.opMePassword);
    GetStringProperty(properties, "password", merged.serverPassword);
    // The node's handling is not checked; the command always reports success and has no fixed
    // reply.
    m_rServerNode.UpdateServer(merged);
    return HV3_SUCCESS;
}

// Both keys are required; the node's result is not checked and the row replies "ok".
int ServerUser::HandleUpdateAdmin(const PropertyMap& properties, bool&) {
    std::string strUsername, strPassword;
    if (!GetStringProperty(properties, "username", strUsername)) {
        return HV3_ERR_MISSING_USERNAME;
    }
    if (!GetStringProperty(properties, "password", strPassword)) {
        return HV3_ERR_MISSING_PASSWORD;
    }
    m_rServerNode.UpdateAdmin(strUsername, strPassword);
    return HV3_SUCCESS;
}

int ServerUser::HandleSaveConfig(const PropertyMap&, bool&) {
    // Runs only after the administrator check; the row replies "ok".
    m_rServerNode.SaveConfiguration();
    return HV3_SUCCESS;
}

// The administrator ops anyone anywhere; an operator ops in its own channel
// only, the paths compared without regard to case or empty pieces.
int ServerUser::HandleOp(const PropertyMap& properties, bool&) {
    // Both keys are required before any rights check.
    int nUserID = 0;
    std::string strPath;
    if (!GetIntProperty(properties, "userid", nUserID)) {
        return HV3_ERR_MISSING_USERID;
    }
    if (!GetStringProperty(properties, "channel", strPath)) {
        return HV3_ERR_MISSING_CHANNEL;
    }
    // Each failure here, from no channel to another channel or no operator rights, gives the same
    // HV3_ERR_NOT_OPERATOR.
    if (!IsAdmin()) {
        if (!m_pChannel || !ChannelPathsEqual(strPath, m_pChannel->GetChannelPath()) ||
            !m_pChannel->IsOperator(GetUserID())) {
            return HV3_ERR_NOT_OPERATOR;
        }
    }
    return m_rServerNode.MakeOperator(strPath, nUserID);
}

int ServerUser::HandleBan(const PropertyMap& properties, bool&) {
    // A ban is made by user ID, while an unban names the address, since bans are stored per IP
    // address.
    int nUserID = 0;
    if (!GetIntProperty(properties, "userid", nUserID)) {
        return HV3_ERR_MISSING_USERID;
    }
    return m_rServerNode.BanUser(nUserID);
}

int ServerUser::HandleUnban(const PropertyMap& properties, bool&) {
    std::string strAddress;
    if (!GetStringProperty(properties, "address", strAddress)) {
        return HV3_ERR_MISSING_ADDRESS;
    }
    return m_rServerNode.UnbanUser(strAddress);
}

int ServerUser::HandleListBans(const PropertyMap&, bool&) {
    // The node sends the list to this session by its ID; the row has no fixed reply.
    return m_rServerNode.SendBannedUsers(GetUserID());
}

}  // namespace server
}  // namespace halvoxen
