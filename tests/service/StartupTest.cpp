// The server program's start-up, run and stop, driven as a process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "settings/BanList.h"
#include "settings/FilesList.h"
#include "settings/HalvoxenSettings.h"
#include "tests/service/ServerRunTest.h"

namespace halvoxen {
namespace test {
namespace {

using StartupTest = ServerRunTest;

// Holds a TCP port on every interface, as another program would. Port 0
// takes an ephemeral port, which no other test can pick while it is held.
class PortHolder {
public:
    // Binds on every interface without SO_REUSEADDR and listens, so the server's own bind of this
    // TCP port is expected to fail, as it would against another program.
    explicit PortHolder(int nPort) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        // EXPECT rather than ASSERT, since a constructor can't return from the test; a failed bind
        // is recorded and the test goes on.
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        EXPECT_EQ(0, ::listen(m_fd, 1));
        socklen_t nLen = sizeof(addr);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
        m_nPort = ntohs(addr.sin_port);
    }
    // The port stays held until the holder goes out of scope.
    ~PortHolder() { ::close(m_fd); }
    int GetPort() const { return m_nPort; }

private:
    int m_fd;
    int m_nPort = 0;
};

// Exact line equality against the messages from Log().
bool Contains(const std::vector<std::string>& vecLines, const std::string& strLine) {
    return std::find(vecLines.begin(), vecLines.end(), strLine) != vecLines.end();
}

TEST_F(StartupTest, FirstStartCreatesDefaultFilesAndHostsOnDefaultPorts) {
    // These are the ports in the default settings, which a first start uses; the test is skipped
    // rather than failed when either is taken.
    if (!PortsFree(10300, 10301)) {
        GTEST_SKIP() << "TCP 10300 or UDP 10301 is in use on this machine";
    }
    ASSERT_TRUE(StartServer());
    {
        // Scoped so the client disconnects before the server is stopped.
        TestClient client;
        ASSERT_TRUE(client.Connect(10300, 10301));
        EXPECT_TRUE(client.Hello());
    }
    EXPECT_EQ(0, StopServer());

    // Reference files are written by the same settings classes into a separate scratch directory,
    // and the server's files must match them byte for byte.
    TempDir reference;
    HalvoxenSettings settings;
    ASSERT_TRUE(settings.CreateXMLFile(reference.Path("s.xml")) && settings.ResetToDefaults());
    BanList bans;
    ASSERT_TRUE(bans.CreateXMLFile(reference.Path("b.xml")));
    FilesList files;
    ASSERT_TRUE(files.CreateXMLFile(reference.Path("f.xml")));
    EXPECT_EQ(ReadText(reference.Path("s.xml")), ReadText(Path("HalvoxenService.xml")));
    EXPECT_EQ(ReadText(reference.Path("b.xml")), ReadText(Path("BanList.xml")));
    EXPECT_EQ(ReadText(reference.Path("f.xml")), ReadText(Path("FilesList.xml")));
    // The log must be readable and writable by its owner only.
    EXPECT_EQ(0600u, FileMode(LogPath()));

    const std::vector<std::string> vecLog = Log();
    ASSERT_GE(vecLog.size(), 4u);
    EXPECT_EQ("Init server", vecLog[0]);
    EXPECT_EQ("Inited server", vecLog[1]);
    EXPECT_EQ(kStarted, vecLog[2]);
    EXPECT_EQ(kStopped, vecLog.back());
    // LogMessages drops the final line end, so the raw text is checked for it.
    EXPECT_EQ('\n', ReadText(LogPath()).back());
}

// Start-up errors that stop the server: exit code 1 and the message on
// standard error (in the console) and, once the log is open, in the log.
TEST_F(StartupTest, FatalStartupErrorsStopWithTheirMessage) {
    struct Case {
        const char* szName;
        std::map<std::string, std::string> mValues;
        bool bInLog;
    };
    // The TCP port is held for the whole test, so no other test can take it
    // between the cases; the server is told to use it.
    const PortHolder holder(0);
    // Set before WriteSettings so each case's settings carry the held port; nTcp and nUdp then go
    // into the expected messages.
    m_nTcpPort = holder.GetPort();
    const int nTcp = m_nTcpPort;
    const int nUdp = m_nUdpPort;
    // The two sentences of a launch failure are joined by "\r\n", and standard error gets the
    // whole text plus "\n".
    const std::string strPorts =
        "TCP port " + std::to_string(nTcp) + " UDP port " + std::to_string(nUdp) + ".\r\n";
    const std::string strInUse = "Make sure the ports are not currently in use.";
    const std::vector<std::pair<Case, std::string>> vecCases = {
        {{"bind-ip not dotted", {{"bind-ip", "localhost"}}, false},
         "This specified IP-address to bind to is invalid."},
        {{"port in use, all interfaces", {{"bind-ip", ""}}, true},
         "Unable to launch server using " + strPorts + strInUse},
        {{"port in use, one address", {}, true},
         "Unable to launch server using IP-address 127.0.0.1 " + strPorts + strInUse},
        {{"port beyond 16 bits", {{"hostport", "70000"}}, true},
         "Unable to launch server using IP-address 127.0.0.1 TCP port 70000 UDP port " +
             std::to_string(nUdp) + ".\r\n" + strInUse},
    };
    for (const auto& [test, strMessage] : vecCases) {
        SCOPED_TRACE(test.szName);
        // Each case starts with no log file, so what Log() returns afterwards comes from this case
        // alone.
        std::remove(LogPath().c_str());
        WriteSettings(test.mValues);
        ServerProcess process;
        // Started directly rather than through the fixture, since each case must end by itself
        // with exit code 1.
        ASSERT_TRUE(process.Start({"-w", m_dir.Path(), "-d"}));
        EXPECT_EQ(1, process.Wait());
        EXPECT_EQ(strMessage + "\n", process.Stderr());
        // Only the text up to the first '\n' is looked for in the log, so for launch failures the
        // expected log line is the first sentence with its '\r' kept.
        EXPECT_EQ(test.bInLog, Contains(Log(), strMessage.substr(0, strMessage.find('\n'))));
        // No case may get as far as the started message.
        EXPECT_FALSE(Contains(Log(), kStarted));
    }
}

TEST_F(StartupTest, SettingsSyntaxErrorNamesLineAndColumn) {
    const std::string strPath = Path("HalvoxenService.xml");
    WriteText(strPath, "<halvoxen version=\"3.3\">\n  <hosting>\n</halvoxen>\n");
    // The library class parses the same file, and its error text is what the server must print
    // after the path.
    HalvoxenSettings expected;
    ASSERT_FALSE(expected.LoadFile(strPath));
    ASSERT_NE(std::string::npos, expected.GetError().find("Line 3 column"));

    ServerProcess process;
    ASSERT_TRUE(process.Start({"-w", m_dir.Path(), "-d"}));
    EXPECT_EQ(1, process.Wait());
    EXPECT_EQ("Halvoxen Service failed to read settings file: " + strPath + ". " +
                  expected.GetError() + "\n",
              process.Stderr());
    // Neither the log nor the ban list exists afterwards, so the server stopped before creating
    // either.
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_FALSE(std::filesystem::exists(Path("BanList.xml")));
}

TEST_F(StartupTest, BrokenBanAndFilesListsAreReportedAndTheServerStarts) {
    WriteSettings();
    // Both documents break off with elements left open.
    WriteText(Path("BanList.xml"), "<banlist version=\"1.0\"><serverbans></banlist>");
    WriteText(Path("FilesList.xml"), "<fileslist><channel name=\"\">");
    ASSERT_TRUE(StartServer());
    EXPECT_TRUE(ListBans().empty());
    EXPECT_EQ(0, StopServer());

    const std::string strErr = Process().Stderr();
    // find rather than equality, since the parser's error text follows each ". ".
    EXPECT_NE(
        std::string::npos,
        strErr.find("Halvoxen Service failed to read ban-list file: " + Path("BanList.xml") + ". "))
        << strErr;
    EXPECT_NE(std::string::npos, strErr.find("Halvoxen Service failed to read files-list file: " +
                                             Path("FilesList.xml") + ". "))
        << strErr;
}

TEST_F(StartupTest, MaxUsersAboveTheLimitLeavesAThousand) {
    // Pairs of the max-users setting and the maxusers value the welcome must report: above 1000
    // and negative both give 1000, while 5 stays 5.
    const std::pair<const char*, const char*> aCases[] = {
        {"2000", "1000"}, {"-1", "1000"}, {"5", "5"}};
    for (const auto& [szSetting, szWelcome] : aCases) {
        SCOPED_TRACE(szSetting);
        WriteSettings({{"max-users", szSetting}});
        ASSERT_TRUE(StartServer());
        EXPECT_EQ(szWelcome, Field(Connect()->Welcome(), "maxusers"));
        EXPECT_EQ(0, StopServer());
    }
}

// The soft limit is raised to the hard one; when that still leaves fewer
// descriptors than users plus the server's own, a warning says so.
TEST_F(StartupTest, TooFewDescriptorsForTheUsersGiveAWarning) {
    WriteSettings({{"max-users", "1000"}});
    // Set in the fixture's own member, so StopServer and Process() below reach this process and
    // its limits.
    m_pProcess = std::make_unique<ServerProcess>();
    m_pProcess->SetOpenFileLimit(150, 250);
    ASSERT_TRUE(m_pProcess->Start({"-w", m_dir.Path(), "-d"}));
    ASSERT_TRUE(WaitForLogMessage(LogPath(), kStarted));
    EXPECT_EQ(0, StopServer());

    // regex_match needs all of standard error to be this one warning; for 1000 users the count
    // needed is 1064.
    const std::regex warning(
        "Warning: the open-file limit leaves ([0-9]+) file descriptors for 1000 users; at least "
        "1064 are needed\\.\n");
    std::smatch match;
    const std::string strErr = Process().Stderr();
    ASSERT_TRUE(std::regex_match(strErr, match, warning)) << strErr;
    // Above the soft 150 and at most the hard 250, which raising the soft limit to the hard one
    // allows.
    EXPECT_GT(std::stoi(match[1]), 150);
    EXPECT_LE(std::stoi(match[1]), 250);
    // The same text without its line end must be in the log exactly once.
    EXPECT_EQ(1, CountLogMessages(LogPath(), strErr.substr(0, strErr.size() - 1)));
}

TEST_F(StartupTest, StopDisconnectsEveryUserBeforeStopped) {
    WriteSettings();
    ASSERT_TRUE(StartServer());
    auto pAnn = LoginUser("Ann");
    auto pBob = LoginUser("Bob");
    // Bob joins so that his disconnect also logs him leaving the channel.
    pBob->Send("join channel=\"/Lobby/\"");
    EXPECT_EQ("done", pBob->LinesThroughDone().back());

    EXPECT_EQ(0, StopServer());
    EXPECT_TRUE(pAnn->WaitClosed());
    EXPECT_TRUE(pBob->WaitClosed());
    // Standard output holds only these two lines.
    EXPECT_EQ("Debugging Halvoxen Service.\nStopping Halvoxen Service.\n", Process().Stdout());

    const std::vector<std::string> vecLog = Log();
    const auto iteStopped = std::find(vecLog.begin(), vecLog.end(), kStopped);
    ASSERT_NE(vecLog.end(), iteStopped);
    for (const char* szLine :
         {"User #1 name: \"Ann\" disconnected.", "User #2 name: \"Bob\" left channel: \"/Lobby/\".",
          "User #2 name: \"Bob\" disconnected."}) {
        // find over [begin, iteStopped) gives iteStopped when the line is missing, so each line
        // must come before the stop message.
        EXPECT_NE(iteStopped, std::find(vecLog.begin(), iteStopped, szLine)) << szLine;
    }
}

TEST_F(StartupTest, OneUsersLifeIsLoggedLineByLine) {
    WriteSettings();
    ASSERT_TRUE(StartServer());
    // The nickname travels escaped; the server holds Jo "Q".
    auto pJo = LoginUser("Jo \\\"Q\\\"");
    pJo->Send("join channel=\"/Lobby/\"");
    EXPECT_EQ("done", pJo->LinesThroughDone().back());
    auto pBob = LoginUser("Bob");
    pBob->Send("join channel=\"/Lobby/\"");
    EXPECT_EQ("done", pBob->LinesThroughDone().back());
    pJo->Send("message type=2 channel=\"/Lobby/\" content=\"hi \\\"all\\\"\"");
    // LinesThrough reads up to the first of the given lines, and its last line tells which one
    // came.
    EXPECT_EQ("ok", pJo->LinesThrough({"ok", "error"}).back());
    pJo->Send("message type=1 to=2 content=\"psst\"");
    EXPECT_EQ("ok", pJo->LinesThrough({"ok", "error"}).back());
    pJo->Send("leave");
    EXPECT_FALSE(pJo->LinesThrough({"left", "error"}).empty());
    pJo->Send("quit");
    EXPECT_TRUE(pJo->WaitClosed());
    const std::string strJo = "User #1 name: \"Jo \\\"Q\\\"\"";
    // Waits until Jo's disconnect is logged, so the stop below can't overtake it.
    ASSERT_TRUE(WaitForLogMessage(LogPath(), strJo + " disconnected."));
    EXPECT_EQ(0, StopServer());

    // The client's TCP port is ephemeral and unknown here, so it becomes "*"; the UDP ports are
    // known from the clients.
    const std::regex tcpPort("TCP port: [0-9]+ connected\\.$");
    std::vector<std::string> vecLife;
    bool bStarted = false;
    for (const std::string& strLine : Log()) {
        if (bStarted && strLine != kStopped && !strLine.empty()) {
            vecLife.push_back(std::regex_replace(strLine, tcpPort, "TCP port: * connected."));
        }
        // bStarted is set after the check, so the start message itself is skipped; later messages
        // are kept except the stop message and empty lines.
        bStarted = bStarted || strLine == kStarted;
    }
    const std::string strJoUdp = std::to_string(pJo->UdpPort());
    const std::string strBobUdp = std::to_string(pBob->UdpPort());
    // Bob never quits, so his leave, logout and disconnect come after all of Jo's lines, at the
    // stop.
    const std::vector<std::string> vecExpected = {
        "User #1 TCP address: 127.0.0.1 TCP port: * connected.",
        strJo + " UDP address: 127.0.0.1 UDP port: " + strJoUdp + " logged in.",
        strJo + " joined channel: \"/Lobby/\".",
        "User #2 TCP address: 127.0.0.1 TCP port: * connected.",
        "User #2 name: \"Bob\" UDP address: 127.0.0.1 UDP port: " + strBobUdp + " logged in.",
        "User #2 name: \"Bob\" joined channel: \"/Lobby/\".",
        "Channel message from #1 name: \"Jo \\\"Q\\\"\" to channel: \"/Lobby/\" content: "
        "\"hi \\\"all\\\"\".",
        "User message from #1 name: \"Jo \\\"Q\\\"\" to #2 name: \"Bob\" content: \"psst\".",
        strJo + " left channel: \"/Lobby/\".",
        strJo + " logged out.",
        strJo + " disconnected.",
        "User #2 name: \"Bob\" left channel: \"/Lobby/\".",
        "User #2 name: \"Bob\" logged out.",
        "User #2 name: \"Bob\" disconnected.",
    };
    EXPECT_EQ(vecExpected, vecLife);
}

TEST_F(StartupTest, ServerLoggingOffWritesNothingAfterTheStart) {
    WriteSettings({{"server-logging", "false"}});
    ASSERT_TRUE(StartServer(false));
    auto pAnn = LoginUser("Ann");
    pAnn->Send("join channel=\"/Lobby/\"");
    EXPECT_EQ("done", pAnn->LinesThroughDone().back());
    pAnn->Send("quit");
    EXPECT_TRUE(pAnn->WaitClosed());
    EXPECT_EQ(0, StopServer());

    // With logging off the log file is never created, not even at the start.
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_EQ("Debugging Halvoxen Service.\nStopping Halvoxen Service.\n", Process().Stdout());
    EXPECT_EQ("", Process().Stderr());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
