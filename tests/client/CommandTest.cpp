// Every administration command of the library reaching the server, and its
// effect coming back as messages and in the model.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "protocol/ErrorCodes.h"
#include "tests/client/LibraryTest.h"

namespace halvoxen {
namespace test {
namespace {

// Adds read helpers that also expect the library call to succeed, naming the ID in the failure
// text; on failure they return a zeroed record so the test can go on.
class CommandTest : public LibraryTest {
protected:
    ChannelRecord Channel(int nChannelID) {
        ChannelRecord record{};
        EXPECT_EQ(1, HV_Admin_GetChannel(nChannelID, &record)) << nChannelID;
        return record;
    }
    UserRecord User(int nUserID) {
        UserRecord record{};
        EXPECT_EQ(1, HV_Admin_GetUser(nUserID, &record)) << nUserID;
        return record;
    }
    std::vector<BannedUserRecord> Bans() {
        // Starts at -1, so a count that was never written gives an empty list.
        int32_t nTotal = -1;
        // The first call, with no buffer and size 0, only reports how many bans the model holds;
        // the second fills a buffer of that size.
        EXPECT_EQ(1, HV_Admin_GetBannedUsers(nullptr, 0, &nTotal));
        std::vector<BannedUserRecord> vecBans(nTotal > 0 ? nTotal : 0);
        if (!vecBans.empty()) {
            EXPECT_EQ(1, HV_Admin_GetBannedUsers(vecBans.data(), nTotal, nullptr));
        }
        return vecBans;
    }
    // A value read on the server, under its lock.
    template <typename T>
    T ServerSide(const std::function<T()>& fn) {
        // The value is default-built and then assigned inside Locked, so the server is read under
        // its lock; T must be default-constructible and assignable.
        T value{};
        Locked([&] { value = fn(); });
        return value;
    }
    bool IsBanned(const std::string& strAddress) {
        // Asks the server node directly, so the check does not depend on the library's copy of the
        // ban list.
        return ServerSide<bool>([&] { return Node().IsBanned(strAddress); });
    }
};

TEST_F(CommandTest, AChannelIsMadeUpdatedAndRemoved) {
    ASSERT_TRUE(ConnectAndLogin());
    const int nRoot = ChannelID("/");
    ASSERT_EQ(1, HV_Admin_DoMakeChannel("/Room/", "pw", "First topic", "oppw", 1000));
    // The new channel takes the next ID after the root, so waiting for the added message with
    // nRoot + 1 also checks the numbering.
    const int nRoom = static_cast<int>(Recorder().WaitFor(HV_MSG_CHANNEL_ADDED, nRoot + 1).wParam);
    ASSERT_EQ(nRoot + 1, nRoom);
    ChannelRecord room = Channel(nRoom);
    EXPECT_EQ(nRoot, room.nParentID);
    EXPECT_STREQ("Room", room.szName);
    EXPECT_STREQ("First topic", room.szTopic);
    EXPECT_STREQ("pw", room.szPassword);
    EXPECT_STREQ("oppw", room.szOpPassword);
    EXPECT_EQ(1, room.bPasswordProtected);
    EXPECT_EQ(1, room.bStatic);
    EXPECT_EQ(1000, room.nDiskQuota);

    // An empty password here turns protection off, and the static flag is passed as 0, as the
    // reads below expect.
    ASSERT_EQ(1, HV_Admin_DoUpdateChannel(nRoom, "", "Second topic", "", 0, 2000));
    ASSERT_EQ(nRoom, Recorder().WaitFor(HV_MSG_CHANNEL_UPDATED, nRoom).wParam);
    room = Channel(nRoom);
    EXPECT_STREQ("Second topic", room.szTopic);
    EXPECT_EQ(0, room.bPasswordProtected);
    EXPECT_EQ(0, room.bStatic);
    EXPECT_EQ(2000, room.nDiskQuota);
    // Reads the topic on the server as well, so the change is known to have reached it and not
    // only the model.
    EXPECT_EQ("Second topic",
              ServerSide<std::string>([&] { return Node().GetChannel("/Room/")->GetTopic(); }));

    // A subchannel goes with its parent, and goes first.
    ASSERT_EQ(1, HV_Admin_DoMakeChannel("/Room/Inner/", "", "", "", 0));
    const int nInner = static_cast<int>(Recorder().WaitFor(HV_MSG_CHANNEL_ADDED, nRoom + 1).wParam);
    EXPECT_EQ(nRoom, Channel(nInner).nParentID);
    // Clears the earlier messages so the list below holds only what the removal and the Sync
    // produce.
    Recorder().Take();
    ASSERT_EQ(1, HV_Admin_DoRemoveChannel(nRoom));
    ASSERT_TRUE(Sync());
    // Inner is removed before Room, and the ban list message that closes the list comes from Sync.
    EXPECT_EQ((std::vector<PostedMessage>{Msg(HV_MSG_CHANNEL_REMOVED, nInner),
                                          Msg(HV_MSG_CHANNEL_REMOVED, nRoom),
                                          Msg(HV_MSG_BANLIST_RECEIVED)}),
              Recorder().Take());
    ChannelRecord gone{};
    EXPECT_EQ(0, HV_Admin_GetChannel(nRoom, &gone));
    char szPath[HV_TEXT_SIZE];
    // Both IDs are gone from the model, path lookups included.
    EXPECT_EQ(0, HV_Admin_GetChannelPath(nInner, szPath));
}

TEST_F(CommandTest, RefusalsComeBackAsTheirErrorNumbers) {
    ASSERT_TRUE(ConnectAndLogin());
    ASSERT_EQ(1, HV_Admin_DoMakeChannel("/Twice/", "", "", "", 0));
    ASSERT_EQ(1, HV_Admin_DoMakeChannel("/twice/", "", "", "", 0));  // names ignore case
    ASSERT_EQ(1, HV_Admin_DoMakeChannel("/No/Parent/", "", "", "", 0));
    // The library refuses at once what it cannot name.
    EXPECT_EQ(0, HV_Admin_DoRemoveChannel(999));
    EXPECT_EQ(0, HV_Admin_DoDeleteFile(ChannelID("/"), 999));
    EXPECT_EQ(0, HV_Admin_DoUnBan(nullptr));
    BannedUserRecord ban{};
    std::strcpy(ban.szIPAddress, "10.9.8.7");
    ASSERT_EQ(1, HV_Admin_DoUnBan(&ban));
    ASSERT_TRUE(Sync());
    // A multiset keeps the repeated error number so its count is checked, while the order of
    // arrival does not matter.
    std::multiset<intptr_t> setErrors;
    for (const PostedMessage& message : Recorder().Messages()) {
        if (message.nMessage == HV_MSG_COMMAND_ERROR) {
            // wParam carries the server's error number.
            setErrors.insert(message.wParam);
        }
    }
    EXPECT_EQ((std::multiset<intptr_t>{HV3_ERR_CHANNEL_EXISTS, HV3_ERR_INCORRECT_CHANNEL_PATH,
                                       HV3_ERR_INCORRECT_CHANNEL_PATH, HV3_ERR_FILE_NOT_FOUND,
                                       HV3_ERR_NO_SUCH_BAN}),
              setErrors);
}

TEST_F(CommandTest, AKickClosesTheUsersConnection) {
    Locked([&] { Node().MakeChannel("/Lobby/", "", "", "", true, 0); });
    auto pAlice = JoinedUser("alice", "/Lobby/");
    ASSERT_TRUE(ConnectAndLogin());
    const int nLobby = ChannelID("/Lobby/");
    ASSERT_EQ(1, HV_Admin_DoKick(pAlice->UserID(), nLobby));
    // The kicked user's own socket is closed by the server.
    EXPECT_TRUE(pAlice->WaitClosed());
    EXPECT_EQ(pAlice->UserID(), Recorder().WaitFor(HV_MSG_USER_REMOVED).wParam);
    UserRecord user{};
    // Polled, so the test allows for the model dropping the user some time after the removal
    // message.
    EXPECT_TRUE(Eventually([&] { return HV_Admin_GetUser(pAlice->UserID(), &user) == 0; }));
}

TEST_F(CommandTest, ABanIsListedAndLifted) {
    Locked([&] { Node().MakeChannel("/Lobby/", "", "", "", true, 0); });
    auto pTroll = LoginUser("troll", "127.0.0.3");
    pTroll->Send("join channel=\"/Lobby/\"");
    ASSERT_EQ("done", pTroll->LinesThroughDone().back());
    ASSERT_TRUE(ConnectAndLogin());
    EXPECT_TRUE(Bans().empty());

    ASSERT_EQ(1, HV_Admin_DoBan(pTroll->UserID(), ChannelID("/Lobby/")));
    ASSERT_TRUE(Sync());
    std::vector<BannedUserRecord> vecBans = Bans();
    ASSERT_EQ(1u, vecBans.size());
    EXPECT_STREQ("127.0.0.3", vecBans[0].szIPAddress);
    EXPECT_STREQ("/Lobby/", vecBans[0].szChannelPath);
    EXPECT_STREQ("troll", vecBans[0].szNickname);
    // Only the length of the ban time is checked, so the test does not depend on the clock.
    EXPECT_EQ(16u, std::strlen(vecBans[0].szBanTime)) << vecBans[0].szBanTime;
    EXPECT_TRUE(IsBanned("127.0.0.3"));

    // The program passes back a record it got from the list.
    ASSERT_EQ(1, HV_Admin_DoUnBan(&vecBans[0]));
    ASSERT_TRUE(Sync());
    EXPECT_TRUE(Bans().empty());
    EXPECT_FALSE(IsBanned("127.0.0.3"));
}

TEST_F(CommandTest, AUserIsMovedByPathAndByChannelID) {
    Locked([&] {
        Node().MakeChannel("/A/", "", "", "", true, 0);
        Node().MakeChannel("/B/", "secret", "", "", true, 0);
    });
    auto pCarol = JoinedUser("carol", "/A/");
    ASSERT_TRUE(ConnectAndLogin());
    const int nA = ChannelID("/A/");
    const int nB = ChannelID("/B/");
    const intptr_t nCarol = pCarol->UserID();
    Recorder().Take();

    // The lower-case target still finds /B/ because channel names ignore case, and the move enters
    // /B/ even though it was made with a password.
    ASSERT_EQ(1, HV_Admin_DoMoveUser(pCarol->UserID(), "/A/", "/b/"));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(nB, User(pCarol->UserID()).nChannelID);
    std::vector<PostedMessage> vecUserMessages;
    for (const PostedMessage& message : Recorder().Take()) {
        // Keeps only messages numbered from HV_MSG_USER_ADDED to HV_MSG_USER_REMOVED and drops the
        // rest.
        if (message.nMessage >= HV_MSG_USER_ADDED && message.nMessage <= HV_MSG_USER_REMOVED) {
            vecUserMessages.push_back(message);
        }
    }
    // A move shows in the model as the user's removal followed by its addition.
    EXPECT_EQ((std::vector<PostedMessage>{Msg(HV_MSG_USER_REMOVED, nCarol),
                                          Msg(HV_MSG_USER_ADDED, nCarol)}),
              vecUserMessages);

    ASSERT_EQ(1, HV_Admin_DoMoveUserByID(pCarol->UserID(), nB, nA));
    ASSERT_TRUE(Sync());
    EXPECT_EQ(nA, User(pCarol->UserID()).nChannelID);
    pCarol->Send("pwc");
    // The user's own connection confirms where it now stands.
    EXPECT_EQ("pwc channel=\"/A/\"", pCarol->LinesThrough({"pwc"}).back());
}

TEST_F(CommandTest, AnOperatorIsMadeInTheUsersChannel) {
    Locked([&] { Node().MakeChannel("/Lobby/", "", "", "", true, 0); });
    auto pDave = JoinedUser("dave", "/Lobby/");
    auto pEve = JoinedUser("eve", "/Lobby/");
    ASSERT_TRUE(ConnectAndLogin());
    const int nLobby = ChannelID("/Lobby/");
    EXPECT_EQ(0, HV_Admin_IsChannelOperator(pDave->UserID(), nLobby));
    ASSERT_EQ(1, HV_Admin_DoMakeOperator(pDave->UserID(), nLobby));
    // The operator change arrives as an update of the Lobby.
    ASSERT_EQ(nLobby, Recorder().WaitFor(HV_MSG_CHANNEL_UPDATED, nLobby).wParam);
    // Only dave is made operator; eve, in the same channel, stays without it.
    EXPECT_EQ(1, HV_Admin_IsChannelOperator(pDave->UserID(), nLobby));
    EXPECT_EQ(0, HV_Admin_IsChannelOperator(pEve->UserID(), nLobby));
}

// The motd carries a line feed followed by a command: it must arrive as
// text, and the server must not save.
TEST_F(CommandTest, ServerPropertiesAreUpdatedAsOneRecord) {
    ASSERT_TRUE(ConnectAndLogin());
    ServerPropertiesRecord properties{};
    ASSERT_EQ(1, HV_Admin_GetServerProperties(&properties));
    std::strcpy(properties.szServerName, "Renamed");
    std::strcpy(properties.szMotd, "Line one\nsaveconfig");
    std::strcpy(properties.szServerPassword, "serverpw");
    // With no terminator, the expectations below show the server receiving all 512 bytes, while
    // the record read back holds 511 and its terminator.
    std::memset(properties.szOpMePassword, 'o', sizeof(properties.szOpMePassword));  // no NUL
    properties.nMaxUsers = 5;
    properties.bAllowChannelCreation = 0;
    ASSERT_EQ(1, HV_Admin_DoServerUpdate(&properties));
    ASSERT_TRUE(Sync());

    ServerPropertiesRecord updated{};
    ASSERT_EQ(1, HV_Admin_GetServerProperties(&updated));
    EXPECT_STREQ("Renamed", updated.szServerName);
    // The model returns the line feed as a carriage return and line feed.
    EXPECT_STREQ("Line one\r\nsaveconfig", updated.szMotd);
    EXPECT_STREQ("serverpw", updated.szServerPassword);
    EXPECT_EQ(std::string(511, 'o'), updated.szOpMePassword);
    EXPECT_EQ(5, updated.nMaxUsers);
    EXPECT_EQ(0, updated.bAllowChannelCreation);
    // A field left as it was read stays unchanged.
    EXPECT_EQ(1, updated.bAllowOperators);
    EXPECT_EQ(std::string(512, 'o'),
              ServerSide<std::string>([&] { return Node().GetOpMePassword(); }));
    // No save reached the listener, so the text after the line feed was not run as a command.
    EXPECT_EQ(0, Listener().Count("save"));
}

TEST_F(CommandTest, TheAdministratorAccountChangesAndTheConfigurationIsSaved) {
    ASSERT_TRUE(ConnectAndLogin());
    ASSERT_EQ(1, HV_Admin_DoUpdateAdmin("boss", "new secret"));
    ASSERT_EQ(1, HV_Admin_DoSaveConfig());
    // The save is seen through the listener, and a fresh connection proves the new name and
    // password are in force.
    EXPECT_TRUE(Listener().WaitFor("save"));
    auto pSecond = Connect();
    EXPECT_EQ("done", pSecond->LoginAdmin("boss", "new secret").back());
}

TEST_F(CommandTest, TheQuotaForNewChannelsIsSet) {
    ASSERT_TRUE(ConnectAndLogin());
    ASSERT_EQ(1, HV_Admin_DoFileShare(4096));
    ASSERT_TRUE(Sync());
    char szRoot[HV_TEXT_SIZE];
    std::int64_t nQuota = 0;
    std::int64_t nMaxUsage = 0;
    ASSERT_EQ(1, HV_Admin_GetFileShare(szRoot, &nQuota, &nMaxUsage));
    EXPECT_EQ(4096, nQuota);
    // The maximum usage stays at the value set in LibraryTest::Configure.
    EXPECT_EQ(kMaxDiskUsage, nMaxUsage);
    // The quota is checked on the server too, as the default for channels made from now on.
    EXPECT_EQ(4096, ServerSide<std::int64_t>([&] { return Node().GetDefaultDiskQuota(); }));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
