/*
 * Implements the one shared fuzz server. Get builds it lazily and registers a stop at exit. The
 * constructor starts the test server with asynchronous signals blocked, then logs in the observer.
 * Reads and changes of the running node go through Locked, which runs them on the TCP reactor
 * thread under the node lock. After each input, Reset undoes what the input may have changed and
 * replaces the observer if it left /Lobby/. CheckHealthy then pings the observer and audits the
 * model, printing thread states before it aborts.
 */
#include "fuzz/FuzzServer.h"

#include <ace/Guard_T.h>
#include <dirent.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "fuzz/FuzzCheck.h"
#include "tests/reliability/ServerAudit.h"

namespace halvoxen {
namespace fuzz {

namespace {

// The FuzzServer is never deleted, so this atexit hook is what stops the server's threads.
void StopAtExit() {
    FuzzServer::Get().Server().Stop();
}

}  // namespace

bool AwaitPong(test::TestClient& client, int nTimeoutMs, std::vector<std::string>* pvecLast) {
    constexpr size_t kKept = 8;
    std::string strLine;
    while (client.ReadLine(strLine, nTimeoutMs)) {
        if (strLine == "pong") {
            return true;
        }
        if (pvecLast) {
            // Lines are cut to 200 characters so the failure report stays short.
            pvecLast->push_back(strLine.substr(0, 200));
            // Keeps only the newest kKept lines: a ninth line pushes out the oldest, so at most 8
            // remain.
            if (pvecLast->size() > kKept) {
                pvecLast->erase(pvecLast->begin());
            }
        }
    }
    return false;
}

FuzzServer& FuzzServer::Get() {
    static FuzzServer* s_pServer = [] {
        FuzzServer* pServer = new FuzzServer;
        // Registered only after the constructor returned, so StopAtExit never meets a half-built
        // server.
        std::atexit(StopAtExit);
        return pServer;
    }();
    return *s_pServer;
}

FuzzServer::FuzzServer() {
    // Done before Start; the properties saved here are what Reset restores after each input.
    Node().SetAdminAccount(kAdminName, kAdminPassword);
    m_initialProperties = Node().GetServerProperties();
    // libFuzzer's timers and controls are signals with handlers. One that
    // lands on a reactor thread interrupts its wait, and an interrupted
    // event loop ends: the reactor threads start with them blocked, as the
    // server program's threads do, and only this thread takes them.
    sigset_t setAsync;
    sigemptyset(&setAsync);
    for (int nSignal : {SIGALRM, SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGHUP}) {
        sigaddset(&setAsync, nSignal);
    }
    sigset_t setPrevious;
    // Threads created while this mask is in force inherit it, so the block must cover exactly the
    // Start call.
    pthread_sigmask(SIG_BLOCK, &setAsync, &setPrevious);
    const bool bStarted = m_server.Start();
    pthread_sigmask(SIG_SETMASK, &setPrevious, nullptr);
    FUZZ_CHECK(bStarted, "the server hosts on loopback");
    // The observer logs in only after the start succeeded, so it connects to a running server.
    StartObserver();
}

void FuzzServer::StartObserver() {
    m_pObserver = NewUser("observer", kLobby);
}

void FuzzServer::Locked(const std::function<void()>& fn) {
    const bool bRan = m_server.RunOnTcpReactor([&] {
        // The guard is taken on the reactor thread itself, so fn is serialized with both the TCP
        // handlers and any other holder of the node lock.
        ACE_Guard<ACE_Lock> guard(Node().GetNodeLock());
        fn();
    });
    FUZZ_CHECK(bRan, "the TCP reactor runs a call within its time-out");
}

std::unique_ptr<test::TestClient> FuzzServer::NewUser(const std::string& strNickname,
                                                      const std::string& strChannel) {
    auto pClient = std::make_unique<test::TestClient>();
    FUZZ_CHECK(pClient->Connect(m_server.TcpPort(), m_server.UdpPort()), "a client connects");
    // Any final login line other than "done" aborts.
    FUZZ_CHECK(pClient->Login(strNickname).back() == "done", "a user logs in");
    if (!strChannel.empty()) {
        pClient->Send("join channel=\"" + strChannel + "\"");
        FUZZ_CHECK(pClient->LinesThroughDone().back() == "done", "a user joins its channel");
    }
    return pClient;
}

bool FuzzServer::WaitSessionGone(int nUserID) {
    // Polls every millisecond for up to 5 seconds. Each poll goes through Locked, so a stuck
    // reactor aborts rather than returning false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool bGone = false;
        Locked([&] { bGone = !Node().GetUser(nUserID); });
        if (bGone) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FuzzServer::Reset() {
    bool bObserverGone = false;
    Locked([&] {
        server::ServerNode& node = Node();
        for (const auto& ban : node.GetBannedUsers()) {
            node.UnbanUser(ban.first);
        }
        // Channels an administrator made stay until removed; the observer's
        // channel stays, its subchannels go.
        server::serverchannel_t pRoot = node.GetRootChannel();
        // With /Lobby/, /Lobby/Talk/ and /X/, the whole of /X/ is removed, /Lobby/Talk/ is removed
        // and /Lobby/ is kept.
        for (const server::serverchannel_t& pChannel : pRoot->GetSubChannels()) {
            if (pChannel->GetChannelPath() != kLobby) {
                node.RemoveChannel(pChannel->GetChannelPath());
            } else {
                for (const server::serverchannel_t& pSub : pChannel->GetSubChannels()) {
                    node.RemoveChannel(pSub->GetChannelPath());
                }
            }
        }
        node.UpdateServer(m_initialProperties);
        if (node.GetAdminUsername() != kAdminName || node.GetAdminPassword() != kAdminPassword) {
            node.UpdateAdmin(kAdminName, kAdminPassword);
        }
        node.SetDefaultDiskQuota(0);
        server::serveruser_t pObserver = node.GetUser(m_pObserver->UserID());
        // The observer counts as gone if it is unregistered, in no channel, or in any path but
        // /Lobby/.
        bObserverGone = !pObserver || pObserver->GetChannel() == nullptr ||
                        pObserver->GetChannel()->GetChannelPath() != kLobby;
    });
    // The recorded listener texts are taken and dropped, so they do not pile up across inputs.
    Server().Listener().TakeTexts();
    if (bObserverGone) {
        // Kicked, banned, moved or thrown out of its channel by the input.
        const int nUserID = m_pObserver->UserID();
        // The old client is dropped before the wait for its session to leave. The new observer is
        // made only after that session and the old lobby are gone.
        m_pObserver.reset();
        FUZZ_CHECK(WaitSessionGone(nUserID), "a closed observer leaves the registry");
        // The input may have made the channel static and given it a password.
        Locked([&] {
            // Checked first because the input may already have removed the channel.
            if (Node().GetChannel(kLobby)) {
                Node().RemoveChannel(kLobby);
            }
        });
        StartObserver();
    }
}

void FuzzServer::DescribeThreads() {
    // A 1000 ms time-out. A stuck reactor is reported as not answering instead of aborting, since
    // this is already a failure report.
    const bool bTcp = m_server.RunOnTcpReactor([] {}, 1000);
    std::fprintf(stderr, "TCP reactor %s\n", bTcp ? "answers" : "does not answer");
    if (DIR* pDir = opendir("/proc/self/task")) {
        while (dirent* pEntry = readdir(pDir)) {
            if (pEntry->d_name[0] == '.') {
                continue;
            }
            const std::string strTask = std::string("/proc/self/task/") + pEntry->d_name;
            // The buffers start empty, so a task whose files cannot be read prints blanks. The
            // stat line is capped at 80 characters.
            char szStat[512] = "";
            char szWchan[128] = "";
            if (FILE* fp = std::fopen((strTask + "/stat").c_str(), "r")) {
                std::fgets(szStat, sizeof(szStat), fp);
                std::fclose(fp);
            }
            if (FILE* fp = std::fopen((strTask + "/wchan").c_str(), "r")) {
                std::fgets(szWchan, sizeof(szWchan), fp);
                std::fclose(fp);
            }
            std::fprintf(stderr, "thread %.80s wchan %s\n", szStat, szWchan);
        }
        closedir(pDir);
    }
}

void FuzzServer::CheckHealthy() {
    std::vector<std::string> vecLast;
    const auto tStart = std::chrono::steady_clock::now();
    // A failed Send short-circuits, so AwaitPong is not called on a dead connection.
    if (!m_pObserver->Send("ping") ||
        !AwaitPong(*m_pObserver, test::TestClient::kTimeoutMs, &vecLast)) {
        const auto nMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - tStart)
                             .count();
        std::fprintf(stderr, "observer %d: no pong after %lld ms; last lines:\n",
                     m_pObserver->UserID(), static_cast<long long>(nMs));
        for (const std::string& strLine : vecLast) {
            std::fprintf(stderr, "  %s\n", strLine.c_str());
        }
        Locked([&] {
            server::serveruser_t pObserver = Node().GetUser(m_pObserver->UserID());
            std::fprintf(stderr, "observer registered %d, channel %s, inactivity %d\n",
                         pObserver != nullptr,
                         pObserver && pObserver->GetChannel()
                             ? pObserver->GetChannel()->GetChannelPath().c_str()
                             : "-",
                         pObserver ? pObserver->GetInactivity() : -1);
        });
        DescribeThreads();
        FUZZ_CHECK(false, "the observer's ping is answered");
    }
    // The full audit walks every user ID; every 64th check is enough for the
    // sessions that are not logged in.
    const bool bAllSessions = ++m_nChecks % 64 == 0;
    std::vector<std::string> vecProblems;
    Locked([&] { vecProblems = test::AuditServer(Node(), bAllSessions); });
    for (const std::string& strProblem : vecProblems) {
        std::fprintf(stderr, "inconsistent server: %s\n", strProblem.c_str());
    }
    // Every problem is printed before the abort, so one report shows them all.
    FUZZ_CHECK(vecProblems.empty(), "the user and channel model is consistent");
}

}  // namespace fuzz
}  // namespace halvoxen
