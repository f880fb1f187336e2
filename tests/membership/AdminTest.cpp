// Administration and moderation as the administrator and channel operators
// use them: bans, moves, operators, channel creation, update and removal,
// and when the configuration is saved.
#include <gtest/gtest.h>

#include <regex>

#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

using Events = std::vector<std::string>;

class AdminTest : public NodeTest {
protected:
    // The base setup runs first. Autosave then makes configuration writes show up as "save" events
    // in the listener.
    void Configure(server::ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        rNode.SetAutoSave(true);
    }
};

TEST_F(AdminTest, ABanRefusesTheNextLoginFromThatAddressUntilLifted) {
    auto pAdmin = LoginAdmin();
    auto pUser = LoginUser("troll", "127.0.0.3");
    pAdmin->Send("ban userid=" + std::to_string(pUser->UserID()));
    EXPECT_EQ("ok", pAdmin->LinesThrough({"ok"}).back());
    pUser->Send("ping");
    EXPECT_EQ("pong", pUser->Line());  // still connected

    pAdmin->Send("listbans");
    // One entry for the single ban plus the line that ends the listing.
    std::vector<std::string> vecLines = pAdmin->LinesThroughDone();
    ASSERT_EQ(2u, vecLines.size());
    // The time of the ban varies, so only its shape is matched. An empty channel marks a
    // server-wide ban.
    EXPECT_TRUE(std::regex_match(vecLines[0],
                                 std::regex("userbanned address=\"127\\.0\\.0\\.3\" channel=\"\" "
                                            "nickname=\"troll\" bantime=\"\\d{4}/\\d\\d/\\d\\d "
                                            "\\d\\d:\\d\\d\"")))
        << vecLines[0];

    pUser->Send("logout");
    EXPECT_EQ("loggedout", pUser->Line());
    // After logging out, a new login from the banned address is refused.
    EXPECT_EQ(ErrorLine(HV3_ERR_SERVER_BANNED), pUser->Login("troll").back());
    pAdmin->Send("unban address=\"127.0.0.3\"");
    EXPECT_EQ("ok", pAdmin->LinesThrough({"ok"}).back());
    EXPECT_EQ("done", pUser->Login("troll").back());
    // A second unban of the same address finds nothing, which shows the first one removed the ban.
    pAdmin->Send("unban address=\"127.0.0.3\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_BAN), pAdmin->LinesThrough({"error"}).back());
}

TEST_F(AdminTest, AMoveNeedsNoPasswordOfTheDestination) {
    auto pAdmin = LoginAdmin();
    auto pUser = LoginUser("mover");
    pAdmin->Send("makechannel channel=\"/Secret/\" password=\"pw\"");
    // The lower-case "/secret" still finds "/Secret/", and the destination password "pw" is not
    // needed.
    pAdmin->Send("moveuser srcchannel=\"/\" destchannel=\"/secret\" userid=" +
                 std::to_string(pUser->UserID()));
    // The three moves are pipelined: the first succeeds, this one names a missing source channel,
    // and the next names an unknown user 99.
    pAdmin->Send("moveuser srcchannel=\"/Gone/\" destchannel=\"/secret\" userid=" +
                 std::to_string(pUser->UserID()));
    pAdmin->Send("moveuser srcchannel=\"/\" destchannel=\"/secret\" userid=99");
    // Reading through the first "error" skips the output of the successful move.
    EXPECT_EQ(ErrorLine(HV3_ERR_INCORRECT_CHANNEL_PATH), pAdmin->LinesThrough({"error"}).back());
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_USER), pAdmin->Line());
    pUser->Send("pwc");
    // The channel is reported with the case it was created with.
    EXPECT_EQ("pwc channel=\"/Secret/\"", pUser->LinesThrough({"pwc"}).back());
}

// An operator may op in its own channel only; the paths compare without
// regard to case or a trailing "/".
TEST_F(AdminTest, OperatorsOpOthersInTheirOwnChannelOnly) {
    // The owner joins first and is user 1; the later operators=[1,2] shows it already holds
    // operator status. The guest is user 2.
    auto pOwner = JoinedUser("owner", "/Room/");
    auto pGuest = JoinedUser("guest", "/Room/");
    Locked([&] { Node().MakeChannel("/Other/", "", "", "", true, 0); });
    // Drains what the direct creation of /Other/ sent, so the following Line calls read the
    // replies to the op commands.
    pGuest->Sync();
    pOwner->Sync();

    pGuest->Send("op userid=2 channel=\"/Room/\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_NOT_OPERATOR), pGuest->Line());
    pOwner->Send("op userid=2 channel=\"/Other/\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_NOT_OPERATOR), pOwner->Line());
    // "/ROOM" matches "/Room/" despite the case and the missing trailing "/". The guest receives
    // the channel update listing both operators.
    pOwner->Send("op userid=2 channel=\"/ROOM\"");
    EXPECT_NE(std::string::npos, pGuest->Line().find("operators=[1,2]"));

    // The guest is now an operator, yet kicking its own ID is answered with no-such-user.
    pGuest->Send("kick userid=2");
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_USER), pGuest->Line());
    pGuest->Send("kick userid=1");
    EXPECT_TRUE(pOwner->WaitClosed());
    EXPECT_TRUE(Listener().WaitFor("disconnected 1"));
}

// The close asked from inside the administrator's own command happens once
// the read that carried it is handled.
TEST_F(AdminTest, TheAdministratorMayKickItself) {
    auto pAdmin = LoginAdmin();
    // The kick and a ping go in one write, so the server handles both from one read. The
    // connection must close even so.
    pAdmin->SendRaw("kick userid=" + std::to_string(pAdmin->UserID()) + "\r\nping\r\n");
    EXPECT_TRUE(pAdmin->WaitClosed());
    EXPECT_TRUE(Listener().WaitFor("disconnected " + std::to_string(pAdmin->UserID())));
}

TEST_F(AdminTest, ChannelsNeedAnExistingParentAUniqueNameAndShortTexts) {
    struct MakeCase {
        std::string path;
        std::string password;
        int error;
    };
    // Order matters: "/A/B/" fails while /A/ is still missing, and "/a" then collides with "/A/".
    // Lengths: a path of 511 characters ("/" + 509 + "/") is refused and 510 is accepted; a
    // password of 511 is refused and 510 is accepted.
    const MakeCase kCases[] = {
        {"/A/B/", "", HV3_ERR_INCORRECT_CHANNEL_PATH},
        {"/A/", "", 0},
        {"/a", "", HV3_ERR_CHANNEL_EXISTS},
        {"/" + std::string(509, 'x') + "/", "", HV3_ERR_INCORRECT_CHANNEL_PATH},
        {"/" + std::string(508, 'x') + "/", "", 0},
        {"/P/", std::string(511, 'p'), HV3_ERR_INCORRECT_CHANNEL_PASSWORD},
        {"/P/", std::string(510, 'p'), 0},
    };
    for (const MakeCase& c : kCases) {
        int nResult = -1;
        Locked([&] { nResult = Node().MakeChannel(c.path, c.password, "", "", false, 0); });
        // On failure, the path and password lengths identify the case.
        EXPECT_EQ(c.error, nResult) << c.path.size() << " " << c.password.size();
    }
}

// Y, X and then A go; everyone inside is disconnected.
TEST_F(AdminTest, RemovingAChannelRemovesItsSubtreeChildrenLastFirst) {
    auto pAdmin = LoginAdmin();
    for (const char* szPath : {"/A/", "/A/X/", "/A/Y/"}) {
        pAdmin->Send(std::string("makechannel channel=\"") + szPath + "\"");
    }
    auto pInX = JoinedUser("x", "/A/X/");
    // /A/Y/Deep/ does not exist before this join, yet it appears among the removals below.
    auto pInY = JoinedUser("y", "/A/Y/Deep/");
    auto pOutside = LoginUser("outside");
    pAdmin->Sync();
    // Clears earlier listener events so the counts below see only this removal.
    Listener().TakeTexts();

    // The path is given in lower case, and all of /A/ is removed.
    pAdmin->Send("removechannel channel=\"/a/\"");
    auto removals = [](const Events& vecLines) {
        Events vecRemovals;
        for (const std::string& strLine : Brief(vecLines)) {
            if (strLine.rfind("removechannel", 0) == 0) {
                vecRemovals.push_back(strLine);
            }
        }
        return vecRemovals;
    };
    const Events kExpected{"removechannel /A/Y/Deep/", "removechannel /A/Y/", "removechannel /A/X/",
                           "removechannel /A/"};
    // The admin and a user outside the subtree see the same order: deepest first, Y before X, and
    // the parent last.
    EXPECT_EQ(kExpected, removals(pAdmin->Sync()));
    EXPECT_EQ(kExpected, removals(pOutside->Sync()));
    EXPECT_TRUE(pInX->WaitClosed());
    EXPECT_TRUE(pInY->WaitClosed());
    EXPECT_EQ(nullptr, Node().GetChannel("/A/"));
    EXPECT_EQ(1, Listener().Count("removed /A/Y/Deep/"));
    EXPECT_EQ(1, Listener().Count("removed /A/"));
    // The whole subtree removal writes the configuration only once.
    EXPECT_EQ(1, Listener().Count("save"));  // /A/ was static
}

TEST_F(AdminTest, OnlyStaticChannelChangesSaveAutomatically) {
    auto pAdmin = LoginAdmin();
    auto pUser = LoginUser("user");
    Listener().TakeTexts();
    pUser->Send("join channel=\"/Temp/\"");
    pUser->LinesThroughDone();
    pAdmin->Send("makechannel channel=\"/Static/\"");
    pAdmin->Sync();
    // Creating /Temp/ by joining it records no save; the makechannel of /Static/ records one.
    EXPECT_EQ((Events{"created /Temp/", "joined 2 /Temp/", "created /Static/", "save"}),
              Listener().TakeTexts());

    pAdmin->Send("updatechannel channel=\"/Temp/\" password=\"\" topic=\"t\" static=0");
    pAdmin->Send("updatechannel channel=\"/Static/\" password=\"\" topic=\"t\" static=1");
    pAdmin->Send("ban userid=2");
    pAdmin->Send("saveconfig");
    pAdmin->Sync();
    // The four commands record two saves in all, listed after both updates.
    EXPECT_EQ((Events{"updated /Temp/", "updated /Static/", "save", "save"}),
              Listener().TakeTexts());
}

// The root keeps its password and static mark and is not reported.
TEST_F(AdminTest, UpdatingTheRootChangesTopicQuotaAndOpPasswordOnly) {
    auto pAdmin = LoginAdmin();
    Listener().TakeTexts();
    pAdmin->Send(
        "updatechannel channel=\"/\" password=\"pw\" topic=\"Top\" static=0 diskquota=5 "
        "oppassword=\"op\"");
    // The password "pw" and static=0 are ignored for the root; topic, disk quota and op password
    // are applied.
    EXPECT_EQ(
        "updatechannel channel=\"/\" password=\"\" static=1 oppassword=\"op\" topic=\"Top\" "
        "operators=[] usercount=0 diskquota=5",
        pAdmin->Line());
    // The root update raises no listener event and so no save.
    EXPECT_EQ(Events{}, Listener().TakeTexts());
}

TEST_F(AdminTest, UpdateServerMergesTheGivenKeysAndPasswordWins) {
    auto pUser = LoginUser("user");
    auto pAdmin = LoginAdmin();
    // Both serverpassword and password are given, and "b" from password is the one stored.
    pAdmin->Send("updateserver maxusers=5000 serverpassword=\"a\" password=\"b\"");
    // Keys not given keep their current values; autosave=1 comes from Configure.
    EXPECT_EQ(
        "serverupdate servername=\"\" motd=\"\" forwarding=1 channels=1 operators=1 "
        "maxusers=5000 serverpassword=\"b\" opmepassword=\"\" autosave=1",
        pAdmin->Line());
    // The non-admin user's copy leaves out the server password, the opme password and autosave.
    EXPECT_EQ(
        "serverupdate servername=\"\" motd=\"\" forwarding=1 channels=1 operators=1 "
        "maxusers=5000",
        pUser->Line());
    EXPECT_EQ(5000, Node().GetMaxUsers());
    EXPECT_EQ("b", Node().GetServerPassword());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
