// The simulated clients of the load generator: N client connections driven
// by one epoll loop on the caller's thread. Against the server each client
// connects over TCP, reads its welcome, sends its UDP hello (again until it
// is answered), logs in, joins its channel and pings every 20 seconds;
// against the bare relay it only sends the relay's join datagram. Events and
// datagrams that the client steps do not consume go to a LoadObserver, and
// a LoadTicker gets the loop between events (the voice sender).
//
// Ownership: the set owns its clients and their sockets; observer and
// ticker are borrowed for the duration of the calls that use them.
// Everything runs on the one thread that calls RunUntil.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace halvoxen {
namespace bench {

enum class TargetKind { kServer, kBareRelay };

enum class ClientState {
    kIdle,
    kConnecting,
    kAwaitWelcome,
    kAwaitAck,
    kAwaitLogin,
    kAwaitAdmin,
    kLoggedIn,
    kAwaitJoin,
    kJoined,
    kFailed,
};

struct LoadClient {
    int nIndex = 0;
    int nTcp = -1;
    int nUdp = -1;
    int nUserID = 0;
    // Index of the channel to join; -1 stays outside every channel.
    int nChannel = -1;
    bool bAdmin = false;
    bool bJoinedSeen = false;
    ClientState state = ClientState::kIdle;
    std::string strInput;
    std::string strOutput;
    int nHelloTries = 0;
    int64_t nRetryAtNs = 0;
    int64_t nNextPingNs = 0;
};

class LoadObserver {
public:
    virtual ~LoadObserver() = default;
    virtual void OnDatagram(LoadClient& client, const uint8_t* pData, size_t nLength,
                            int64_t nNowNs) = 0;
    // One event line without its line end.
    virtual void OnLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs) = 0;
};

class LoadTicker {
public:
    virtual ~LoadTicker() = default;
    // Does what is due at nNowNs; returns when it next wants to run.
    virtual int64_t Tick(int64_t nNowNs) = 0;
};

struct ClientSetStats {
    uint64_t nLines = 0;
    uint64_t nTcpBytes = 0;
    uint64_t nDatagrams = 0;
    // Error events and failures after a client reached its goal.
    uint64_t nErrors = 0;
    std::string strFirstError;
};

class ClientSet {
public:
    ClientSet(TargetKind kind, int nTcpPort, int nUdpPort);
    ~ClientSet();

    ClientSet(const ClientSet&) = delete;
    ClientSet& operator=(const ClientSet&) = delete;

    // Creates the epoll set and raises the open-file limit; false on failure.
    bool Open();
    // A client that will join channel nChannel (-1: log in only). Returns
    // its index.
    int AddClient(int nChannel);
    // The administrator session (server only): logs in with "admin".
    int AddAdmin(const std::string& strUsername, const std::string& strPassword);
    // Starts every idle client at once.
    void StartAll();
    // Runs the loop until done() holds or the deadline passes (false).
    bool RunUntil(const std::function<bool()>& done, int64_t nDeadlineNs,
                  LoadTicker* pTicker = nullptr);

    // Clients that have reached their goal: joined, or logged in when they
    // have no channel.
    size_t ReadyCount() const { return m_nReady; }
    size_t FailedCount() const { return m_nFailed; }
    size_t Size() const { return m_clients.size(); }
    LoadClient& Client(size_t nIndex) { return m_clients[nIndex]; }

    // The local ports of the clients' UDP sockets.
    std::set<int> LocalUdpPorts() const;

    void SendLine(LoadClient& client, const std::string& strLine);
    bool SendDatagram(LoadClient& client, const uint8_t* pData, size_t nLength);
    void SetObserver(LoadObserver* pObserver) { m_pObserver = pObserver; }
    const ClientSetStats& Stats() const { return m_stats; }
    // Closes every connection; the set can be reused after AddClient.
    void CloseAll();

    static std::string ChannelPath(int nChannel);

private:
    void Start(LoadClient& client, int64_t nNowNs);
    void Fail(LoadClient& client, const std::string& strWhy);
    void Reached(LoadClient& client, ClientState state);
    void SendHello(LoadClient& client, int64_t nNowNs);
    void SendJoin(LoadClient& client);
    void Housekeeping(int64_t nNowNs);
    void HandleEvent(uint64_t nKey, uint32_t nEvents);
    void HandleTcp(LoadClient& client, uint32_t nEvents);
    void HandleUdp(LoadClient& client);
    void ReadTcp(LoadClient& client);
    void HandleLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs);
    void HandleAcknowledge(LoadClient& client, int64_t nNowNs);
    void Flush(LoadClient& client);
    void Watch(LoadClient& client, bool bWantWrite);
    bool IsGoal(const LoadClient& client, ClientState state) const;

    TargetKind m_kind;
    int m_nTcpPort;
    int m_nUdpPort;
    int m_fdEpoll = -1;
    std::deque<LoadClient> m_clients;
    std::string m_strAdminUsername;
    std::string m_strAdminPassword;
    LoadObserver* m_pObserver = nullptr;
    size_t m_nReady = 0;
    size_t m_nFailed = 0;
    int64_t m_nNextHousekeepingNs = 0;
    ClientSetStats m_stats;
};

}  // namespace bench
}  // namespace halvoxen
