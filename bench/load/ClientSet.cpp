/*
 * Drives many simulated voice clients from one thread with a single epoll set. Each client moves
 * through a chain of ClientState steps, and every datagram or text line advances it. Against the
 * server the chain is: TCP connect, welcome (which gives the user ID), UDP hello, acknowledge,
 * login, done, join, joined, done. Against the bare relay it is just a UDP hello naming the
 * channel, then the acknowledge. An admin sends an admin line after the welcome instead of the
 * hello. Reached and Fail keep m_nReady and m_nFailed in step with the states, and RunUntil
 * interleaves epoll waits with housekeeping (hello retries and pings) and an optional ticker.
 * Lines and datagrams that the handshake does not consume go to m_pObserver.
 */
#include "bench/load/ClientSet.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "bench/load/BenchWire.h"

namespace halvoxen {
namespace bench {

namespace {

// With retries every 200 ms, 25 hellos give a client about 5 s to get its acknowledge before it
// fails.
constexpr int kMaxHelloTries = 25;
constexpr int64_t kHelloRetryNs = 200 * kNsPerMs;
constexpr int64_t kPingIntervalNs = 20 * kNsPerSecond;
constexpr int64_t kHousekeepingNs = 50 * kNsPerMs;
// Work per readiness event is bounded: a few reads, then the next socket.
constexpr int kReadsPerEvent = 4;
// One static read buffer shared by all clients; a read that fills it completely means more data
// may be waiting.
constexpr size_t kReadSize = 65536;
constexpr unsigned kDatagramBatch = 32;
// Room for the largest datagram expected; a longer one is cut short by recvmmsg.
constexpr size_t kDatagramRoom = 2048;
constexpr int kUdpReceiveBuffer = 1 << 20;
// A peer that sends a line this long without a line end is broken.
constexpr size_t kMaxLine = 1 << 20;

// Matches a whole first word: "done" matches "done" and "done x", but not "doneX".
bool LineIs(const char* pLine, size_t nLength, const char* szName) {
    const size_t nName = std::strlen(szName);
    return nLength >= nName && std::memcmp(pLine, szName, nName) == 0 &&
           (nLength == nName || pLine[nName] == ' ');
}

// Packs the client index with a bit for UDP into the epoll data. Example: client 5 gives key 10
// for TCP and 11 for UDP, and HandleEvent recovers index 5 with a shift.
uint64_t Key(const LoadClient& client, bool bUdp) {
    return (static_cast<uint64_t>(client.nIndex) << 1) | (bUdp ? 1 : 0);
}

}  // namespace

ClientSet::ClientSet(TargetKind kind, int nTcpPort, int nUdpPort)
    : m_kind(kind), m_nTcpPort(nTcpPort), m_nUdpPort(nUdpPort) {}

ClientSet::~ClientSet() {
    CloseAll();
    if (m_fdEpoll >= 0) {
        ::close(m_fdEpoll);
    }
}

// Raises the descriptor limit to the hard limit, because each client holds up to two sockets. Must
// succeed before StartAll.
bool ClientSet::Open() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    m_fdEpoll = ::epoll_create1(EPOLL_CLOEXEC);
    return m_fdEpoll >= 0;
}

std::string ClientSet::ChannelPath(int nChannel) {
    return "/ch" + std::to_string(nChannel) + "/";
}

// Clients are identified by index into m_clients, and the epoll keys depend on it. Adding clients
// after StartAll could reallocate the vector, but the keys stay valid because they hold indices,
// not pointers.
int ClientSet::AddClient(int nChannel) {
    LoadClient client;
    client.nIndex = static_cast<int>(m_clients.size());
    client.nChannel = nChannel;
    m_clients.push_back(client);
    return client.nIndex;
}

// Channel -1 means the admin never joins, so IsGoal counts it as ready once it is logged in.
int ClientSet::AddAdmin(const std::string& strUsername, const std::string& strPassword) {
    m_strAdminUsername = strUsername;
    m_strAdminPassword = strPassword;
    const int nIndex = AddClient(-1);
    m_clients[static_cast<size_t>(nIndex)].bAdmin = true;
    return nIndex;
}

// Only idle clients are started, so calling this again after adding more clients starts just the
// new ones.
void ClientSet::StartAll() {
    const int64_t nNowNs = NowNs();
    for (LoadClient& client : m_clients) {
        if (client.state == ClientState::kIdle) {
            Start(client, nNowNs);
        }
    }
}

// The UDP socket is connected to the target, so plain send and recv go only to and from that
// address.
void ClientSet::Start(LoadClient& client, int64_t nNowNs) {
    client.nUdp = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local = LoopbackAddress(0);
    sockaddr_in udpTarget = LoopbackAddress(m_nUdpPort);
    if (client.nUdp < 0 ||
        ::bind(client.nUdp, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(client.nUdp, reinterpret_cast<sockaddr*>(&udpTarget), sizeof(udpTarget)) != 0) {
        Fail(client, std::string("udp socket: ") + std::strerror(errno));
        return;
    }
    ::setsockopt(client.nUdp, SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBuffer, sizeof(kUdpReceiveBuffer));
    epoll_event udpEvent{};
    udpEvent.events = EPOLLIN;
    udpEvent.data.u64 = Key(client, true);
    ::epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, client.nUdp, &udpEvent);

    // The bare relay has no TCP side; its whole handshake is the hello.
    if (m_kind == TargetKind::kBareRelay) {
        SendHello(client, nNowNs);
        return;
    }
    client.nTcp = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in tcpTarget = LoopbackAddress(m_nTcpPort);
    if (client.nTcp < 0) {
        Fail(client, std::string("tcp socket: ") + std::strerror(errno));
        return;
    }
    const int nNoDelay = 1;
    ::setsockopt(client.nTcp, IPPROTO_TCP, TCP_NODELAY, &nNoDelay, sizeof(nNoDelay));
    // A non-blocking connect usually returns EINPROGRESS; the outcome is read later from SO_ERROR
    // in HandleTcp.
    if (::connect(client.nTcp, reinterpret_cast<sockaddr*>(&tcpTarget), sizeof(tcpTarget)) != 0 &&
        errno != EINPROGRESS) {
        Fail(client, std::string("connect: ") + std::strerror(errno));
        return;
    }
    client.state = ClientState::kConnecting;
    epoll_event tcpEvent{};
    // EPOLLOUT is watched so the first writable event reports that the connect has finished.
    tcpEvent.events = EPOLLIN | EPOLLOUT;
    tcpEvent.data.u64 = Key(client, false);
    ::epoll_ctl(m_fdEpoll, EPOLL_CTL_ADD, client.nTcp, &tcpEvent);
}

// Counts each client only once. If the client had reached its goal, it is taken back out of
// m_nReady. Its sockets stay open until CloseAll.
void ClientSet::Fail(LoadClient& client, const std::string& strWhy) {
    if (client.state == ClientState::kFailed) {
        return;
    }
    if (IsGoal(client, client.state)) {
        --m_nReady;
    }
    ++m_stats.nErrors;
    if (m_stats.strFirstError.empty()) {
        m_stats.strFirstError = "client " + std::to_string(client.nIndex) + ": " + strWhy;
    }
    client.state = ClientState::kFailed;
    ++m_nFailed;
}

// A client with no channel is done at kLoggedIn; every other client must reach kJoined.
bool ClientSet::IsGoal(const LoadClient& client, ClientState state) const {
    if (state == ClientState::kJoined) {
        return true;
    }
    return state == ClientState::kLoggedIn && client.nChannel < 0;
}

// Only a change from not-ready to ready increments m_nReady, so reaching the same goal state twice
// counts once.
void ClientSet::Reached(LoadClient& client, ClientState state) {
    const bool bWas = IsGoal(client, client.state);
    client.state = state;
    if (!bWas && IsGoal(client, state)) {
        ++m_nReady;
    }
}

// Each call restarts the 200 ms retry clock and counts one try, and Housekeeping uses both.
void ClientSet::SendHello(LoadClient& client, int64_t nNowNs) {
    uint8_t aHello[kJoinLength] = {};
    aHello[kIndexKind] = kKindHello;
    aHello[kIndexPacketProtocol] = kPacketProtocol;
    size_t nLength = kHeaderLength;
    if (m_kind == TargetKind::kBareRelay) {
        // The relay names clients by index and learns their channel here.
        client.nUserID = client.nIndex + 1;
        nLength = kJoinLength;
        Put16(aHello + kIndexJoinChannel, static_cast<uint16_t>(client.nChannel));
    }
    Put16(aHello + kIndexSize, static_cast<uint16_t>(nLength));
    Put16(aHello + kIndexUserID, static_cast<uint16_t>(client.nUserID));
    client.state = ClientState::kAwaitAck;
    client.nRetryAtNs = nNowNs + kHelloRetryNs;
    ++client.nHelloTries;
    SendDatagram(client, aHello, nLength);
}

void ClientSet::SendJoin(LoadClient& client) {
    // Both a "joined" line and a following "done" are needed; clearing the flag here drops any
    // earlier joined line.
    client.bJoinedSeen = false;
    client.state = ClientState::kAwaitJoin;
    SendLine(client, "join channel=\"" + ChannelPath(client.nChannel) + "\"");
}

// False when the socket is gone or the datagram was not sent whole.
bool ClientSet::SendDatagram(LoadClient& client, const uint8_t* pData, size_t nLength) {
    return client.nUdp >= 0 &&
           ::send(client.nUdp, pData, nLength, 0) == static_cast<ssize_t>(nLength);
}

void ClientSet::SendLine(LoadClient& client, const std::string& strLine) {
    if (client.nTcp < 0) {
        return;
    }
    // Output is queued first, so lines sent during kConnecting wait in strOutput until the
    // connection is up.
    client.strOutput += strLine;
    client.strOutput += "\r\n";
    Flush(client);
}

void ClientSet::Flush(LoadClient& client) {
    if (client.state == ClientState::kConnecting) {
        return;  // sent once the connection is up
    }
    while (!client.strOutput.empty()) {
        const ssize_t nSent =
            ::send(client.nTcp, client.strOutput.data(), client.strOutput.size(), MSG_NOSIGNAL);
        // A full socket buffer keeps the rest queued and asks epoll for EPOLLOUT; any other error
        // fails the client and drops the queue.
        if (nSent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                Watch(client, true);
                return;
            }
            Fail(client, std::string("send: ") + std::strerror(errno));
            client.strOutput.clear();
            return;
        }
        client.strOutput.erase(0, static_cast<size_t>(nSent));
    }
    // Once everything is written, write interest is dropped so a writable socket does not wake
    // epoll all the time.
    Watch(client, false);
}

void ClientSet::Watch(LoadClient& client, bool bWantWrite) {
    epoll_event event{};
    event.events = bWantWrite ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    event.data.u64 = Key(client, false);
    ::epoll_ctl(m_fdEpoll, EPOLL_CTL_MOD, client.nTcp, &event);
}

// Returns true when done() holds, or false once nDeadlineNs has passed. done() is checked before
// every wait, so it is seen within one wait of becoming true.
bool ClientSet::RunUntil(const std::function<bool()>& done, int64_t nDeadlineNs,
                         LoadTicker* pTicker) {
    epoll_event aEvents[256];
    while (!done()) {
        int64_t nNowNs = NowNs();
        if (nNowNs >= nDeadlineNs) {
            return false;
        }
        if (nNowNs >= m_nNextHousekeepingNs) {
            Housekeeping(nNowNs);
            m_nNextHousekeepingNs = nNowNs + kHousekeepingNs;
        }
        // Sleeps until the earliest of the deadline, the next housekeeping and the ticker's next
        // wanted time; the clock is read again after the ticker has done its work.
        int64_t nWakeNs = std::min(nDeadlineNs, m_nNextHousekeepingNs);
        if (pTicker != nullptr) {
            nWakeNs = std::min(nWakeNs, pTicker->Tick(nNowNs));
            nNowNs = NowNs();
        }
        const int64_t nWaitNs = nWakeNs > nNowNs ? nWakeNs - nNowNs : 0;
        timespec timeout{static_cast<time_t>(nWaitNs / kNsPerSecond),
                         static_cast<long>(nWaitNs % kNsPerSecond)};
        // epoll_pwait2 takes a nanosecond time-out; a wait of 0 only polls.
        const int nCount = ::epoll_pwait2(m_fdEpoll, aEvents, 256, &timeout, nullptr);
        for (int i = 0; i < nCount; ++i) {
            HandleEvent(aEvents[i].data.u64, aEvents[i].events);
        }
    }
    return true;
}

// Runs at most every 50 ms, so hello retries and pings can be up to that late.
void ClientSet::Housekeeping(int64_t nNowNs) {
    for (LoadClient& client : m_clients) {
        if (client.state == ClientState::kAwaitAck && nNowNs >= client.nRetryAtNs) {
            if (client.nHelloTries >= kMaxHelloTries) {
                Fail(client, "no answer to the UDP hello");
            } else {
                SendHello(client, nNowNs);
            }
        }
        // nNextPingNs stays 0 until the welcome, so pings start only once the client is logged on
        // the server.
        if (client.nTcp >= 0 && client.nNextPingNs != 0 && nNowNs >= client.nNextPingNs &&
            client.state != ClientState::kFailed) {
            client.nNextPingNs = nNowNs + kPingIntervalNs;
            SendLine(client, "ping");
        }
    }
}

void ClientSet::HandleEvent(uint64_t nKey, uint32_t nEvents) {
    LoadClient& client = m_clients[static_cast<size_t>(nKey >> 1)];
    if (nKey & 1) {
        HandleUdp(client);
    } else {
        HandleTcp(client, nEvents);
    }
}

// The first event after connect decides its outcome. A pending error fails the client and removes
// the socket from epoll; otherwise any queued output is flushed as soon as the state moves to
// kAwaitWelcome.
void ClientSet::HandleTcp(LoadClient& client, uint32_t nEvents) {
    if (client.nTcp < 0) {
        return;
    }
    if (client.state == ClientState::kConnecting) {
        int nError = 0;
        socklen_t nLength = sizeof(nError);
        ::getsockopt(client.nTcp, SOL_SOCKET, SO_ERROR, &nError, &nLength);
        if (nError != 0) {
            Fail(client, std::string("connect: ") + std::strerror(nError));
            ::epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, client.nTcp, nullptr);
            return;
        }
        if ((nEvents & (EPOLLOUT | EPOLLIN)) == 0) {
            return;
        }
        client.state = ClientState::kAwaitWelcome;
        Flush(client);
    }
    if (nEvents & EPOLLOUT) {
        Flush(client);
    }
    // Hang-ups and errors also go to ReadTcp, where the failing recv reports them.
    if (nEvents & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        ReadTcp(client);
    }
}

void ClientSet::ReadTcp(LoadClient& client) {
    static char aBuffer[kReadSize];
    for (int nRead = 0; nRead < kReadsPerEvent; ++nRead) {
        const ssize_t nReceived = ::recv(client.nTcp, aBuffer, sizeof(aBuffer), 0);
        // A zero read means the server closed the connection. Interrupted or would-block reads are
        // not errors, and a would-block read ends this event.
        if (nReceived == 0 ||
            (nReceived < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            Fail(client, nReceived == 0 ? "connection closed by the server"
                                        : std::string("recv: ") + std::strerror(errno));
            ::epoll_ctl(m_fdEpoll, EPOLL_CTL_DEL, client.nTcp, nullptr);
            ::close(client.nTcp);
            client.nTcp = -1;
            return;
        }
        if (nReceived < 0) {
            return;
        }
        m_stats.nTcpBytes += static_cast<uint64_t>(nReceived);
        const int64_t nNowNs = NowNs();
        client.strInput.append(aBuffer, static_cast<size_t>(nReceived));
        size_t nStart = 0;
        // Lines are cut out of the buffer in place; the complete lines are erased only after every
        // one has been handled, and a partial line stays for the next read.
        const std::string& strInput = client.strInput;
        for (;;) {
            const void* pEnd =
                std::memchr(strInput.data() + nStart, '\n', strInput.size() - nStart);
            if (pEnd == nullptr) {
                break;
            }
            const size_t nEnd =
                static_cast<size_t>(static_cast<const char*>(pEnd) - strInput.data());
            size_t nLength = nEnd - nStart;
            // Lines may end in CRLF or in a bare LF; the carriage return is dropped.
            if (nLength > 0 && strInput[nEnd - 1] == '\r') {
                --nLength;
            }
            ++m_stats.nLines;
            HandleLine(client, strInput.data() + nStart, nLength, nNowNs);
            nStart = nEnd + 1;
        }
        client.strInput.erase(0, nStart);
        if (client.strInput.size() > kMaxLine) {
            Fail(client, "event line without a line end");
            client.strInput.clear();
        }
        // A short read means the socket is drained for now; a full buffer reads again, up to
        // kReadsPerEvent times.
        if (static_cast<size_t>(nReceived) < sizeof(aBuffer)) {
            return;
        }
    }
}

void ClientSet::HandleLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs) {
    if (LineIs(pLine, nLength, "welcome") && client.state == ClientState::kAwaitWelcome) {
        const std::string strLine(pLine, nLength);
        const size_t nAt = strLine.find(" userid=");
        // A missing userid gives 0. Example: "welcome userid=42 ..." gives 42, parsed from just
        // after the eight characters of " userid=".
        client.nUserID = nAt == std::string::npos ? 0 : std::atoi(strLine.c_str() + nAt + 8);
        // Pings are staggered by index. Example: client 1234 waits 20 s plus 234 × 10 ms, so its
        // first ping comes 22.34 s after the welcome.
        client.nNextPingNs = nNowNs + kPingIntervalNs + (client.nIndex % 1000) * 10 * kNsPerMs;
        if (client.bAdmin) {
            client.state = ClientState::kAwaitAdmin;
            SendLine(client, "admin username=\"" + m_strAdminUsername + "\" password=\"" +
                                 m_strAdminPassword + "\"");
        } else {
            SendHello(client, nNowNs);
        }
        return;
    }
    if (LineIs(pLine, nLength, "done")) {
        if (client.state == ClientState::kAwaitLogin || client.state == ClientState::kAwaitAdmin) {
            Reached(client, ClientState::kLoggedIn);
            if (client.nChannel >= 0) {
                SendJoin(client);
            }
            return;
        }
        // A "done" in kAwaitJoin counts only after "joined" has been seen; otherwise it is left to
        // the checks below.
        if (client.state == ClientState::kAwaitJoin && client.bJoinedSeen) {
            Reached(client, ClientState::kJoined);
            return;
        }
    }
    if (LineIs(pLine, nLength, "joined") && client.state == ClientState::kAwaitJoin) {
        client.bJoinedSeen = true;
        return;
    }
    // An error during the handshake fails the client. Any other error only counts, so a running
    // client keeps going.
    if (LineIs(pLine, nLength, "error")) {
        const std::string strLine(pLine, nLength);
        if (client.state == ClientState::kAwaitLogin || client.state == ClientState::kAwaitAdmin ||
            client.state == ClientState::kAwaitJoin) {
            Fail(client, strLine);
        } else {
            ++m_stats.nErrors;
            if (m_stats.strFirstError.empty()) {
                m_stats.strFirstError = "client " + std::to_string(client.nIndex) + ": " + strLine;
            }
        }
        return;
    }
    // The observer only sees lines that the handshake did not consume.
    if (m_pObserver != nullptr) {
        m_pObserver->OnLine(client, pLine, nLength, nNowNs);
    }
}

void ClientSet::HandleUdp(LoadClient& client) {
    // Shared by all clients and filled fresh on each call; the socket is connected, so no source
    // address is requested.
    static uint8_t aRoom[kDatagramBatch][kDatagramRoom];
    static iovec aVectors[kDatagramBatch];
    static mmsghdr aMessages[kDatagramBatch];
    for (unsigned i = 0; i < kDatagramBatch; ++i) {
        aVectors[i] = iovec{aRoom[i], kDatagramRoom};
        aMessages[i].msg_hdr = msghdr();
        aMessages[i].msg_hdr.msg_iov = &aVectors[i];
        aMessages[i].msg_hdr.msg_iovlen = 1;
    }
    for (int nRead = 0; nRead < kReadsPerEvent; ++nRead) {
        const int nCount =
            ::recvmmsg(client.nUdp, aMessages, kDatagramBatch, MSG_DONTWAIT, nullptr);
        if (nCount <= 0) {
            return;
        }
        const int64_t nNowNs = NowNs();
        for (int i = 0; i < nCount; ++i) {
            const uint8_t* pData = aRoom[i];
            const size_t nLength = aMessages[i].msg_len;
            ++m_stats.nDatagrams;
            // Only an acknowledge that arrives while the client waits for one ends the hello step;
            // everything else, late duplicates included, goes to the observer.
            if (client.state == ClientState::kAwaitAck && nLength >= kHeaderLength &&
                pData[kIndexKind] == kKindAcknowledge) {
                HandleAcknowledge(client, nNowNs);
            } else if (m_pObserver != nullptr) {
                m_pObserver->OnDatagram(client, pData, nLength, nNowNs);
            }
        }
        // A batch that is not full means the socket is drained.
        if (static_cast<unsigned>(nCount) < kDatagramBatch) {
            return;
        }
    }
}

void ClientSet::HandleAcknowledge(LoadClient& client, int64_t nNowNs) {
    if (m_kind == TargetKind::kBareRelay) {
        Reached(client, ClientState::kJoined);
        return;
    }
    // Against the server, the acknowledge only opens the UDP path; logging in is next.
    client.state = ClientState::kAwaitLogin;
    SendLine(client, "login protocol=\"3.4\" nickname=\"load" + std::to_string(client.nIndex) +
                         "\" serverpassword=\"\" bandmode=1 framesize=320 encodedframesize=40 "
                         "fpp=2 version=\"hv_load\"");
}

// Ports are read back from the sockets themselves, because each client was bound to port 0.
std::set<int> ClientSet::LocalUdpPorts() const {
    std::set<int> setPorts;
    for (const LoadClient& client : m_clients) {
        sockaddr_in local{};
        socklen_t nLength = sizeof(local);
        if (client.nUdp >= 0 &&
            ::getsockname(client.nUdp, reinterpret_cast<sockaddr*>(&local), &nLength) == 0) {
            setPorts.insert(ntohs(local.sin_port));
        }
    }
    return setPorts;
}

// After this the set is empty and the counters are zero, so the next StartAll only sees clients
// added afterwards.
void ClientSet::CloseAll() {
    for (LoadClient& client : m_clients) {
        for (int* pFd : {&client.nTcp, &client.nUdp}) {
            if (*pFd >= 0) {
                ::close(*pFd);  // closing also leaves the epoll set
                *pFd = -1;
            }
        }
    }
    m_clients.clear();
    m_nReady = 0;
    m_nFailed = 0;
}

}  // namespace bench
}  // namespace halvoxen
