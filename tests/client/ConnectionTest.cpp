// The library's connection as the administration program sees it: the
// attempt, the administrator login and the model it brings, refusals, and
// the ways a connection ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "protocol/ErrorCodes.h"
#include "tests/client/LibraryTest.h"

namespace halvoxen {
namespace test {
namespace {

using ConnectionTest = LibraryTest;

TEST_F(ConnectionTest, LoginPostsTheRootThenTheChannelsThenTheirUsers) {
    Locked([&] { Node().MakeChannel("/Lobby/", "", "Chat here", "", true, 0); });
    auto pAlice = JoinedUser("alice", "/Lobby/");
    ASSERT_TRUE(ConnectAndLogin());

    const int nRoot = ChannelID("/");
    const int nLobby = ChannelID("/Lobby/");
    const intptr_t nAlice = pAlice->UserID();
    // Uses Messages, not Take, so the list holds everything since the connection started: the
    // success, the root before the Lobby, the Lobby's member, and the ban list that Sync asked
    // for.
    EXPECT_EQ(
        (std::vector<PostedMessage>{Msg(HV_MSG_CONNECT_SUCCESS), Msg(HV_MSG_CHANNEL_ADDED, nRoot),
                                    Msg(HV_MSG_CHANNEL_ADDED, nLobby),
                                    Msg(HV_MSG_USER_ADDED, nAlice), Msg(HV_MSG_BANLIST_RECEIVED)}),
        Recorder().Messages());

    ChannelRecord root{};
    ASSERT_EQ(1, HV_Admin_GetChannel(nRoot, &root));
    // The root has no parent, shown as 0, and an empty name.
    EXPECT_EQ(0, root.nParentID);
    EXPECT_STREQ("", root.szName);
    ChannelRecord lobby{};
    ASSERT_EQ(1, HV_Admin_GetChannel(nLobby, &lobby));
    EXPECT_EQ(nRoot, lobby.nParentID);
    EXPECT_EQ(nLobby, lobby.nChannelID);
    EXPECT_STREQ("Lobby", lobby.szName);
    EXPECT_STREQ("Chat here", lobby.szTopic);
    EXPECT_EQ(1, lobby.bStatic);
    EXPECT_EQ(0, lobby.bPasswordProtected);

    UserRecord user{};
    ASSERT_EQ(1, HV_Admin_GetUser(pAlice->UserID(), &user));
    EXPECT_EQ(pAlice->UserID(), user.nUserID);
    EXPECT_STREQ("alice", user.szNickname);
    EXPECT_EQ(nLobby, user.nChannelID);
    EXPECT_STREQ("127.0.0.1", user.szIPAddress);
    // The model also holds the UDP port that the user's connection announced.
    EXPECT_EQ(pAlice->UdpPort(), user.nUdpPort);
    EXPECT_EQ(0, HV_IsUserTalking(pAlice->UserID()));

    ServerPropertiesRecord properties{};
    ASSERT_EQ(1, HV_Admin_GetServerProperties(&properties));
    EXPECT_STREQ("Test server", properties.szServerName);
    EXPECT_EQ(1000, properties.nMaxUsers);
    char szRoot[HV_TEXT_SIZE];
    std::int64_t nQuota = -1;
    std::int64_t nMaxUsage = -1;
    ASSERT_EQ(1, HV_Admin_GetFileShare(szRoot, &nQuota, &nMaxUsage));
    // The file-sharing root and maximum usage are the ones LibraryTest::Configure gave the server.
    EXPECT_EQ(FilesDir(), szRoot);
    EXPECT_EQ(kMaxDiskUsage, nMaxUsage);
}

// Users outside any channel cannot be shown in the tree: they are in the
// model, without a message, until they join one.
TEST_F(ConnectionTest, AUserLoggedInOutsideAnyChannelIsKnownButNotAnnounced) {
    ASSERT_TRUE(ConnectAndLogin());
    Recorder().Take();
    auto pBob = LoginUser("bob");
    // Sync lets the library catch up with bob's login before the model is read.
    ASSERT_TRUE(Sync());
    UserRecord user{};
    ASSERT_EQ(1, HV_Admin_GetUser(pBob->UserID(), &user));
    EXPECT_STREQ("bob", user.szNickname);
    // Channel ID 0 here means the user is in no channel.
    EXPECT_EQ(0, user.nChannelID);
    EXPECT_EQ(0u, Recorder().Count(HV_MSG_USER_ADDED));

    pBob->Send("join channel=\"/Fresh/\"");
    ASSERT_EQ("done", pBob->LinesThroughDone().back());
    const intptr_t nBob = pBob->UserID();
    ASSERT_EQ(nBob, Recorder().WaitFor(HV_MSG_USER_ADDED).wParam);
    ASSERT_TRUE(Sync());  // the channel's update with its new operator follows
    ASSERT_EQ(1, HV_Admin_GetUser(pBob->UserID(), &user));
    EXPECT_EQ(ChannelID("/Fresh/"), user.nChannelID);
    // Joining a channel that did not exist made it, with bob as its operator.
    EXPECT_EQ(1, HV_Admin_IsChannelOperator(pBob->UserID(), user.nChannelID));

    pBob->Close();
    EXPECT_EQ(nBob, Recorder().WaitFor(HV_MSG_USER_REMOVED).wParam);
    EXPECT_TRUE(Eventually([&] { return HV_Admin_GetUser(nBob, &user) == 0; }));
}

TEST_F(ConnectionTest, AWrongPasswordIsRefusedWith200AndTheConnectionStays) {
    ASSERT_TRUE(ConnectLibrary());
    // The call only sends the login, so it returns 1; the refusal arrives later as a message.
    ASSERT_EQ(1, HV_Admin_DoLogin(kAdminName, "wrong"));
    EXPECT_EQ(Msg(HV_MSG_COMMAND_ERROR, HV3_ERR_INCORRECT_PASSWORD),
              Recorder().WaitFor(HV_MSG_COMMAND_ERROR));
    EXPECT_EQ(1, HV_Admin_IsConnected());
    // File commands are refused at once while the administrator is not logged in.
    EXPECT_EQ(0, HV_Admin_DoSendFile(1, "/etc/hostname"));  // not logged in

    ASSERT_EQ(1, HV_Admin_DoLogin(kAdminName, kAdminPassword));
    EXPECT_TRUE(Sync());
}

TEST_F(ConnectionTest, AnAttemptOnAClosedPortPosts1476) {
    // A port with nothing listening on it; 0 would mean none was found.
    const int nPort = TestServer::FindFreePort();
    ASSERT_NE(0, nPort);
    // Returns 1 because the attempt runs in the background; the failure comes only as a message,
    // and nothing else is posted.
    ASSERT_EQ(1, HV_Admin_Connect("127.0.0.1", nPort));
    EXPECT_EQ(HV_MSG_CONNECT_FAILED, Recorder().WaitFor(HV_MSG_CONNECT_FAILED).nMessage);
    EXPECT_EQ(0, HV_Admin_IsConnecting());
    EXPECT_EQ(0, HV_Admin_IsConnected());
    EXPECT_EQ((std::vector<PostedMessage>{Msg(HV_MSG_CONNECT_FAILED)}), Recorder().Messages());
}

TEST_F(ConnectionTest, AHostThatCannotBeResolvedPosts1476) {
    ASSERT_EQ(1, HV_Admin_Connect("no-such-host.invalid", m_server.TcpPort()));
    // Waits up to 20 seconds because resolving the name can take much longer than a refused
    // connection.
    EXPECT_EQ(HV_MSG_CONNECT_FAILED, Recorder().WaitFor(HV_MSG_CONNECT_FAILED, -1, 20000).nMessage);
    // An empty host or port 0 is refused without any attempt.
    EXPECT_EQ(0, HV_Admin_Connect("", m_server.TcpPort()));
    EXPECT_EQ(0, HV_Admin_Connect("127.0.0.1", 0));
}

TEST_F(ConnectionTest, TheServerStoppingPosts1477) {
    ASSERT_TRUE(ConnectAndLogin());
    m_server.Stop();
    EXPECT_EQ(HV_MSG_CONNECTION_LOST, Recorder().WaitFor(HV_MSG_CONNECTION_LOST).nMessage);
    EXPECT_EQ(0, HV_Admin_IsConnected());
    // Commands are refused once the connection is gone.
    EXPECT_EQ(0, HV_Admin_DoSaveConfig());
}

// The program asked for the end: nothing follows, and a new connection
// starts from an empty model.
TEST_F(ConnectionTest, DisconnectPostsNothingAndReconnectingStartsAfresh) {
    ASSERT_TRUE(ConnectAndLogin());
    EXPECT_EQ(0, HV_Admin_Connect("127.0.0.1", m_server.TcpPort()));  // one connection at a time
    const int nOldRoot = ChannelID("/");
    HV_Admin_Disconnect();
    EXPECT_EQ(0, HV_Admin_IsConnected());
    EXPECT_EQ(0, HV_Admin_DoSaveConfig());
    // The server's listener sees the disconnect, yet the library posts no connection-lost message
    // within 300 ms.
    EXPECT_TRUE(Listener().WaitFor("disconnected 1"));
    EXPECT_FALSE(Recorder().WaitFor(HV_MSG_CONNECTION_LOST, -1, 300).nMessage);

    Recorder().Take();
    ASSERT_TRUE(ConnectAndLogin());
    // The model is rebuilt, so the root gets a fresh ID and the old one finds nothing.
    EXPECT_NE(nOldRoot, ChannelID("/"));
    ChannelRecord record{};
    EXPECT_EQ(0, HV_Admin_GetChannel(nOldRoot, &record));
}

// A peer that is not our server: lines before its welcome count for
// nothing, and an event line that never ends may not grow without bound.
TEST_F(ConnectionTest, AnEndlessEventLineEndsTheConnection) {
    // Listens on loopback with port 0 left in the address, so the system picks a port; getsockname
    // then reads it back for the connect.
    const int nListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(nListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t nLength = sizeof(address);
    ASSERT_EQ(0, ::getsockname(nListener, reinterpret_cast<sockaddr*>(&address), &nLength));
    ASSERT_EQ(0, ::listen(nListener, 1));
    ASSERT_EQ(1, HV_Admin_Connect("127.0.0.1", ntohs(address.sin_port)));
    pollfd waiting{nListener, POLLIN, 0};
    // Waits up to 5 seconds for the library's connection to arrive.
    ASSERT_EQ(1, ::poll(&waiting, 1, 5000));
    const int nPeer = ::accept(nListener, nullptr, nullptr);
    ASSERT_GE(nPeer, 0);
    // A send timeout keeps a blocked send from hanging the test once the library stops reading.
    timeval timeout{5, 0};
    ::setsockopt(nPeer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));

    const std::string strLines =
        "addchannel channel=\"/Early/\"\r\nwelcome userid=7 servername=\"Fake\"\r\n";
    ASSERT_EQ(static_cast<ssize_t>(strLines.size()),
              ::send(nPeer, strLines.data(), strLines.size(), MSG_NOSIGNAL));
    EXPECT_EQ(HV_MSG_CONNECT_SUCCESS, Recorder().WaitFor(HV_MSG_CONNECT_SUCCESS).nMessage);
    // The addchannel line sent before the welcome left no channel in the model.
    EXPECT_EQ(0, ChannelID("/Early/"));
    const std::string strEndless(256 * 1024, 'x');
    // Sends up to 2 MiB, as 8 blocks of 256 KiB, with no line end; the loop stops early when a
    // send fails, and MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
    for (int i = 0; i < 8 && ::send(nPeer, strEndless.data(), strEndless.size(), MSG_NOSIGNAL) > 0;
         ++i) {
    }
    EXPECT_EQ(HV_MSG_CONNECTION_LOST, Recorder().WaitFor(HV_MSG_CONNECTION_LOST).nMessage);
    // Only the success and the loss were posted in all.
    EXPECT_EQ(
        (std::vector<PostedMessage>{Msg(HV_MSG_CONNECT_SUCCESS), Msg(HV_MSG_CONNECTION_LOST)}),
        Recorder().Messages());
    ::close(nPeer);
    ::close(nListener);
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
