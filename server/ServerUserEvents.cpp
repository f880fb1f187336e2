// The session's event senders: one protocol line each, fields in the order
// clients read them, and the tree walks that send a client the state it must
// know. User and channel events reach authorized sessions only.
#include <ace/Date_Time.h>

#include <cstdio>
#include <deque>

#include "common/HvAssert.h"
#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"
#include "server/ServerUser.h"

namespace halvoxen {
namespace server {

namespace {

// The welcome names the protocol the server speaks.
const char kProtocolVersion[] = "3.4";

// Renders only the host part of addr as text, into a buffer sized for an IPv4 address. The port is
// left out here, and AppendIdentity sends it separately as soundport.
std::string AddressText(const ACE_INET_Addr& addr) {
    char szAddress[INET_ADDRSTRLEN] = "";
    addr.get_host_addr(szAddress, sizeof(szAddress));
    return szAddress;
}

// userid, nickname, address, soundport.
void AppendIdentity(std::string& strLine, const User& user) {
    // Shared by accepted, loggedin, youare and the adduser and updateuser lines, so changing the
    // order or the set of fields here changes all of those events at once.
    AppendProperty(strLine, "userid", user.GetUserID());
    AppendProperty(strLine, "nickname", user.GetNickname());
    AppendProperty(strLine, "address", AddressText(user.GetUdpAddress()));
    // get_port_number gives an unsigned short; the cast makes this use the int form of
    // AppendProperty, as the other numeric fields do.
    AppendProperty(strLine, "soundport", static_cast<int>(user.GetUdpAddress().get_port_number()));
}

// bandmode, framesize, encodedframesize, fpp.
void AppendAudio(std::string& strLine, const User& user) {
    // Used by accepted, loggedin, adduser and updateuser. youare writes the first three of these
    // fields itself and leaves out fpp.
    AppendProperty(strLine, "bandmode", user.GetBandMode());
    AppendProperty(strLine, "framesize", user.GetFrameSize());
    AppendProperty(strLine, "encodedframesize", user.GetEncodedFrameSize());
    AppendProperty(strLine, "fpp", user.GetFPP());
}

// statusmode, statusmessage, version, packetprotocol.
void AppendState(std::string& strLine, const User& user) {
    // Only loggedin, adduser and updateuser carry these fields; accepted and youare do not.
    AppendProperty(strLine, "statusmode", user.GetStatusMode());
    AppendProperty(strLine, "statusmessage", user.GetStatusMessage());
    AppendProperty(strLine, "version", user.GetVersion());
    AppendProperty(strLine, "packetprotocol", user.GetPacketProtocol());
}

// servername, motd, forwarding (always on), channels, operators, maxusers.
void AppendServerFields(std::string& strLine, const ServerProperties& properties) {
    // Shared by welcome and serverupdate. For administrators, serverupdate appends its password
    // and autosave fields after these.
    AppendProperty(strLine, "servername", properties.serverName);
    AppendProperty(strLine, "motd", properties.motd);
    // Sent as a constant true; no property decides it.
    AppendProperty(strLine, "forwarding", true);
    AppendProperty(strLine, "channels", properties.allowChannelCreation);
    AppendProperty(strLine, "operators", properties.allowOperators);
    AppendProperty(strLine, "maxusers", static_cast<int>(properties.maxUsers));
}

// The fields of adduser and updateuser.
std::string UserEventLine(const char* szEvent, const ServerUser& user) {
    // Every line starts with its event name, so a built line is never empty. The EventLines cache
    // below relies on this.
    std::string strLine = szEvent;
    AppendIdentity(strLine, user);
    // Both callers pass MayDescribe first, which requires a channel, so the empty-path branch only
    // guards against a null.
    serverchannel_t pChannel = user.GetChannel();
    AppendProperty(strLine, "channel", pChannel ? pChannel->GetChannelPath() : std::string());
    AppendAudio(strLine, user);
    AppendState(strLine, user);
    FinishEventLine(strLine);
    return strLine;
}

// The fields of addchannel and updatechannel; the administrator sees the
// passwords and the static mark, others whether a password is needed.
std::string ChannelEventLine(const char* szEvent, const ServerChannel& channel, bool bAdmin) {
    std::string strLine = szEvent;
    AppendProperty(strLine, "channel", channel.GetChannelPath());
    // Admin and user variants differ in their fields: the admin one has password, static and
    // oppassword where the user one has only protected. Everything after this point is the same in
    // both.
    if (bAdmin) {
        AppendProperty(strLine, "password", channel.GetPassword());
        AppendProperty(strLine, "static", channel.IsStatic());
        AppendProperty(strLine, "oppassword", channel.GetOpPassword());
    } else {
        AppendProperty(strLine, "protected", channel.IsPasswordProtected());
    }
    AppendProperty(strLine, "topic", channel.GetTopic());
    AppendProperty(strLine, "operators", channel.GetOperators());
    AppendProperty(strLine, "usercount", channel.GetUsersCount());
    // The quota is widened to 64 bits so large quotas are not cut short.
    AppendProperty(strLine, "diskquota", static_cast<std::int64_t>(channel.GetDiskQuota()));
    FinishEventLine(strLine);
    return strLine;
}

// The variant for this receiver kind, built on its first use.
const std::string& ChannelEventLine(EventLines& lines, const char* szEvent,
                                    const ServerChannel& channel, bool bAdmin) {
    // The cache holds one slot per receiver kind, and an empty string means the slot is not built
    // yet. One EventLines is shared across the receivers of a single event, so the line is built
    // at most twice: once for admins and once for others. The slots do not record the event or the
    // channel. A given EventLines must therefore serve only one event about one channel.
    std::string& strLine = bAdmin ? lines.strAdmin : lines.strUser;
    if (strLine.empty()) {
        strLine = ChannelEventLine(szEvent, channel, bAdmin);
    }
    return strLine;
}

// Used by removechannel, joined, left and pwc, which carry nothing but a channel path.
std::string ChannelPathLine(const char* szEvent, const std::string& strPath) {
    std::string strLine = szEvent;
    AppendProperty(strLine, "channel", strPath);
    FinishEventLine(strLine);
    return strLine;
}

// Used by events that carry no fields: loggedout, pong, filecompleted, ok and done.
std::string BareLine(const char* szEvent) {
    std::string strLine = szEvent;
    FinishEventLine(strLine);
    return strLine;
}

// Year/month/day hour:minute in local time.
std::string FormatBanTime(const ACE_Time_Value& tv) {
    // Year is unpadded, and every other field is padded to two digits by %.2d. For example, month
    // 3 and minute 7 come out as 03 and 07. Five ints fit easily in 64 characters.
    ACE_Date_Time date(tv);
    char szTime[64];
    std::snprintf(szTime, sizeof(szTime), "%d/%.2d/%.2d %.2d:%.2d", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()),
                  static_cast<int>(date.hour()), static_cast<int>(date.minute()));
    return szTime;
}

}  // namespace

// Gates the user, channel and message senders. The welcome, accepted, serverupdate, youare, pong,
// pwc, file, ok, done and error lines do not check it, so they can go out before authorization.
bool ServerUser::MayReceiveEvents() const {
    return HV_VERIFY(IsAuthorized(), "IsAuthorized()");
}

// The && stops at the first failed check, so GetChannel is never called on a null pUser.
bool ServerUser::MayDescribe(const serveruser_t& pUser) const {
    return HV_VERIFY(pUser != nullptr, "pUser") &&
           HV_VERIFY(pUser->GetChannel() != nullptr, "!pUser->GetChannel().null()");
}

// userid comes first, then the server fields, then the protocol the server speaks.
void ServerUser::SendWelcome(const ServerProperties& properties) {
    std::string strLine = "welcome";
    AppendProperty(strLine, "userid", GetUserID());
    AppendServerFields(strLine, properties);
    AppendProperty(strLine, "protocol", kProtocolVersion);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// Describes this session itself: identity and audio, without status.
void ServerUser::SendAccepted() {
    std::string strLine = "accepted";
    AppendIdentity(strLine, *this);
    AppendAudio(strLine, *this);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// The receiver's own IsAdmin decides whether the secrets are included.
void ServerUser::SendServerUpdate(const ServerProperties& properties) {
    std::string strLine = "serverupdate";
    AppendServerFields(strLine, properties);
    if (IsAdmin()) {
        AppendProperty(strLine, "serverpassword", properties.serverPassword);
        AppendProperty(strLine, "opmepassword", properties.opMePassword);
        AppendProperty(strLine, "autosave", properties.autoSave);
    }
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// Unlike adduser, this does not go through MayDescribe, so it can announce a user who is not in
// any channel. It also carries no channel field.
void ServerUser::SendLoggedIn(const serveruser_t& pUser) {
    if (!MayReceiveEvents() || !HV_VERIFY(pUser != nullptr, "pUser")) {
        return;
    }
    std::string strLine = "loggedin";
    AppendIdentity(strLine, *pUser);
    AppendAudio(strLine, *pUser);
    AppendState(strLine, *pUser);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// This session's own logout. It carries no userid and skips the authorization check that the
// overload below makes.
void ServerUser::SendLoggedOut() {
    TransmitCommand(BareLine("loggedout"));
}

void ServerUser::SendLoggedOut(const serveruser_t& pUser) {
    if (!MayReceiveEvents() || !HV_VERIFY(pUser != nullptr, "pUser")) {
        return;
    }
    std::string strLine = "loggedout";
    AppendProperty(strLine, "userid", pUser->GetUserID());
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// An admin user is never described by adduser: the verify fails and nothing is sent. SendUsers
// therefore skips admins found in a channel.
void ServerUser::SendAddUser(const serveruser_t& pUser) {
    if (!MayReceiveEvents() || !MayDescribe(pUser) ||
        !HV_VERIFY(!pUser->IsAdmin(), "!pUser->IsAdmin()")) {
        return;
    }
    TransmitCommand(UserEventLine("adduser", *pUser));
}

// There is no admin check here, unlike adduser.
void ServerUser::SendUpdateUser(const serveruser_t& pUser) {
    if (!MayReceiveEvents() || !MayDescribe(pUser)) {
        return;
    }
    TransmitCommand(UserEventLine("updateuser", *pUser));
}

// The path is taken from the caller rather than from pUser, although MayDescribe still requires
// pUser to be in some channel.
void ServerUser::SendRemoveUser(const serveruser_t& pUser, const std::string& strChannelPath) {
    if (!MayReceiveEvents() || !MayDescribe(pUser)) {
        return;
    }
    std::string strLine = "removeuser";
    AppendProperty(strLine, "userid", pUser->GetUserID());
    AppendProperty(strLine, "channel", strChannelPath);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// The one-receiver form uses a fresh EventLines, so the line is built on every call. The overload
// that takes lines lets a broadcast build it once.
void ServerUser::SendAddChannel(const serverchannel_t& pChannel) {
    EventLines lines;
    SendAddChannel(pChannel, lines);
}

void ServerUser::SendAddChannel(const serverchannel_t& pChannel, EventLines& lines) {
    if (MayReceiveEvents() && HV_VERIFY(pChannel != nullptr, "pChannel")) {
        // The receiver's own IsAdmin picks the variant, and so which cache slot is used.
        TransmitCommand(ChannelEventLine(lines, "addchannel", *pChannel, IsAdmin()));
    }
}

// Same single-use cache pattern as SendAddChannel.
void ServerUser::SendUpdateChannel(const serverchannel_t& pChannel) {
    EventLines lines;
    SendUpdateChannel(pChannel, lines);
}

void ServerUser::SendUpdateChannel(const serverchannel_t& pChannel, EventLines& lines) {
    if (MayReceiveEvents() && HV_VERIFY(pChannel != nullptr, "pChannel")) {
        TransmitCommand(ChannelEventLine(lines, "updatechannel", *pChannel, IsAdmin()));
    }
}

// removechannel, joined and left name the channel by path only, with no other fields.
void ServerUser::SendRemoveChannel(const serverchannel_t& pChannel) {
    if (MayReceiveEvents() && HV_VERIFY(pChannel != nullptr, "pChannel")) {
        TransmitCommand(ChannelPathLine("removechannel", pChannel->GetChannelPath()));
    }
}

void ServerUser::SendJoinedChannel(const serverchannel_t& pChannel) {
    if (MayReceiveEvents() && HV_VERIFY(pChannel != nullptr, "pChannel")) {
        TransmitCommand(ChannelPathLine("joined", pChannel->GetChannelPath()));
    }
}

void ServerUser::SendLeftChannel(const serverchannel_t& pChannel) {
    if (MayReceiveEvents() && HV_VERIFY(pChannel != nullptr, "pChannel")) {
        TransmitCommand(ChannelPathLine("left", pChannel->GetChannelPath()));
    }
}

// Same pattern again: a fresh cache for one receiver, or a shared one for a broadcast.
void ServerUser::SendMessageDeliver(const TextMessage& msg) {
    EventLines lines;
    SendMessageDeliver(msg, lines);
}

void ServerUser::SendMessageDeliver(const TextMessage& msg, EventLines& lines) {
    if (!MayReceiveEvents()) {
        return;
    }
    // Message lines use only the strUser slot, for admins and users alike. One EventLines must
    // serve only one message, since the slot does not record which message it holds.
    std::string& strLine = lines.strUser;
    if (strLine.empty()) {
        strLine = "messagedeliver";
        // Type and ids are sent as ints, whatever their declared types.
        AppendProperty(strLine, "type", static_cast<int>(msg.msgType));
        AppendProperty(strLine, "from", static_cast<int>(msg.from));
        AppendProperty(strLine, "to", static_cast<int>(msg.to));
        AppendProperty(strLine, "content", msg.content);
        // A broadcast has no channel, so the field is left out rather than sent empty.
        if (msg.msgType != HVBroadcastMsg) {
            AppendProperty(strLine, "channel", msg.channel);
        }
        FinishEventLine(strLine);
    }
    TransmitCommand(strLine);
}

// Like accepted, but without fpp.
void ServerUser::SendYouAre() {
    std::string strLine = "youare";
    AppendIdentity(strLine, *this);
    AppendProperty(strLine, "bandmode", GetBandMode());
    AppendProperty(strLine, "framesize", GetFrameSize());
    AppendProperty(strLine, "encodedframesize", GetEncodedFrameSize());
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendPong() {
    TransmitCommand(BareLine("pong"));
}

// Empty path when the session is in no channel. This sender has no authorization check.
void ServerUser::SendCurrentChannel() {
    TransmitCommand(ChannelPathLine("pwc", m_pChannel ? m_pChannel->GetChannelPath() : ""));
}

void ServerUser::SendBannedUser(const BannedUser& ban) {
    std::string strLine = "userbanned";
    AppendProperty(strLine, "address", ban.ipAddress);
    AppendProperty(strLine, "channel", ban.channelPath);
    AppendProperty(strLine, "nickname", ban.nickname);
    // The ban time goes out as local year/month/day hour:minute text, not as a number.
    AppendProperty(strLine, "bantime", FormatBanTime(ban.banTime));
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendFileDeliver(int64_t nFileSize, const std::string& strFileName) {
    std::string strLine = "filedeliver";
    // Sizes are sent as 64-bit values so that files beyond 2 GiB are reported whole.
    AppendProperty(strLine, "filesize", static_cast<std::int64_t>(nFileSize));
    AppendProperty(strLine, "filename", strFileName);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendFileCompleted() {
    TransmitCommand(BareLine("filecompleted"));
}

void ServerUser::SendFileReady(int nTransferID, int64_t nFileSize) {
    std::string strLine = "fileready";
    AppendProperty(strLine, "transferid", nTransferID);
    AppendProperty(strLine, "filesize", static_cast<std::int64_t>(nFileSize));
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendFileAccepted(int nTransferID) {
    std::string strLine = "fileaccepted";
    AppendProperty(strLine, "transferid", nTransferID);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

// Carries only the error number. SendError also adds the message text.
void ServerUser::SendFileRejected(int nError) {
    std::string strLine = "filerejected";
    AppendProperty(strLine, "number", nError);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendAddFile(const std::string& strChannelPath, const FileInfo& file) {
    std::string strLine = "addfile";
    AppendProperty(strLine, "filename", file.fileName);
    AppendProperty(strLine, "filesize", static_cast<std::int64_t>(file.fileSize));
    AppendProperty(strLine, "channel", strChannelPath);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendRemoveFile(const std::string& strFileName, const std::string& strChannelPath) {
    std::string strLine = "removefile";
    AppendProperty(strLine, "filename", strFileName);
    AppendProperty(strLine, "channel", strChannelPath);
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendFileShareInfo(const std::string& strFilesRoot, int64_t nDiskQuota,
                                   int64_t nMaxDiskUsage) {
    std::string strLine = "fileshareinfo";
    AppendProperty(strLine, "filesroot", strFilesRoot);
    AppendProperty(strLine, "diskquota", static_cast<std::int64_t>(nDiskQuota));
    AppendProperty(strLine, "maxdiskusage", static_cast<std::int64_t>(nMaxDiskUsage));
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

void ServerUser::SendOk() {
    TransmitCommand(BareLine("ok"));
}

void ServerUser::SendDone() {
    TransmitCommand(BareLine("done"));
}

void ServerUser::SendError(int nError) {
    std::string strLine = "error";
    AppendProperty(strLine, "number", nError);
    // The text comes from GetErrorMessage for the same number, so the two always match.
    AppendProperty(strLine, "message", GetErrorMessage(nError));
    FinishEventLine(strLine);
    TransmitCommand(strLine);
}

namespace {

// Breadth first from pChannel: visit(channel) for each channel taken from
// the queue; subchannels are queued only when bRecursive.
template <class Visit>
void WalkChannels(const serverchannel_t& pChannel, bool bRecursive, Visit visit) {
    // A null pChannel yields no visits at all. For example, a root with children A and B, where A
    // has C, is visited root, A, B, C.
    std::deque<serverchannel_t> queChannels;
    if (pChannel) {
        queChannels.push_back(pChannel);
    }
    while (!queChannels.empty()) {
        serverchannel_t pCurrent = queChannels.front();
        queChannels.pop_front();
        if (bRecursive) {
            // Children are queued before the current channel is visited. The visit therefore sees
            // the tree level by level, each parent before its children.
            for (const serverchannel_t& pSubChannel : pCurrent->GetSubChannels()) {
                queChannels.push_back(pSubChannel);
            }
        }
        visit(pCurrent);
    }
}

}  // namespace

// Always recursive. Because of the breadth-first order, each channel's addchannel follows its
// parent's.
void ServerUser::SendChannels(const serverchannel_t& pChannel) {
    WalkChannels(pChannel, true,
                 [this](const serverchannel_t& pCurrent) { SendAddChannel(pCurrent); });
}

void ServerUser::SendUsers(const serverchannel_t& pChannel, bool bRecursive) {
    // A non-recursive call covers only pChannel's own users. Each user still passes SendAddUser's
    // checks.
    WalkChannels(pChannel, bRecursive, [this](const serverchannel_t& pCurrent) {
        for (const serveruser_t& pUser : pCurrent->GetUsers()) {
            SendAddUser(pUser);
        }
    });
}

void ServerUser::SendFiles(const serverchannel_t& pChannel, bool bRecursive) {
    WalkChannels(pChannel, bRecursive, [this](const serverchannel_t& pCurrent) {
        // The path is read once per channel, not once per file.
        const std::string strPath = pCurrent->GetChannelPath();
        for (const FileInfo& file : pCurrent->GetFiles()) {
            SendAddFile(strPath, file);
        }
    });
}

}  // namespace server
}  // namespace halvoxen
