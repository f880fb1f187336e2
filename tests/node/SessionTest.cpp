// The session as a client sees it: welcome and login sequences, the state
// checks and missing parameters of the dispatch table, line handling, and
// connections that end.
#include <gtest/gtest.h>

#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

class SessionTest : public NodeTest {
protected:
    // The quotes in the name test escaping: the welcome and serverupdate lines carry them as \".
    void Configure(server::ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        rNode.SetServerName("Test \"Server\"");
        rNode.SetMessageOfTheDay("Hello");
    }
};

// Each connection gets its user ID before logging in, so the second is 2, and the connected notice
// comes without a login.
TEST_F(SessionTest, WelcomeNamesTheUserAndProtocol34) {
    auto pFirst = Connect();
    auto pSecond = Connect();
    EXPECT_EQ(
        "welcome userid=1 servername=\"Test \\\"Server\\\"\" motd=\"Hello\" forwarding=1 "
        "channels=1 operators=1 maxusers=1000 protocol=\"3.4\"",
        pFirst->Welcome());
    EXPECT_EQ(2, pSecond->UserID());
    EXPECT_TRUE(Listener().WaitFor("connected 2"));
}

TEST_F(SessionTest, LoginNeedsTheHelloThenSendsAcceptedChannelsAndDone) {
    auto pClient = Connect();
    // This is sent before any Hello(), so the login is refused with the UDP error instead of being
    // accepted.
    pClient->Send(
        "login protocol=\"3.4\" nickname=\"alice\" serverpassword=\"\" bandmode=1 "
        "framesize=320 encodedframesize=38 fpp=2 version=\"3.4.1\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_UDP_CONNECT), pClient->Line());

    // /Lobby/ is made with a password, topic and disk quota so the accepted listing shows them. A
    // user sees protected=1 but never the password, and soundport echoes the client's own UDP
    // port.
    Locked([&] { Node().MakeChannel("/Lobby/", "pw", "Chat", "", true, 100); });
    std::vector<std::string> vecLines = pClient->Login("alice");
    const std::string strPort = std::to_string(pClient->UdpPort());
    EXPECT_EQ((std::vector<std::string>{
                  "accepted userid=1 nickname=\"alice\" address=\"127.0.0.1\" soundport=" +
                      strPort + " bandmode=1 framesize=320 encodedframesize=38 fpp=2",
                  "addchannel channel=\"/\" protected=0 topic=\"\" operators=[] usercount=0 "
                  "diskquota=0",
                  "addchannel channel=\"/Lobby/\" protected=1 topic=\"Chat\" operators=[] "
                  "usercount=0 diskquota=100",
                  "done"}),
              vecLines);
    EXPECT_TRUE(Listener().WaitFor("loggedin 1"));
}

TEST_F(SessionTest, AdminLoginSendsTheWholeState) {
    Locked([&] { Node().MakeChannel("/Lobby/", "pw", "", "op", true, 0); });
    // Bob's join creates /Lobby/x/ as a non-static channel with bob (ID 1) as its operator. The
    // admin listing shows this along with every password and op password.
    auto pUser = JoinedUser("bob", "/Lobby/x/");
    auto pAdmin = Connect();
    std::vector<std::string> vecLines = pAdmin->LoginAdmin("ADMIN", kAdminPassword);
    // The eight lines are ok, three channels, one user, the server settings, the file-share
    // settings and done.
    ASSERT_EQ(8u, vecLines.size());
    EXPECT_EQ("ok", vecLines[0]);
    EXPECT_EQ(
        "addchannel channel=\"/\" password=\"\" static=1 oppassword=\"\" topic=\"\" "
        "operators=[] usercount=0 diskquota=0",
        vecLines[1]);
    EXPECT_EQ(
        "addchannel channel=\"/Lobby/\" password=\"pw\" static=1 oppassword=\"op\" "
        "topic=\"\" operators=[] usercount=0 diskquota=0",
        vecLines[2]);
    EXPECT_EQ(
        "addchannel channel=\"/Lobby/x/\" password=\"\" static=0 oppassword=\"\" "
        "topic=\"\" operators=[1] usercount=1 diskquota=0",
        vecLines[3]);
    // rfind at 0 is a prefix test. The adduser line is checked only as a prefix and a tail, so the
    // fields between them are not compared.
    EXPECT_EQ(0u, vecLines[4].rfind("adduser userid=1 nickname=\"bob\" address=\"127.0.0.1\"", 0));
    EXPECT_NE(std::string::npos,
              vecLines[4].find(" channel=\"/Lobby/x/\" bandmode=1 framesize=320 "
                               "encodedframesize=38 fpp=2 statusmode=0 statusmessage=\"\" "
                               "version=\"3.4.1\" packetprotocol=3"));
    EXPECT_EQ(
        "serverupdate servername=\"Test \\\"Server\\\"\" motd=\"Hello\" forwarding=1 "
        "channels=1 operators=1 maxusers=1000 serverpassword=\"\" opmepassword=\"\" "
        "autosave=0",
        vecLines[5]);
    EXPECT_EQ("fileshareinfo filesroot=\"\" diskquota=0 maxdiskusage=0", vecLines[6]);
    EXPECT_EQ("done", vecLines[7]);
}

TEST_F(SessionTest, WrongAdminCredentialsAreRefused) {
    auto pClient = Connect();
    // A wrong password yields just the error line, and whoami afterward shows the session is still
    // not logged in.
    EXPECT_EQ(std::vector<std::string>{ErrorLine(HV3_ERR_INCORRECT_PASSWORD)},
              pClient->LoginAdmin(kAdminName, "wrong"));
    pClient->Send("whoami");
    EXPECT_EQ(ErrorLine(HV3_ERR_NOT_LOGGEDIN), pClient->Line());
}

// Who may run what: the first failing check of each command answers.
enum SessionState { kConnected, kUser, kAdmin };

// state indexes the client array, where kConnected, kUser and kAdmin stand for a connected, a
// logged-in and an administrator session.
struct StateCase {
    SessionState state;
    const char* line;
    std::string expected;
};

TEST_F(SessionTest, StateChecksRefuseCommandsInTheWrongState) {
    const std::string k301 = ErrorLine(HV3_ERR_NOT_LOGGEDIN);
    const std::string k300 = ErrorLine(HV3_ERR_ALREADY_LOGGEDIN);
    const std::string k205 = ErrorLine(HV3_ERR_NOT_ADMIN);
    const std::string k206 = ErrorLine(HV3_ERR_NOT_USER);
    // Each line must get exactly one reply line, which Silent checks at the end. Which check
    // answers first varies by command. From an unlogged session, makechannel gets k301 while
    // updateserver and listbans get k205. login gets k300 from a user and k206 from the
    // administrator. A user in no channel gets NO_SUCH_USER from leave and an empty channel from
    // pwc, and PING with a trailing space still gets pong.
    const StateCase kCases[] = {
        {kConnected, "logout", k301},
        {kConnected, "changenick nickname=\"x\"", k301},
        {kAdmin, "changenick nickname=\"x\"", k206},
        {kConnected, "join channel=\"/\"", k301},
        {kAdmin, "join channel=\"/\"", k206},
        {kConnected, "leave", k301},
        {kAdmin, "leave", k206},
        {kUser, "leave", ErrorLine(HV3_ERR_NO_SUCH_USER)},
        {kConnected, "pwc", k301},
        {kUser, "pwc", "pwc channel=\"\""},
        {kConnected, "whoami", k301},
        {kAdmin, "whoami", k206},
        {kConnected, "changestatus statusmode=1 statusmessage=\"x\"", k301},
        {kAdmin, "changestatus statusmode=1 statusmessage=\"x\"", k206},
        {kConnected, "message type=1 to=1 content=\"x\"", k301},
        {kConnected, "kick userid=1", k301},
        {kUser, "admin username=\"a\" password=\"b\"", k300},
        {kAdmin, "admin username=\"a\" password=\"b\"", k300},
        {kUser, "login", k300},
        {kAdmin, "login", k206},
        {kConnected, "makechannel channel=\"/x/\"", k301},
        {kUser, "makechannel channel=\"/x/\"", k205},
        {kUser, "updatechannel channel=\"/\"", k205},
        {kConnected, "removechannel channel=\"/x/\"", k301},
        {kUser, "removechannel channel=\"/x/\"", k205},
        {kUser, "moveuser", k205},
        {kConnected, "updateserver", k205},
        {kUser, "updateserver", k205},
        {kUser, "updateadmin", k205},
        {kUser, "saveconfig", k205},
        {kConnected, "op userid=1 channel=\"/\"", k301},
        {kUser, "ban userid=1", k205},
        {kUser, "unban address=\"1.2.3.4\"", k205},
        {kConnected, "listbans", k205},
        {kConnected, "frobnicate", ErrorLine(HV3_ERR_UNKNOWN_COMMAND)},
        {kConnected, "login nickname", ErrorLine(HV3_ERR_SYNTAX)},
        {kConnected, "ping", "pong"},
        {kUser, "PING ", "pong"},
        {kAdmin, "ping", "pong"},
    };
    // One client per state, indexed by SessionState and kept open for the whole table.
    auto pConnected = Connect();
    auto pUser = LoginUser("user");
    auto pAdmin = LoginAdmin();
    TestClient* aClients[] = {pConnected.get(), pUser.get(), pAdmin.get()};
    for (const StateCase& c : kCases) {
        TestClient& client = *aClients[c.state];
        client.Send(c.line);
        EXPECT_EQ(c.expected, client.Line()) << c.line << " in state " << c.state;
    }
    // Silent proves that no case produced a second reply line.
    for (TestClient* pClient : aClients) {
        EXPECT_TRUE(pClient->Silent(100));
    }
}

struct MissingCase {
    SessionState state;
    const char* line;
    int error;
};

TEST_F(SessionTest, MissingParametersAreNamed) {
    // Each code answers the first parameter the handler finds missing or malformed, so order
    // matters. bandmode=+1 is refused rather than read as 1. type=4 without to fails on the
    // missing target before reaching the 205 that type=3 and a targeted type=4 get. This shows
    // that parameters are read before the permission check.
    const MissingCase kCases[] = {
        {kConnected, "login nickname=\"a\"", 2026},
        {kConnected, "login protocol=\"3.4\" serverpassword=\"\"", 2001},
        {kConnected, "login protocol=\"3.4\" nickname=\"a\" bandmode=1", 2027},
        {kConnected, "login protocol=\"3.4\" nickname=\"a\" serverpassword=\"\" bandmode=+1", 2003},
        {kConnected,
         "login protocol=\"3.4\" nickname=\"a\" serverpassword=\"\" bandmode=1 framesize=1 "
         "encodedframesize=1 fpp=1",
         2004},
        {kUser, "changenick", 2001},
        {kUser, "join password=\"x\"", 2005},
        {kUser, "changestatus", 2006},
        {kUser, "changestatus statusmode=1", 2025},
        {kUser, "message content=\"x\"", 2012},
        {kUser, "message type=5 to=1 content=\"x\"", 2012},
        {kUser, "message type=1 to=5x content=\"x\"", 2010},
        {kUser, "message type=2 channel=\"\" content=\"x\"", 2005},
        {kUser, "message type=3 content=\"x\"", 205},
        {kUser, "message type=4 content=\"x\"", 2010},
        {kUser, "message type=4 to=1 content=\"x\"", 205},
        {kUser, "message type=1 to=1", 2025},
        {kUser, "kick", 2000},
        {kUser, "op channel=\"/\"", 2000},
        {kUser, "op userid=1", 2005},
        {kConnected, "admin password=\"x\"", 2013},
        {kConnected, "admin username=\"x\"", 2027},
        {kAdmin, "makechannel topic=\"x\"", 2005},
        {kAdmin, "updatechannel channel=\"/\"", 2027},
        {kAdmin, "updatechannel channel=\"/\" password=\"\"", 2014},
        {kAdmin, "updatechannel channel=\"/\" password=\"\" topic=\"\" static=yes", 2015},
        {kAdmin, "removechannel", 2005},
        {kAdmin, "moveuser destchannel=\"/\" userid=1", 2016},
        {kAdmin, "moveuser srcchannel=\"/\" userid=1", 2017},
        {kAdmin, "moveuser srcchannel=\"/\" destchannel=\"/\"", 2000},
        {kAdmin, "updateadmin password=\"x\"", 2013},
        {kAdmin, "updateadmin username=\"x\"", 2027},
        {kAdmin, "ban", 2000},
        {kAdmin, "unban", 2029},
    };
    auto pConnected = Connect();
    // Hello comes first so that these logins get past the UDP check to the parameter checks.
    ASSERT_TRUE(pConnected->Hello());
    auto pUser = LoginUser("user");
    auto pAdmin = LoginAdmin();
    TestClient* aClients[] = {pConnected.get(), pUser.get(), pAdmin.get()};
    for (const MissingCase& c : kCases) {
        aClients[c.state]->Send(c.line);
        EXPECT_EQ(ErrorLine(c.error), aClients[c.state]->Line()) << c.line;
    }
}

TEST_F(SessionTest, AFailedLoginKeepsTheValuesReadBeforeTheMissingOne) {
    auto pClient = Connect();
    ASSERT_TRUE(pClient->Hello());
    // The login is refused with 2030 after bandmode=7 is read. The nickname and band mode stay
    // stored on the user, while the frame size, never reached, keeps -1.
    pClient->Send("login protocol=\"3.4\" nickname=\"early\" serverpassword=\"\" bandmode=7");
    EXPECT_EQ(ErrorLine(2030), pClient->Line());
    server::serveruser_t pUser;
    Locked([&] { pUser = Node().GetUser(pClient->UserID()); });
    EXPECT_EQ("early", pUser->GetNickname());
    EXPECT_EQ(7, pUser->GetBandMode());
    EXPECT_EQ(-1, pUser->GetFrameSize());
}

TEST_F(SessionTest, LinesMayArriveInAnyPiecesAndEndInLfAlone) {
    auto pClient = Connect();
    const std::string strBytes = "ping\r\npwc\nping\n";
    // Sending one byte at a time shows that lines are assembled across reads. CRLF and a lone LF
    // both end a line, and the pwc in between is refused as not logged in.
    for (char c : strBytes) {
        ASSERT_TRUE(pClient->SendRaw(std::string(1, c)));
    }
    EXPECT_EQ("pong", pClient->Line());
    EXPECT_EQ(ErrorLine(HV3_ERR_NOT_LOGGEDIN), pClient->Line());
    EXPECT_EQ("pong", pClient->Line());
}

TEST_F(SessionTest, QuitEndsTheConnectionBeforeTheNextLineOfTheSameRead) {
    auto pClient = Connect();
    // Both lines arrive in one write. The ping after quit is never answered, the read fails on the
    // closed connection, and user 1 is reported disconnected.
    pClient->SendRaw("quit\r\nping\r\n");
    std::string strLine;
    EXPECT_FALSE(pClient->ReadLine(strLine, 2000));
    EXPECT_TRUE(Listener().WaitFor("disconnected 1"));
}

TEST_F(SessionTest, AnUnterminatedLineOverTheLimitClosesOnlyThatConnection) {
    auto pFlooder = Connect();
    auto pAtLimit = Connect();
    auto pBystander = LoginUser("bystander");

    // 65536 bytes without a line end are held, but one byte more closes the connection. The
    // at-limit client's later newline ends its long line, which is answered as an unknown command.
    // After that, its ping and the bystander's ping still get pong.
    ASSERT_TRUE(pAtLimit->SendRaw(std::string(65536, 'x')));
    ASSERT_TRUE(pFlooder->SendRaw(std::string(65537, 'x')));
    EXPECT_TRUE(pFlooder->WaitClosed());
    EXPECT_TRUE(Listener().WaitFor("disconnected " + std::to_string(pFlooder->UserID())));

    ASSERT_TRUE(pAtLimit->SendRaw("\nping\n"));
    EXPECT_EQ(ErrorLine(HV3_ERR_UNKNOWN_COMMAND), pAtLimit->Line());
    EXPECT_EQ("pong", pAtLimit->Line());
    pBystander->Send("ping");
    EXPECT_EQ("pong", pBystander->Line());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
