/*
 * Gives the end-to-end fixture its working parts: SetUp picks two different free ports,
 * WriteSettings writes a settings file that names them, StartServer runs the program in the
 * scratch directory and waits until it is up, and the client helpers connect to those ports and
 * log in. A test calls WriteSettings before StartServer, so the program finds the ports and the
 * administrator account in its directory. StopServer returns -1 when nothing was started. LinesOf
 * and Field pick event lines and their fields out of server replies.
 */
#include "tests/service/ServerRunTest.h"

#include "protocol/CommandLine.h"
#include "tests/support/TestServer.h"

namespace halvoxen {
namespace test {

void ServerRunTest::SetUp() {
    m_nTcpPort = TestServer::FindFreePort();
    // Two calls can return the same port, so the UDP port is drawn again until it differs from the
    // TCP port.
    do {
        m_nUdpPort = TestServer::FindFreePort();
    } while (m_nUdpPort == m_nTcpPort);
    // ASSERT in SetUp ends the test before its body runs, so no test goes on with a port of 0.
    ASSERT_NE(0, m_nTcpPort);
    ASSERT_NE(0, m_nUdpPort);
}

void ServerRunTest::WriteSettings(const std::map<std::string, std::string>& mValues,
                                  const std::string& strStaticChannels) {
    std::map<std::string, std::string> mAll = {
        {"bind-ip", "127.0.0.1"},
        {"hostport", std::to_string(m_nTcpPort)},
        {"soundport", std::to_string(m_nUdpPort)},
        {"admin-enabled", "true"},
        {"admin-username", kAdminName},
        {"admin-password", kAdminPassword},
        // Few enough for any open-file limit, so that no warning is printed.
        {"max-users", "100"},
    };
    for (const auto& entry : mValues) {
        mAll[entry.first] = entry.second;
    }
    WriteText(Path("HalvoxenService.xml"), SettingsDocument(mAll, strStaticChannels));
}

bool ServerRunTest::StartServer(bool bWaitForLog) {
    // Lines from earlier runs into the same log are counted first. With one start line already
    // present, the wait then needs a second one.
    const int nStartsBefore = CountLogMessages(LogPath(), kStarted);
    m_pProcess = std::make_unique<ServerProcess>();
    if (!m_pProcess->Start({"-w", m_dir.Path(), "-d"})) {
        return false;
    }
    // Without the log wait, an open TCP port counts as started.
    return bWaitForLog ? WaitForLogMessage(LogPath(), kStarted, nStartsBefore)
                       : WaitForPort(m_nTcpPort);
}

int ServerRunTest::StopServer() {
    return m_pProcess ? m_pProcess->Stop() : -1;
}

std::unique_ptr<TestClient> ServerRunTest::Connect() {
    auto pClient = std::make_unique<TestClient>();
    EXPECT_TRUE(pClient->Connect(m_nTcpPort, m_nUdpPort));
    return pClient;
}

std::unique_ptr<TestClient> ServerRunTest::LoginUser(const std::string& strNickname) {
    auto pClient = Connect();
    // EXPECT rather than ASSERT, so the client is returned even when the last line of the login
    // reply is not "done".
    EXPECT_EQ("done", pClient->Login(strNickname).back()) << "login of " << strNickname;
    return pClient;
}

std::unique_ptr<TestClient> ServerRunTest::LoginAdmin() {
    auto pClient = Connect();
    EXPECT_EQ("done", pClient->LoginAdmin(kAdminName, kAdminPassword).back());
    return pClient;
}

std::vector<std::string> ServerRunTest::AdminLoginLines(const std::string& strEvent) {
    auto pClient = Connect();
    const std::vector<std::string> vecLines = pClient->LoginAdmin(kAdminName, kAdminPassword);
    EXPECT_EQ("done", vecLines.back());
    // Only lines whose command name equals strEvent are kept from the full login reply.
    return LinesOf(vecLines, strEvent);
}

std::vector<std::string> ServerRunTest::ListBans() {
    auto pAdmin = LoginAdmin();
    pAdmin->Send("listbans");
    return LinesOf(pAdmin->LinesThroughDone(), "userbanned");
}

std::vector<std::string> LinesOf(const std::vector<std::string>& vecLines,
                                 const std::string& strEvent) {
    std::vector<std::string> vecResult;
    for (const std::string& strLine : vecLines) {
        std::string strName;
        // The command name must match exactly, so asking for "user" does not pick up "userbanned"
        // lines.
        if (GetCommandName(strLine, strName) && strName == strEvent) {
            vecResult.push_back(strLine);
        }
    }
    return vecResult;
}

std::string Field(const std::string& strLine, const std::string& strKey) {
    std::string strValue;
    // The "<missing>" marker makes a failed comparison show that the key was absent, not that it
    // was empty.
    return GetStringProperty(strLine, strKey, strValue) ? strValue : "<missing>";
}

}  // namespace test
}  // namespace halvoxen
