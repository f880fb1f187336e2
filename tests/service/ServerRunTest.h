// The fixture of the end-to-end tests: a scratch server directory, two free
// loopback ports, a settings file naming them (with the administrator
// account on), and the server program run in it with -w DIR -d.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/ServiceTestSupport.h"
#include "tests/settings/TempDir.h"
#include "tests/support/TestClient.h"

namespace halvoxen {
namespace test {

class ServerRunTest : public ::testing::Test {
protected:
    static constexpr const char* kAdminName = "admin";
    static constexpr const char* kAdminPassword = "adminpw";
    static constexpr const char* kStarted = "Started Halvoxen Service.";
    static constexpr const char* kStopped = "Stopped Halvoxen Service.";

    void SetUp() override;

    // The settings file: bind-ip 127.0.0.1, the free ports, the
    // administrator account, 100 users, then mValues over them.
    void WriteSettings(const std::map<std::string, std::string>& mValues = {},
                       const std::string& strStaticChannels = "");
    std::string Path(const std::string& strName) const { return m_dir.Path(strName); }
    std::string LogPath() const { return Path("HalvoxenService.log"); }
    std::vector<std::string> Log() const { return LogMessages(LogPath()); }

    // Starts the program; with bWaitForLog waits for the start in the log,
    // else for the TCP port.
    bool StartServer(bool bWaitForLog = true);
    // SIGTERM; the exit code.
    int StopServer();
    ServerProcess& Process() { return *m_pProcess; }

    std::unique_ptr<TestClient> Connect();
    std::unique_ptr<TestClient> LoginUser(const std::string& strNickname);
    std::unique_ptr<TestClient> LoginAdmin();
    // The lines of an administrator login that start with strEvent.
    std::vector<std::string> AdminLoginLines(const std::string& strEvent);
    // The "userbanned" lines the administrator receives for listbans.
    std::vector<std::string> ListBans();

    TempDir m_dir;
    int m_nTcpPort = 0;
    int m_nUdpPort = 0;
    std::unique_ptr<ServerProcess> m_pProcess;
};

// Lines starting with strEvent (followed by a blank or the end).
std::vector<std::string> LinesOf(const std::vector<std::string>& vecLines,
                                 const std::string& strEvent);
// One field of an event line; "<missing>" when absent.
std::string Field(const std::string& strLine, const std::string& strKey);

}  // namespace test
}  // namespace halvoxen
