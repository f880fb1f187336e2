// The chat commands of channel messages and the statistics text.
#include "server/ChatCommands.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

namespace {

const char kHelpText[] =
    "Valid commands are:\r\n"
    "/help - The message you're viewing now.\r\n"
    "/op PASSWORD - Become operator of the channel using the operator password.\r\n"
    "/opme PASSWORD - A way to become operator of any channel by using the server's op-me "
    "password.\r\n"
    "/chpasswd OLDPASSWORD NEWPASSWORD - Set new channel password.\r\n"
    "/stats - Show server statistics.";

const char kMissingPassword[] = "Missing password parameter";
const char kInvalidChannel[] = "Invalid channel path";
const char kNowOperator[] = "You are now operator.";
const char kInvalidPassword[] = "Invalid password.";
const char kNotOperator[] = "Requires operator status.";
const char kSyntaxError[] = "Syntax error.";
const char kPasswordSet[] = "New password set on channel.";
const char kUnknownCommand[] = "Unknown command.";

// The command word and, when at least one byte follows the byte that ended
// the word, the argument.
struct ChatCommand {
    std::string word;
    std::string argument;
    // Stays false when the separator is the last byte, so "/op " yields no argument rather than an
    // empty one; a true value therefore always comes with at least one byte of argument.
    bool hasArgument = false;
};

ChatCommand SplitCommand(const std::string& strContent) {
    ChatCommand command;
    // The word ends at the first space, CR or LF; with none of them, npos makes the substr below
    // take the whole content as the word.
    const size_t nEnd = strContent.find_first_of(" \r\n");
    command.word = strContent.substr(0, nEnd);
    // Everything after the separator, including further spaces, words and a trailing CR/LF,
    // becomes the argument: "/op  pw\r\n" gives word "/op" and argument " pw\r\n", which the
    // password checks compare byte for byte.
    if (nEnd != std::string::npos && nEnd + 1 < strContent.size()) {
        command.argument = strContent.substr(nEnd + 1);
        command.hasArgument = true;
    }
    return command;
}

bool IsWord(const ChatCommand& command, const char* szName) {
    // The whole word must match, ignoring case: "/STATS" selects /stats, but "/opx" matches
    // neither "/op" nor "/opme".
    return strcasecmp(command.word.c_str(), szName) == 0;
}

// Words separated by one or more spaces.
std::vector<std::string> SplitWords(const std::string& strContent) {
    std::vector<std::string> vecWords;
    size_t nPos = 0;
    // Runs of spaces are skipped; the last word ends at npos, which ends the loop, so "/chpasswd
    // old new" gives three words, each at least one byte long. Only spaces separate: a CR or tab
    // stays inside its word.
    while ((nPos = strContent.find_first_not_of(' ', nPos)) != std::string::npos) {
        const size_t nEnd = strContent.find(' ', nPos);
        vecWords.push_back(strContent.substr(nPos, nEnd - nPos));
        nPos = nEnd;
    }
    return vecWords;
}

std::string OpWithChannelPassword(ServerNode& rServerNode, const TextMessage& msg,
                                  const ChatCommand& command) {
    if (!command.hasArgument) {
        return kMissingPassword;
    }
    serverchannel_t pChannel = rServerNode.GetChannel(msg.channel);
    if (!pChannel) {
        return kInvalidChannel;
    }
    const std::string strOpPassword = pChannel->GetOpPassword();
    // An empty operator password turns /op off for the channel, since a present argument is never
    // empty.
    if (strOpPassword.empty() || strOpPassword != command.argument) {
        return kInvalidPassword;
    }
    // Only reached after the channel lookup succeeded, so msg.channel names an existing channel
    // here.
    rServerNode.MakeOperator(msg.channel, msg.from);
    return kNowOperator;
}

std::string OpWithOpMePassword(ServerNode& rServerNode, const TextMessage& msg,
                               const ChatCommand& command) {
    if (!command.hasArgument) {
        return kMissingPassword;
    }
    // Checks the server-wide op-me password and does no channel lookup of its own, so msg.channel
    // goes to MakeOperator as the sender gave it.
    const std::string strOpMePassword = rServerNode.GetOpMePassword();
    if (strOpMePassword.empty() || strOpMePassword != command.argument) {
        return kInvalidPassword;
    }
    rServerNode.MakeOperator(msg.channel, msg.from);
    return kNowOperator;
}

std::string ChangeChannelPassword(ServerNode& rServerNode, const TextMessage& msg) {
    serverchannel_t pChannel = rServerNode.GetChannel(msg.channel);
    if (!pChannel) {
        return kInvalidChannel;
    }
    // Operator status is checked before the syntax, so a non-operator gets kNotOperator even for
    // malformed input.
    if (!pChannel->IsOperator(msg.from)) {
        return kNotOperator;
    }
    // The split covers the whole content, so word 0 is the command itself and exactly two more
    // words (old and new password) are required.
    const std::vector<std::string> vecWords = SplitWords(msg.content);
    if (vecWords.size() != 3) {
        return kSyntaxError;
    }
    // The old password is compared with the channel's join password; since every word has at least
    // one byte, a channel whose password is empty never matches here.
    if (vecWords[1] != pChannel->GetPassword()) {
        return kInvalidPassword;
    }
    // Every other property is passed back unchanged, so only the password differs after the
    // update.
    rServerNode.UpdateChannel(msg.channel, vecWords[2], pChannel->GetTopic(),
                              pChannel->GetOpPassword(), pChannel->IsStatic(),
                              pChannel->GetDiskQuota());
    return kPasswordSet;
}

}  // namespace

bool IsChatCommand(const std::string& strContent) {
    return !strContent.empty() && strContent[0] == '/';
}

std::string ProcessChatCommand(ServerNode& rServerNode, const TextMessage& msg) {
    // An empty string tells the caller there was nothing to answer.
    if (!IsChatCommand(msg.content)) {
        return std::string();
    }
    const ChatCommand command = SplitCommand(msg.content);
    if (IsWord(command, "/stats")) {
        return FormatStatistics(CollectStatistics(rServerNode));
    }
    if (IsWord(command, "/help")) {
        return kHelpText;
    }
    if (IsWord(command, "/op")) {
        return OpWithChannelPassword(rServerNode, msg, command);
    }
    if (IsWord(command, "/opme")) {
        return OpWithOpMePassword(rServerNode, msg, command);
    }
    if (IsWord(command, "/chpasswd")) {
        return ChangeChannelPassword(rServerNode, msg);
    }
    return kUnknownCommand;
}

ServerStatistics CollectStatistics(const ServerNode& rServerNode) {
    ServerStatistics stats;
    // Whole seconds only; the fraction of the uptime is dropped.
    stats.uptimeSeconds = rServerNode.GetUptime().sec();
    stats.usersOnline = rServerNode.GetAuthorizedUserCount();
    stats.usersServed = rServerNode.GetUsersServed();
    stats.usersPeak = rServerNode.GetUsersPeak();
    stats.voiceBytesSent = rServerNode.GetVoiceBytesSent();
    stats.voiceBytesReceived = rServerNode.GetVoiceBytesReceived();
    rServerNode.GetFileTransferCounts(stats.activeUploads, stats.activeDownloads);
    stats.filesTotal = rServerNode.GetRootChannel()->GetFilesCount();
    stats.filesDiskUsage = rServerNode.GetDiskUsage();
    return stats;
}

std::string FormatStatistics(const ServerStatistics& stats) {
    // snprintf truncates anything beyond 511 bytes and always ends the buffer with a NUL.
    char szText[512];
    std::snprintf(szText, sizeof(szText),
                  "Uptime: %d:%.2d:%.2d\r\nUsers online: %d\r\nUsers served: %d\r\n"
                  "Users peak: %d\r\nVoice TX: %" PRIu64 " KBytes\r\nVoice RX: %" PRIu64
                  " KBytes\r\nActive uploads: %d\r\nActive downloads: %d\r\nFiles total: %d\r\n"
                  "Files disk usage: %" PRId64 "\r\n",
                  static_cast<int>(stats.uptimeSeconds / 3600),
                  static_cast<int>(stats.uptimeSeconds % 3600 / 60),
                  static_cast<int>(stats.uptimeSeconds % 60), stats.usersOnline, stats.usersServed,
                  stats.usersPeak, stats.voiceBytesSent / 1024, stats.voiceBytesReceived / 1024,
                  stats.activeUploads, stats.activeDownloads, stats.filesTotal,
                  stats.filesDiskUsage);
    return szText;
}

}  // namespace server
}  // namespace halvoxen
