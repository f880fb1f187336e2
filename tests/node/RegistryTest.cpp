// Hosting and the user registry: user IDs, login limits, start and stop,
// the keep-alive sweep and the moments the listener hears of each change.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>

#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

using server::ServerNode;

// nLast is read and updated, so from 0 the calls give 1 and then 2. Past the top the search wraps
// to 2, not 1, and skips taken IDs: with 2, 3 and 32766 taken it yields 4. When every ID from 2 to
// the top is taken, it returns 0 and resets nLast to 0 even though 1 is free.
TEST(UserIDTest, IdsCountUpWrapToTheLowestFreeFromTwoAndRunOut) {
    std::set<int> setTaken;
    auto isTaken = [&](int nID) { return setTaken.count(nID) != 0; };
    int nLast = 0;
    EXPECT_EQ(1, ServerNode::FindNewUserID(nLast, isTaken));
    EXPECT_EQ(2, ServerNode::FindNewUserID(nLast, isTaken));

    // After 32766 the search starts over at 2, skipping IDs in use.
    setTaken = {2, 3, 5};
    nLast = ServerNode::kMaxUserID - 1;
    EXPECT_EQ(32766, ServerNode::FindNewUserID(nLast, isTaken));
    setTaken.insert(32766);
    EXPECT_EQ(4, ServerNode::FindNewUserID(nLast, isTaken));

    // With 2 to 32766 taken and 1 free, no ID is given.
    setTaken.clear();
    for (int nID = 2; nID <= ServerNode::kMaxUserID; ++nID) {
        setTaken.insert(nID);
    }
    nLast = 100;
    EXPECT_EQ(0, ServerNode::FindNewUserID(nLast, isTaken));
    EXPECT_EQ(0, nLast);
}

class LimitTest : public NodeTest {
protected:
    void Configure(ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        rNode.SetMaxUsers(1);
    }
};

// The first user fills the limit of 1, yet the administrator still logs in, and only the second
// ordinary user is refused. After SetMaxUsers(5000) the node is expected to keep reporting 1.
TEST_F(LimitTest, TheAdministratorDoesNotCountTowardMaxUsers) {
    auto pFirst = LoginUser("first");
    auto pAdmin = LoginAdmin();
    auto pSecond = Connect();
    EXPECT_EQ(ErrorLine(HV3_ERR_MAX_USERS_EXCEEDED), pSecond->Login("second").back());
    Node().SetMaxUsers(5000);
    EXPECT_EQ(1, Node().GetMaxUsers());
}

class PasswordTest : public NodeTest {};

// x is refused before any password is set here. After Secret is set, the lower-case secret is
// refused and only the exact bytes pass.
TEST_F(PasswordTest, ServerPasswordMustMatchByteForByte) {
    auto pClient = Connect();
    EXPECT_EQ(ErrorLine(HV3_ERR_INCORRECT_PASSWORD), pClient->Login("a", "x").back());
    Locked([&] { Node().SetServerPassword("Secret"); });
    pClient->Send(
        "login protocol=\"\" nickname=\"a\" serverpassword=\"secret\" bandmode=1 "
        "framesize=1 encodedframesize=1 fpp=1 version=\"\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_INCORRECT_PASSWORD), pClient->Line());
    EXPECT_EQ("done", pClient->Login("a", "Secret").back());
}

TEST(HostingTest, StartFailsWhenEitherPortIsTakenAndLeavesTheOtherClosed) {
    for (int nTaken : {SOCK_STREAM, SOCK_DGRAM}) {
        TestServer server;
        const int nPort = TestServer::FindFreePort();
        const int nOther = TestServer::FindFreePort();
        // The two ports must differ so that one can be blocked alone.
        ASSERT_NE(nPort, nOther);
        const int fd = ::socket(AF_INET, nTaken, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(0x7F000001);
        addr.sin_port = htons(static_cast<uint16_t>(nTaken == SOCK_STREAM ? nPort : nOther));
        ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        if (nTaken == SOCK_STREAM) {
            ASSERT_EQ(0, ::listen(fd, 1));
        }
        EXPECT_FALSE(server.Node().StartServer(nPort, nOther, 0x7F000001));
        EXPECT_FALSE(server.Node().IsHosting());
        ::close(fd);
        // Both ports are free again: nothing was left open.
        EXPECT_TRUE(server.Node().StartServer(nPort, nOther, 0x7F000001));
        server.Node().StopServer();
    }
    TestServer server;
    EXPECT_FALSE(server.Node().StartServer(0, TestServer::FindFreePort(), 0x7F000001));
}

class StopTest : public NodeTest {
protected:
    void Configure(ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        rNode.SetAutoSave(true);
    }
};

// With autosave on, stop is expected to report save before the logout and disconnect of user 1. It
// then closes the client, clears the served, peak and voice-byte counters and forgets the user.
TEST_F(StopTest, StopSavesFirstThenDisconnectsAndZeroesTheStatistics) {
    auto pUser = LoginUser("alice");
    // Waiting for the login notice ensures that the served count read afterward includes alice.
    ASSERT_TRUE(Listener().WaitFor("loggedin 1"));
    EXPECT_EQ(1, Node().GetUsersServed());
    Listener().TakeTexts();
    Node().StopServer();
    EXPECT_EQ((std::vector<std::string>{"save", "loggedout 1", "disconnected 1"}),
              Listener().TakeTexts());
    EXPECT_TRUE(pUser->WaitClosed());
    EXPECT_EQ(0, Node().GetUsersServed());
    EXPECT_EQ(0, Node().GetUsersPeak());
    EXPECT_EQ(0u, Node().GetVoiceBytesReceived());
    EXPECT_EQ(nullptr, Node().GetUser(1));
}

class KeepAliveTest : public NodeTest {
protected:
    // Each call is one keep-alive tick, run on the TCP reactor thread.
    void Sweep() {
        ASSERT_TRUE(m_server.RunOnTcpReactor([&] { Node().OnTimer(1); }));
    }
};

// The silent session never sends a line, while the pinging one pings at the fifth tick. That ping
// keeps it alive through the seventh tick, when only the silent session is dropped. The lock probe
// shows that dropped is reported outside the node lock and disconnected inside it.
TEST_F(KeepAliveTest, ASilentSessionIsDroppedOnTheSeventhTickAPingingOneNever) {
    auto pSilent = Connect();
    auto pPinging = LoginUser("pinger");
    ASSERT_TRUE(Listener().WaitFor("loggedin 2"));
    Listener().TakeCalls();
    Listener().SetLockProbe(&Node().GetNodeLock());
    for (int nTick = 1; nTick <= 6; ++nTick) {
        Sweep();
        if (nTick == 5) {
            pPinging->Send("ping");
            EXPECT_EQ("pong", pPinging->Line());
        }
    }
    EXPECT_EQ(0, Listener().Count("dropped 1"));
    Sweep();
    EXPECT_TRUE(pSilent->WaitClosed());
    ASSERT_TRUE(Listener().WaitFor("disconnected 1"));
    std::vector<RecordingListener::Call> vecCalls = Listener().TakeCalls();
    ASSERT_EQ(2u, vecCalls.size());
    EXPECT_EQ("dropped 1", vecCalls[0].text);
    EXPECT_FALSE(vecCalls[0].lockHeld);
    EXPECT_EQ("disconnected 1", vecCalls[1].text);
    EXPECT_TRUE(vecCalls[1].lockHeld);
    pPinging->Send("ping");
    EXPECT_EQ("pong", pPinging->Line());
}

class ListenerTest : public NodeTest {};

// Connect and login are reported after the node's own hold of the lock
// ends, which on the TCP thread is still inside the transport's hold of it;
// logout is reported inside the node's hold.
TEST_F(ListenerTest, LoginAndLogoutAreReportedInOrderLogoutUnderTheLock) {
    // The root channel's creation notice is consumed before the probe is set, so exactly three
    // calls remain.
    EXPECT_EQ(std::vector<std::string>{"created /"}, Listener().TakeTexts());
    Listener().SetLockProbe(&Node().GetNodeLock());
    auto pUser = LoginUser("alice");
    pUser->Send("logout");
    EXPECT_EQ("loggedout", pUser->Line());
    ASSERT_TRUE(Listener().WaitFor("loggedout 1"));
    std::vector<RecordingListener::Call> vecCalls = Listener().TakeCalls();
    ASSERT_EQ(3u, vecCalls.size());
    EXPECT_EQ("connected 1", vecCalls[0].text);
    EXPECT_EQ("loggedin 1", vecCalls[1].text);
    EXPECT_EQ("loggedout 1", vecCalls[2].text);
    EXPECT_TRUE(vecCalls[2].lockHeld);
}

TEST_F(ListenerTest, AnAdministratorLeavingTellsOnlyTheListener) {
    auto pUser = LoginUser("alice");
    auto pAdmin = LoginAdmin();
    const std::string strAdmin = std::to_string(pAdmin->UserID());
    Listener().TakeTexts();
    // The listener hears only the disconnect, and the ordinary user receives nothing about the
    // administrator leaving.
    pAdmin->Close();
    ASSERT_TRUE(Listener().WaitFor("disconnected " + strAdmin));
    EXPECT_EQ(std::vector<std::string>{"disconnected " + strAdmin}, Listener().TakeTexts());
    EXPECT_TRUE(pUser->Silent());
}

class OutputTest : public NodeTest {};

// A client that never reads: once its queue is full every later line is
// dropped, while the connection stays open and can still be kicked.
TEST_F(OutputTest, AFullOutputQueueDropsLaterLinesButTheSessionCanBeKicked) {
    auto pSlow = std::make_unique<TestClient>();
    ASSERT_TRUE(pSlow->Connect(m_server.TcpPort(), m_server.UdpPort(), 4096));
    ASSERT_EQ("done", pSlow->Login("slow").back());
    pSlow->Send("join channel=\"/\"");
    ASSERT_EQ("done", pSlow->LinesThroughDone().back());
    auto pAdmin = LoginAdmin();

    const std::string strMessage =
        "message type=2 channel=\"/\" content=\"" + std::string(60000, 'm') + "\"";
    auto outputFailed = [&] {
        bool bFailed = false;
        Locked([&] { bFailed = Node().GetUser(pSlow->UserID())->HasOutputFailed(); });
        return bFailed;
    };
    // Each round sends a 60000-byte channel message to /, which comes back to the slow client
    // itself even though that client never reads. The administrator reads its own copy, so only
    // the slow client's queue grows, and the 400 rounds bound the wait.
    for (int i = 0; i < 400 && !outputFailed(); ++i) {
        ASSERT_TRUE(pSlow->Send(strMessage));
        pAdmin->LinesThrough({"messagedeliver"});
    }
    ASSERT_TRUE(outputFailed());
    pSlow->Send("ping");
    pAdmin->Send("kick userid=" + std::to_string(pSlow->UserID()));
    ASSERT_TRUE(Listener().WaitFor("disconnected " + std::to_string(pSlow->UserID())));

    std::string strLine;
    std::string strLast;
    // Once output has failed, the pong to the ping is among the dropped lines, so the last line
    // read before the kick closes the connection is not pong.
    while (pSlow->ReadLine(strLine, 2000)) {
        strLast = strLine;
    }
    EXPECT_NE("pong", strLast);
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
