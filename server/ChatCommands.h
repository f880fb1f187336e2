// The chat commands: a channel message whose content begins with "/" is
// answered to its sender alone instead of reaching the channel. "/help",
// "/stats", "/op", "/opme" and "/chpasswd" are known; the command word is
// matched without regard to letter case.
// ProcessChatCommand runs under the node lock (it is called from the node's
// message routing); the statistics text is a pure function.
#pragma once

#include <cstdint>
#include <string>

#include "server/TextMessage.h"

namespace halvoxen {
namespace server {

class ServerNode;

// The values of the "/stats" text.
struct ServerStatistics {
    int64_t uptimeSeconds = 0;
    int usersOnline = 0;
    int usersServed = 0;
    int usersPeak = 0;
    uint64_t voiceBytesSent = 0;
    uint64_t voiceBytesReceived = 0;
    int activeUploads = 0;
    int activeDownloads = 0;
    int filesTotal = 0;
    int64_t filesDiskUsage = 0;
};

// True when the content is not empty and starts with "/".
bool IsChatCommand(const std::string& strContent);

// The reply to the command in msg.content, sent by msg.from for the channel
// msg.channel; empty when the content is no chat command.
std::string ProcessChatCommand(ServerNode& rServerNode, const TextMessage& msg);

// The node's statistics now.
ServerStatistics CollectStatistics(const ServerNode& rServerNode);

// The "/stats" text, voice in whole KBytes.
std::string FormatStatistics(const ServerStatistics& stats);

}  // namespace server
}  // namespace halvoxen
