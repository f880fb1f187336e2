// The server the session and datagram targets fuzz: one in-process server
// on loopback for the whole run (reactors on their own threads, a recording
// listener, the administrator account "admin"/"adminpw"), an observer user
// in /Lobby/ whose ping shows that the TCP side still answers, and the
// means to put the server back after each input. Made on first use, stopped
// and joined at exit. Used from libFuzzer's thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestClient.h"
#include "tests/support/TestServer.h"

namespace halvoxen {
namespace fuzz {

class FuzzServer {
public:
    static constexpr const char* kAdminName = "admin";
    static constexpr const char* kAdminPassword = "adminpw";
    static constexpr const char* kLobby = "/Lobby/";

    static FuzzServer& Get();

    test::TestServer& Server() { return m_server; }
    server::ServerNode& Node() { return m_server.Node(); }

    // Runs fn on the TCP reactor thread under the node lock; aborts when the
    // reactor does not run it in time (the TCP side is stuck).
    void Locked(const std::function<void()>& fn);

    // A client logged in as an ordinary user, in strChannel unless empty.
    std::unique_ptr<test::TestClient> NewUser(const std::string& strNickname,
                                              const std::string& strChannel);

    // Waits until no session with this ID is registered; false on a time-out.
    bool WaitSessionGone(int nUserID);

    // Puts back what an input may have changed: bans, channels made by the
    // administrator, server properties, the administrator account, the
    // default disk quota; replaces the observer when it was thrown out.
    void Reset();

    // Aborts unless the observer's ping is answered and the user and
    // channel model is consistent.
    void CheckHealthy();

    test::TestClient& Observer() { return *m_pObserver; }

    // For a failure report: whether each reactor still answers, and what
    // every thread of the process is doing.
    void DescribeThreads();

private:
    FuzzServer();
    void StartObserver();

    test::TestServer m_server;
    server::ServerProperties m_initialProperties;
    std::unique_ptr<test::TestClient> m_pObserver;
    unsigned m_nChecks = 0;
};

// Reads until "pong" arrives; false when the connection closes or nothing
// comes within the time-out. The lines before it are discarded, but for the
// last few, which pvecLast receives when given (for a failure report).
bool AwaitPong(test::TestClient& client, int nTimeoutMs = test::TestClient::kTimeoutMs,
               std::vector<std::string>* pvecLast = nullptr);

}  // namespace fuzz
}  // namespace halvoxen
