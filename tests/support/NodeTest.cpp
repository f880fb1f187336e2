/*
 * Implements the NodeTest fixture, which runs a server node for each test, and the helpers that
 * open clients against it. SetUp configures the node before the server starts. Each client helper
 * builds on Connect, adding a login and then a join, and checks each step for a final done line.
 * Locked runs code on the server's TCP reactor while holding the node lock. ErrorLine and Brief
 * turn protocol lines into short text for comparisons.
 */
#include "tests/support/NodeTest.h"

#include <ace/Guard_T.h>

#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"

namespace halvoxen {
namespace test {

void NodeTest::SetUp() {
    // Configure runs before Start so the settings are in place before the server takes
    // connections.
    Configure(Node());
    ASSERT_TRUE(m_server.Start());
}

void NodeTest::TearDown() {
    m_server.Stop();
}

void NodeTest::Configure(server::ServerNode& rNode) {
    // The admin account is set from the same constants that LoginAdmin uses to log in.
    rNode.SetAdminAccount(kAdminName, kAdminPassword);
}

std::unique_ptr<TestClient> NodeTest::Connect(const std::string& strLocalIp) {
    auto pClient = std::make_unique<TestClient>(strLocalIp);
    // EXPECT lets the test continue after a failed connect, and the client is still returned.
    EXPECT_TRUE(pClient->Connect(m_server.TcpPort(), m_server.UdpPort()));
    return pClient;
}

std::unique_ptr<TestClient> NodeTest::LoginUser(const std::string& strNickname,
                                                const std::string& strLocalIp) {
    auto pClient = Connect(strLocalIp);
    // The node's own server password is used, so logins still work in a test that sets a password.
    std::vector<std::string> vecLines = pClient->Login(strNickname, Node().GetServerPassword());
    EXPECT_EQ("done", vecLines.back()) << "login of " << strNickname;
    return pClient;
}

std::unique_ptr<TestClient> NodeTest::LoginAdmin() {
    auto pClient = Connect();
    std::vector<std::string> vecLines = pClient->LoginAdmin(kAdminName, kAdminPassword);
    EXPECT_EQ("done", vecLines.back()) << "administrator login";
    return pClient;
}

std::unique_ptr<TestClient> NodeTest::JoinedUser(const std::string& strNickname,
                                                 const std::string& strPath) {
    auto pClient = LoginUser(strNickname);
    // The path is sent inside quotes.
    pClient->Send("join channel=\"" + strPath + "\"");
    std::vector<std::string> vecLines = pClient->LinesThroughDone();
    EXPECT_EQ("done", vecLines.back()) << strNickname << " joining " << strPath;
    return pClient;
}

void NodeTest::Locked(const std::function<void()>& fn) {
    // ASSERT fails the test if the call could not be run on the reactor.
    ASSERT_TRUE(m_server.RunOnTcpReactor([&] {
        // The guard holds the node lock for the whole of fn and releases it when the lambda
        // returns.
        ACE_Guard<ACE_Lock> guard(Node().GetNodeLock());
        fn();
    }));
}

std::string ErrorLine(int nError) {
    // Builds the exact error line for a code, with the message text taken from GetErrorMessage.
    return "error number=" + std::to_string(nError) + " message=\"" + GetErrorMessage(nError) +
           "\"";
}

std::string Brief(const std::string& strLine) {
    std::string strBrief;
    GetCommandName(strLine, strBrief);
    PropertyMap properties;
    ParseProperties(strLine, properties);
    // Keys are appended in this fixed order and missing ones are skipped. A line with only userid
    // 5 and type 2 therefore reduces to the command name followed by 5 and 2.
    for (const char* szKey : {"userid", "channel", "usercount", "type"}) {
        auto ite = properties.find(szKey);
        if (ite != properties.end()) {
            strBrief += " " + ite->second;
        }
    }
    return strBrief;
}

std::vector<std::string> Brief(const std::vector<std::string>& vecLines) {
    std::vector<std::string> vecBrief;
    for (const std::string& strLine : vecLines) {
        vecBrief.push_back(Brief(strLine));
    }
    return vecBrief;
}

}  // namespace test
}  // namespace halvoxen
