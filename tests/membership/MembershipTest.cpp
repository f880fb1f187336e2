// Who receives what when users join and leave channels, log out and send
// text messages: each receiver's events in order, one table per topic.
#include <gtest/gtest.h>

#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

using Events = std::vector<std::string>;

// Users 1 to 3 and the administrator (4); a static /Lobby/ holding user 1.
class MembershipTest : public NodeTest {
protected:
    // Made static, so it is never removed when emptied; the bottom-up removal test relies on that.
    void Configure(server::ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        rNode.MakeChannel("/Lobby/", "", "", "", true, 0);
    }
    // This login order gives users 1 to 3 and the administrator the IDs 1 to 4 that the tables
    // use. The Sync pass drains the login traffic, so each case sees only its own command's
    // events.
    void SetUp() override {
        NodeTest::SetUp();
        m_pOne = JoinedUser("one", "/Lobby/");
        m_pTwo = LoginUser("two");
        m_pThree = LoginUser("three");
        m_pAdmin = LoginAdmin();
        for (TestClient* pClient : Clients()) {
            pClient->Sync();
        }
    }
    // Actor n is element n - 1, and both the result of Run and every table follow this order.
    std::vector<TestClient*> Clients() {
        return {m_pOne.get(), m_pTwo.get(), m_pThree.get(), m_pAdmin.get()};
    }
    // The actor's command, then what each client received, actor first
    // synchronised so that the whole command has run.
    std::vector<Events> Run(int nActor, const std::string& strCommand, bool bBrief) {
        std::vector<TestClient*> vecClients = Clients();
        vecClients[nActor - 1]->Send(strCommand);
        std::vector<Events> vecReceived(vecClients.size());
        vecReceived[nActor - 1] = vecClients[nActor - 1]->Sync();
        for (size_t i = 0; i < vecClients.size(); ++i) {
            if (static_cast<int>(i) != nActor - 1) {
                vecReceived[i] = vecClients[i]->Sync();
            }
        }
        // Applied to every receiver, the actor included; the message test passes false because it
        // compares whole messagedeliver lines.
        if (bBrief) {
            for (Events& events : vecReceived) {
                events = Brief(events);
            }
        }
        return vecReceived;
    }

    std::unique_ptr<TestClient> m_pOne, m_pTwo, m_pThree, m_pAdmin;
};

// actor is the 1-based position in Clients(), and expected holds one brief list per client in the
// same order.
struct Case {
    int actor;
    const char* command;
    std::vector<Events> expected;  // users 1, 2, 3, administrator
};

TEST_F(MembershipTest, JoiningLeavingAndLoggingOutTellEachReceiverItsEvents) {
    // The cases run in order on one node, each starting where the last left off. In the first,
    // user 2 joins /Lobby/ and gets the joined block listing both members up to done. User 1 and
    // the administrator get adduser 2, and every client gets the new count 2, user 3 included
    // though it is in no channel. The op cases make user 2 an operator, which its logout must
    // undo.
    const Case kCases[] = {
        {2,
         "join channel=\"/Lobby/\"",
         {{"adduser 2 /Lobby/", "updatechannel /Lobby/ 2"},
          {"joined /Lobby/", "adduser 1 /Lobby/", "adduser 2 /Lobby/", "done",
           "updatechannel /Lobby/ 2"},
          {"updatechannel /Lobby/ 2"},
          {"adduser 2 /Lobby/", "updatechannel /Lobby/ 2"}}},
        {2,
         "leave",
         {{"removeuser 2 /Lobby/", "updatechannel /Lobby/ 1"},
          {"left /Lobby/", "updatechannel /Lobby/ 1"},
          {"updatechannel /Lobby/ 1"},
          {"removeuser 2 /Lobby/", "updatechannel /Lobby/ 1"}}},
        // A missing channel is created, with its creator as operator.
        {3,
         "join channel=\"/New/\"",
         {{"addchannel /New/ 0", "updatechannel /New/ 1"},
          {"addchannel /New/ 0", "updatechannel /New/ 1"},
          {"addchannel /New/ 0", "joined /New/", "adduser 3 /New/", "done",
           "updatechannel /New/ 1"},
          {"addchannel /New/ 0", "adduser 3 /New/", "updatechannel /New/ 1"}}},
        // The channel left behind empty disappears.
        {3,
         "join channel=\"/Lobby/\"",
         {{"updatechannel /New/ 0", "removechannel /New/", "adduser 3 /Lobby/",
           "updatechannel /Lobby/ 2"},
          {"updatechannel /New/ 0", "removechannel /New/", "updatechannel /Lobby/ 2"},
          {"left /New/", "updatechannel /New/ 0", "removechannel /New/", "joined /Lobby/",
           "adduser 1 /Lobby/", "adduser 3 /Lobby/", "done", "updatechannel /Lobby/ 2"},
          {"removeuser 3 /New/", "updatechannel /New/ 0", "removechannel /New/",
           "adduser 3 /Lobby/", "updatechannel /Lobby/ 2"}}},
        // Joining the same channel again takes the user out and puts it back.
        {3,
         "join channel=\"lobby\"",
         {{"removeuser 3 /Lobby/", "adduser 3 /Lobby/", "updatechannel /Lobby/ 2"},
          {"updatechannel /Lobby/ 2"},
          {"joined /Lobby/", "adduser 1 /Lobby/", "adduser 3 /Lobby/", "done",
           "updatechannel /Lobby/ 2"},
          {"removeuser 3 /Lobby/", "adduser 3 /Lobby/", "updatechannel /Lobby/ 2"}}},
        {4,
         "op userid=2 channel=\"/\"",
         {{"updatechannel / 0"},
          {"updatechannel / 0"},
          {"updatechannel / 0"},
          {"updatechannel / 0"}}},
        {4,
         "op userid=2 channel=\"/Lobby/\"",
         {{"updatechannel /Lobby/ 2"},
          {"updatechannel /Lobby/ 2"},
          {"updatechannel /Lobby/ 2"},
          {"updatechannel /Lobby/ 2"}}},
        // An operator logging out loses the mark in every channel.
        {2,
         "logout",
         {{"updatechannel / 0", "updatechannel /Lobby/ 2"},
          {"updatechannel / 0", "updatechannel /Lobby/ 2", "loggedout"},
          {"updatechannel / 0", "updatechannel /Lobby/ 2"},
          {"updatechannel / 0", "updatechannel /Lobby/ 2", "loggedout 2"}}},
    };
    // Streaming the command names the failing case; the bare "lobby" is expected to resolve to
    // /Lobby/.
    for (const Case& c : kCases) {
        EXPECT_EQ(c.expected, Run(c.actor, c.command, true)) << c.command;
    }
}

TEST_F(MembershipTest, RefusedJoinsLeaveTheUserWhereItWas) {
    // The clients are synced after this so the notices of the new /Secret/ channel do not count
    // against the final empty check.
    Locked([&] {
        Node().MakeChannel("/Secret/", "pw", "", "", true, 0);
        Node().SetAllowChannelCreation(false);
    });
    for (TestClient* pClient : Clients()) {
        pClient->Sync();
    }
    // The password differs from "pw" only in letter case, so the refusal shows that the password
    // check is case-sensitive.
    m_pOne->Send("join channel=\"/Secret/\" password=\"PW\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_INCORRECT_CHANNEL_PASSWORD), m_pOne->Line());
    m_pOne->Send("join channel=\"/Missing/\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_CHANNEL_CREATION_DISABLED), m_pOne->Line());
    // pwc shows that neither refusal moved user 1 out of /Lobby/, and GetChannel shows that
    // nothing was created.
    m_pOne->Send("pwc");
    EXPECT_EQ("pwc channel=\"/Lobby/\"", m_pOne->Line());
    EXPECT_EQ(nullptr, Node().GetChannel("/Missing/"));
    EXPECT_TRUE(m_pAdmin->Sync().empty());
}

// /Lobby/A/ and /Lobby/A/B/ are made by a user; when B empties, B and then
// A go, and the static /Lobby/ stops the walk.
TEST_F(MembershipTest, EmptiedUserChannelsGoBottomUpUntilAStaticOne) {
    // Moving five down into B leaves A empty but still present while B sits beneath it, as A's
    // later removal shows.
    auto pFive = JoinedUser("five", "/Lobby/A/");
    pFive->Send("join channel=\"/Lobby/A/B/\"");
    EXPECT_EQ("done", pFive->LinesThroughDone().back());
    m_pAdmin->Sync();
    // With the administrator also drained, only what the leave causes is compared.
    Listener().TakeTexts();
    pFive->Send("leave");
    pFive->Sync();
    // B loses its user, its count drops to 0, then B goes and after it A; the listener hears the
    // same walk.
    EXPECT_EQ((Events{"removeuser 5 /Lobby/A/B/", "updatechannel /Lobby/A/B/ 0",
                      "removechannel /Lobby/A/B/", "removechannel /Lobby/A/"}),
              Brief(m_pAdmin->Sync()));
    EXPECT_EQ((Events{"left 5 /Lobby/A/B/", "removed /Lobby/A/B/", "removed /Lobby/A/"}),
              Listener().TakeTexts());
    EXPECT_NE(nullptr, Node().GetChannel("/Lobby/"));
}

struct MessageCase {
    int actor;
    std::string command;
    std::vector<Events> expected;  // full lines for users 1, 2, 3, administrator
};

// User 2 joins first, so /Lobby/ holds users 1 and 2 while user 3 is in no channel.
TEST_F(MembershipTest, TextMessagesReachTheirReceiversAndAdministratorCopies) {
    Run(2, "join channel=\"/Lobby/\"", false);
    // A null channel leaves the field off, as in the broadcast, while an empty one appends
    // channel="". So deliver(1, 1, 3, "hi", "") gives messagedeliver type=1 from=1 to=3
    // content="hi" channel="".
    auto deliver = [](int nType, int nFrom, int nTo, const std::string& strContent,
                      const char* szChannel) {
        std::string strLine = "messagedeliver type=" + std::to_string(nType) +
                              " from=" + std::to_string(nFrom) + " to=" + std::to_string(nTo) +
                              " content=\"" + strContent + "\"";
        if (szChannel != nullptr) {
            strLine += std::string(" channel=\"") + szChannel + "\"";
        }
        return strLine;
    };
    // The doubled backslashes put a literal backslash-r backslash-n pair in the expected line,
    // which is the escaped form the line travels in.
    const std::string strHelp =
        "Valid commands are:\\r\\n/help - The message you're viewing now.\\r\\n/op PASSWORD - "
        "Become operator of the channel using the operator password.\\r\\n/opme PASSWORD - A "
        "way to become operator of any channel by using the server's op-me password.\\r\\n"
        "/chpasswd OLDPASSWORD NEWPASSWORD - Set new channel password.\\r\\n/stats - Show "
        "server statistics.";
    // A private message leaves its sender only ok and copies it to the administrator. A channel
    // message reaches the members and the administrator but not user 3, and echoes the channel as
    // written (/lobby). /help answers the sender alone, and a broadcast reaches all four. The
    // administrator's own messages give it no copy. to=0 reaches only the administrator, and
    // failed sends answer only the sender.
    const MessageCase kCases[] = {
        {1,
         "message type=1 to=3 content=\"hi\"",
         {{"ok"}, {}, {deliver(1, 1, 3, "hi", "")}, {deliver(1, 1, 3, "hi", "")}}},
        {1,
         "message type=2 channel=\"/lobby\" content=\"all\"",
         {{deliver(2, 1, 0, "all", "/lobby"), "ok"},
          {deliver(2, 1, 0, "all", "/lobby")},
          {},
          {deliver(2, 1, 0, "all", "/lobby")}}},
        {1,
         "message type=2 channel=\"/Lobby/\" content=\"/help\"",
         {{deliver(2, 1, 0, strHelp, "/Lobby/"), "ok"}, {}, {}, {}}},
        {2,
         "message type=2 channel=\"/Lobby/\" content=\"\"",
         {{deliver(2, 2, 0, "", "/Lobby/")},
          {deliver(2, 2, 0, "", "/Lobby/"), "ok"},
          {},
          {deliver(2, 2, 0, "", "/Lobby/")}}},
        {4,
         "message type=3 content=\"news\"",
         {{deliver(3, 4, 0, "news", nullptr)},
          {deliver(3, 4, 0, "news", nullptr)},
          {deliver(3, 4, 0, "news", nullptr)},
          {deliver(3, 4, 0, "news", nullptr), "ok"}}},
        {4,
         "message type=4 to=3 content=\"warn\"",
         {{}, {}, {deliver(4, 4, 3, "warn", "")}, {"ok"}}},
        {4,
         "message type=1 to=1 content=\"psst\"",
         {{deliver(1, 4, 1, "psst", "")}, {}, {}, {"ok"}}},
        {2,
         "message type=1 to=0 content=\"anyone\"",
         {{}, {"ok"}, {}, {deliver(1, 2, 0, "anyone", "")}}},
        {2, "message type=1 to=99 content=\"x\"", {{}, {ErrorLine(HV3_ERR_NO_SUCH_USER)}, {}, {}}},
        {2,
         "message type=2 channel=\"/Nowhere/\" content=\"x\"",
         {{}, {ErrorLine(HV3_ERR_INCORRECT_CHANNEL_PATH)}, {}, {}}},
    };
    Listener().TakeTexts();
    for (const MessageCase& c : kCases) {
        EXPECT_EQ(c.expected, Run(c.actor, c.command, false)) << c.command;
    }
    // The listener gets the canonical /Lobby/ path and includes /help and the empty message, but
    // hears nothing of to=0 or the refused sends.
    EXPECT_EQ((Events{"usermsg 1 3 hi", "channelmsg 1 /Lobby/ all", "channelmsg 1 /Lobby/ /help",
                      "channelmsg 2 /Lobby/ ", "broadcast 4 news", "adminmsg 4 3 warn",
                      "usermsg 4 1 psst"}),
              Listener().TakeTexts());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
