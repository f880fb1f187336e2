// The fixture of the server tests: a TestServer started on loopback before
// each test (Configure may set the node up first) and stopped after it,
// with helpers that connect clients and log them in.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestClient.h"
#include "tests/support/TestServer.h"

namespace halvoxen {
namespace test {

class NodeTest : public ::testing::Test {
protected:
    static constexpr const char* kAdminName = "admin";
    static constexpr const char* kAdminPassword = "adminpw";

    void SetUp() override;
    void TearDown() override;
    // Runs before hosting starts; the default sets the administrator account.
    virtual void Configure(server::ServerNode& rNode);

    server::ServerNode& Node() { return m_server.Node(); }
    RecordingListener& Listener() { return m_server.Listener(); }

    // A connected client whose welcome has been read.
    std::unique_ptr<TestClient> Connect(const std::string& strLocalIp = "127.0.0.1");
    // A connected client logged in as an ordinary user (through "done").
    std::unique_ptr<TestClient> LoginUser(const std::string& strNickname,
                                          const std::string& strLocalIp = "127.0.0.1");
    // A connected client logged in as the administrator (through "done").
    std::unique_ptr<TestClient> LoginAdmin();
    // Logs the client in and has it join strPath; the lines through "done".
    std::unique_ptr<TestClient> JoinedUser(const std::string& strNickname,
                                           const std::string& strPath);

    // Runs fn on the TCP reactor thread under the node lock.
    void Locked(const std::function<void()>& fn);

    TestServer m_server;
};

// The error event a refusal with nError shows.
std::string ErrorLine(int nError);

// An event line cut down to its name and, when present and in this order,
// its userid, channel, usercount and type fields: "adduser 2 /Lobby/".
std::string Brief(const std::string& strLine);
std::vector<std::string> Brief(const std::vector<std::string>& vecLines);

}  // namespace test
}  // namespace halvoxen
