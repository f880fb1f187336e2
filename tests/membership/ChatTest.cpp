// The chat commands of channel messages: every reply in one table, and the
// statistics text.
#include <gtest/gtest.h>

#include "server/ChatCommands.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

class ChatTest : public NodeTest {
protected:
    // The reply to a chat command sent by client to strPath, unescaped.
    static std::string Ask(TestClient& client, const std::string& strCommand,
                           const std::string& strPath = "/Lobby/") {
        // A type 2 message carries the chat command. The reply comes as a messagedeliver, and the
        // "ok" for the send is consumed afterwards so the next Ask starts clean.
        client.Send("message type=2 channel=\"" + strPath + "\" content=\"" + strCommand + "\"");
        std::string strLine = client.LinesThrough({"messagedeliver"}).back();
        client.LinesThrough({"ok"});
        // The content is cut between content=" (9 characters) and the last "\" channel=", so it
        // relies on content coming before channel. Only \r\n escapes are undone.
        const size_t nStart = strLine.find("content=\"") + 9;
        std::string strContent = strLine.substr(nStart, strLine.rfind("\" channel=") - nStart);
        size_t nPos;
        while ((nPos = strContent.find("\\r\\n")) != std::string::npos) {
            strContent.replace(nPos, 4, "\r\n");
        }
        return strContent;
    }
};

TEST_F(ChatTest, CommandsAnswerTheSenderOnly) {
    Locked([&] { Node().MakeChannel("/Lobby/", "pw", "", "", true, 0); });
    auto pOwner = LoginUser("owner");
    pOwner->Send("join channel=\"/Lobby/\" password=\"pw\"");
    pOwner->LinesThroughDone();
    auto pMember = LoginUser("member");
    pMember->Send("join channel=\"/Lobby/\" password=\"pw\"");
    pMember->LinesThroughDone();
    // The owner is made operator directly on the node, not through a command.
    Locked([&] { Node().GetChannel("/Lobby/")->AddOperator(pOwner->UserID()); });
    pOwner->Sync();

    struct ChatCase {
        TestClient* sender;
        const char* command;
        const char* reply;
    };
    // Commands ignore case ("/OPME"), and runs of spaces between arguments are tolerated. "/op "
    // with only a trailing space still lacks a password. The successful chpasswd comes after the
    // other chpasswd cases, so those still see "pw".
    const ChatCase kCases[] = {
        {pMember.get(), "/op", "Missing password parameter"},
        {pMember.get(), "/op ", "Missing password parameter"},
        {pMember.get(), "/op anything", "Invalid password."},
        {pMember.get(), "/OPME anything", "Invalid password."},
        {pMember.get(), "/chpasswd pw new", "Requires operator status."},
        {pOwner.get(), "/chpasswd pw", "Syntax error."},
        {pOwner.get(), "/chpasswd wrong new", "Invalid password."},
        {pOwner.get(), "/chpasswd  pw   new", "New password set on channel."},
        {pOwner.get(), "/", "Unknown command."},
        {pOwner.get(), "/frob", "Unknown command."},
    };
    for (const ChatCase& c : kCases) {
        EXPECT_EQ(c.reply, Ask(*c.sender, c.command)) << c.command;
    }
    // Only the one successful chpasswd changed the stored password.
    EXPECT_EQ("new", Node().GetChannel("/Lobby/")->GetPassword());
}

TEST_F(ChatTest, OpPasswordsMakeTheSenderOperator) {
    Locked([&] {
        // The fourth argument is the op password that "/op chanop" is checked against; the opme
        // password is server-wide and, sent to "/", makes the sender operator of the root.
        Node().MakeChannel("/Lobby/", "", "", "chanop", true, 0);
        Node().SetOpMePassword("opme");
    });
    auto pUser = JoinedUser("user", "/Lobby/");
    EXPECT_EQ("You are now operator.", Ask(*pUser, "/op chanop"));
    // The only user logged in is user 1.
    EXPECT_TRUE(Node().GetChannel("/Lobby/")->IsOperator(1));
    EXPECT_EQ("You are now operator.", Ask(*pUser, "/opme opme", "/"));
    EXPECT_TRUE(Node().GetRootChannel()->IsOperator(1));
}

TEST_F(ChatTest, ChpasswdOnTheRootAnswersButKeepsItsPassword) {
    auto pUser = JoinedUser("user", "/");
    Locked([&] {
        Node().GetRootChannel()->SetPassword("old");
        Node().GetRootChannel()->AddOperator(1);
    });
    // The reply reports success, but the check below shows the root password is unchanged.
    EXPECT_EQ("New password set on channel.", Ask(*pUser, "/chpasswd old new", "/"));
    EXPECT_EQ("old", Node().GetRootChannel()->GetPassword());
}

TEST_F(ChatTest, StatsRightAfterStartCountTheOneUser) {
    auto pUser = JoinedUser("user", "/Lobby/");
    const std::string strStats = Ask(*pUser, "/STATS please");
    const std::string strExpectedTail =
        "\r\nUsers online: 1\r\nUsers served: 1\r\nUsers peak: 1\r\nVoice TX: 0 KBytes\r\n"
        "Voice RX: 0 KBytes\r\nActive uploads: 0\r\nActive downloads: 0\r\nFiles total: 0\r\n"
        "Files disk usage: 0\r\n";
    // The node has just started, so uptime is still under ten seconds.
    EXPECT_EQ(0u, strStats.rfind("Uptime: 0:00:0", 0)) << strStats;
    // Everything after the uptime line is fixed: one user online, served and peak, and no traffic
    // or files.
    EXPECT_EQ(strExpectedTail, strStats.substr(strStats.find("\r\n")));
}

TEST(StatisticsTextTest, VoiceIsShownInWholeKBytes) {
    server::ServerStatistics stats;
    // 11045 seconds are shown as 3:04:05, with two-digit minutes and seconds.
    stats.uptimeSeconds = 3 * 3600 + 4 * 60 + 5;
    // Voice is rounded down to whole KBytes: 1023 bytes give 0 and 1024 give 1. A disk usage of -1
    // is printed unchanged.
    stats.voiceBytesSent = 1023;
    stats.voiceBytesReceived = 1024;
    stats.filesDiskUsage = -1;
    EXPECT_EQ(
        "Uptime: 3:04:05\r\nUsers online: 0\r\nUsers served: 0\r\nUsers peak: 0\r\n"
        "Voice TX: 0 KBytes\r\nVoice RX: 1 KBytes\r\nActive uploads: 0\r\nActive downloads: 0\r\n"
        "Files total: 0\r\nFiles disk usage: -1\r\n",
        server::FormatStatistics(stats));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
