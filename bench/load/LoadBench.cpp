/*
 * Runs the benchmark scenarios chosen in the options (growth, capacity and text) against a server
 * or a bare relay started as child processes. Each scenario starts its program, fills a ClientSet
 * through Populate, measures voice or text with the program's CPU and kernel drop counts read
 * before and after, and then stops the program with StopProgram. Results accumulate in
 * m_vecGrowth, m_vecCapacity and m_vecText, and every failure is added as a line to m_vecProblems
 * and printed. Report later turns these into markdown tables. m_nRun is increased on every start
 * and measurement, so each server directory and relay log gets a fresh number.
 */
#include "bench/load/LoadBench.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/load/BenchWire.h"

namespace halvoxen {
namespace bench {

namespace {

// Growth puts clients into channels of this size in order, so clients 0 to 19 share channel 0.
constexpr int kChannelSize = 20;
constexpr double kEverydayRate = 50;  // packets per second per speaker
// Deadline for every client of a Populate call to either get in or fail.
constexpr int64_t kPopulateTimeoutNs = 120 * kNsPerSecond;
// Passed to TextFanout::Run with kTextBudgetNs for each measured text series.
constexpr int64_t kTextTimeoutNs = 2 * kNsPerSecond;
constexpr int64_t kTextBudgetNs = 30 * kNsPerSecond;
// Milliseconds to wait for a started server's TCP port, and for a stopped program to exit.
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 30000;
// A program is quiet when it uses less than this share of a core over a
// window; a storm's work may go on after the last join was answered.
constexpr double kQuietShare = 0.05;
// Quiet means less than 0.05 * 250 ms = 12.5 ms of the program's CPU in one window; the wait gives
// up after 60 s.
constexpr int64_t kQuietWindowNs = 250 * kNsPerMs;
constexpr int64_t kQuietTimeoutNs = 60 * kNsPerSecond;
// Right after a storm the server's voice latency is worse for some seconds
// though it is idle; the everyday load is measured after this pause.
constexpr int64_t kVoiceSettleNs = 5 * kNsPerSecond;
// Time for a started server to settle before its memory is read.
constexpr int64_t kSettleNs = 300 * kNsPerMs;
// A capacity step passes with at most this loss, a p99 below the limit
// (longer means datagrams wait in socket buffers) and the generator having
// sent nearly all it was asked to.
constexpr double kMaxStepLoss = 0.001;
// The limit on a capacity step's 99th percentile latency.
constexpr int64_t kMaxStepP99Ns = 50 * kNsPerMs;
constexpr double kMinSentShare = 0.98;
// The ramp starts at 25000 forwards per second and doubles until a step fails. A step is tried
// again if it passes and is still under 4e6, so 6.4e6 can be the last rate tried. Narrowing stops
// once the first failing rate is within 1.15× of the last passing one, and there are at most 12
// steps.
constexpr int kMaxSteps = 12;
constexpr double kFirstOffered = 25000;
constexpr double kMaxOffered = 4e6;
constexpr double kStepResolution = 1.15;

std::string Printf(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 512-byte buffer; vsnprintf cuts longer text to 511 characters.
std::string Printf(const char* szFormat, ...) {
    char aText[512];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(aText, sizeof(aText), szFormat, args);
    va_end(args);
    return aText;
}

// Picks a unit by size: 9500 ns gives "9.5 µs", 250000 gives "250 µs", 1500000 gives "1.50 ms" and
// 2.5e9 gives "2.50 s".
std::string Duration(int64_t nNs) {
    if (nNs < 10000) {
        return Printf("%.1f µs", static_cast<double>(nNs) / 1e3);
    }
    if (nNs < kNsPerMs) {
        return Printf("%.0f µs", static_cast<double>(nNs) / 1e3);
    }
    if (nNs < kNsPerSecond) {
        return Printf("%.2f ms", static_cast<double>(nNs) / 1e6);
    }
    return Printf("%.2f s", static_cast<double>(nNs) / 1e9);
}

// 2500 gives "2.5 k/s", and 800 gives "800 /s".
std::string Rate(double dPerSecond) {
    return dPerSecond >= 1000 ? Printf("%.1f k/s", dPerSecond / 1000)
                              : Printf("%.0f /s", dPerSecond);
}

std::string Percent(double dFraction) {
    return Printf("%.3f%%", dFraction * 100);
}
std::string Ratio(double dValue) {
    return Printf("%.2f×", dValue);
}
// A missed target is set in bold in the markdown report.
std::string Met(bool bMet) {
    return bMet ? "yes" : "**no**";
}

void Progress(const std::string& strText) {
    std::fprintf(stderr, "hv_load: %s\n", strText.c_str());
    std::fflush(stderr);
}

// Dropped datagrams of the UDP sockets bound to any of these local ports,
// from /proc/net/udp.
uint64_t UdpSocketDrops(const std::set<int>& setPorts) {
    // In each row the second field is the local address as hex "IP:PORT", so a port part of 1F90
    // is 8080. Rows whose port is not in the set are skipped, and so are rows without a colon.
    std::ifstream table("/proc/net/udp");
    std::string strLine;
    std::getline(table, strLine);  // headings
    uint64_t nDrops = 0;
    while (std::getline(table, strLine)) {
        std::istringstream fields(strLine);
        std::string strSlot, strLocal, strField, strLast;
        fields >> strSlot >> strLocal;
        const size_t nColon = strLocal.find(':');
        if (nColon == std::string::npos || setPorts.count(static_cast<int>(std::strtol(
                                               strLocal.c_str() + nColon + 1, nullptr, 16))) == 0) {
            continue;
        }
        // The drop count is the row's last field, in decimal; the counts of all matching sockets
        // are summed.
        while (fields >> strField) {
            strLast = strField;
        }
        nDrops += std::strtoull(strLast.c_str(), nullptr, 10);
    }
    return nDrops;
}

// Each byte read becomes two lowercase hex digits, so 12 bytes give a 24-character password.
std::string RandomHex(size_t nBytes) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string strHex;
    for (size_t i = 0; i < nBytes; ++i) {
        const int nByte = random.get();
        strHex += Printf("%02x", nByte & 0xFF);
    }
    return strHex;
}

// The server's settings: loopback, the given ports, 1000 users, the
// administrator account with this run's password. Owner-only, as the
// server keeps it.
bool WriteSettings(const std::string& strDir, int nTcpPort, int nUdpPort,
                   const std::string& strAdminPassword) {
    const std::string strPath = strDir + "/HalvoxenService.xml";
    std::ofstream file(strPath, std::ios::trunc);
    ::chmod(strPath.c_str(), 0600);
    file << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
         << "<halvoxen version=\"3.3\">\n  <hosting>\n"
         << "    <server-name>hv_load</server-name>\n"
         << "    <server-password></server-password>\n"
         << "    <bind-ip>127.0.0.1</bind-ip>\n"
         << "    <hostport>" << nTcpPort << "</hostport>\n"
         << "    <soundport>" << nUdpPort << "</soundport>\n"
         << "    <max-users>1000</max-users>\n"
         << "    <allow-channel-creation>true</allow-channel-creation>\n"
         << "    <allow-operators>true</allow-operators>\n"
         << "    <server-logging>true</server-logging>\n"
         << "    <admin-enabled>true</admin-enabled>\n"
         << "    <admin-username>bench</admin-username>\n"
         << "    <admin-password>" << strAdminPassword << "</admin-password>\n"
         << "    <static-channels />\n  </hosting>\n</halvoxen>\n";
    // False when any buffered write, the password included, could not be flushed.
    return static_cast<bool>(file.flush());
}

// Channel of each client: channels of kChannelSize in order.
std::vector<int> ChannelsOfSize(int nUsers, int nSize) {
    // 45 users in channels of 20 give channels 0 (20 users), 1 (20 users) and 2 (5 users).
    std::vector<int> vecChannels;
    for (int i = 0; i < nUsers; ++i) {
        vecChannels.push_back(i / nSize);
    }
    return vecChannels;
}

// Client indices by channel, for a set filled in the order of vecChannels.
std::vector<std::vector<int>> Members(const std::vector<int>& vecChannels) {
    // The map orders channels ascending and clients outside any channel (-1) are left out, so {0,
    // 0, -1, 1} gives {{0, 1}, {3}}. The outer index is the rank of the channel, not its number.
    std::map<int, std::vector<int>> mMembers;
    for (size_t i = 0; i < vecChannels.size(); ++i) {
        if (vecChannels[i] >= 0) {
            mMembers[vecChannels[i]].push_back(static_cast<int>(i));
        }
    }
    std::vector<std::vector<int>> vecMembers;
    for (auto& entry : mMembers) {
        vecMembers.push_back(entry.second);
    }
    return vecMembers;
}

void Idle(ClientSet& clients, int64_t nNs) {
    // The predicate never holds, so the loop answers events and keeps pings going for the whole
    // span, and then returns false at the deadline.
    clients.RunUntil([] { return false; }, NowNs() + nNs);
}

double PerForwardNs(uint64_t nCpuNs, uint64_t nForwarded) {
    // No forwarded datagrams gives 0 rather than a division by zero.
    return nForwarded == 0 ? 0 : static_cast<double>(nCpuNs) / static_cast<double>(nForwarded);
}

const CapacityStep* BestStep(const std::vector<CapacityStep>& vecSteps) {
    // The passing step with the highest forwarded rate; null when no step passed, and the summary
    // then skips that capacity row.
    const CapacityStep* pBest = nullptr;
    for (const CapacityStep& step : vecSteps) {
        if (step.bPass && (pBest == nullptr || step.figures.voice.ForwardedPerSecond() >
                                                   pBest->figures.voice.ForwardedPerSecond())) {
            pBest = &step;
        }
    }
    return pBest;
}

// Datagrams the kernel dropped at the program's socket and at the clients'.
std::string Drops(const VoiceFigures& figures) {
    return Printf("%" PRIu64 " / %" PRIu64, figures.nSocketDrops, figures.nGeneratorDrops);
}

std::string VoiceCells(const VoiceFigures& figures) {
    const VoiceResult& voice = figures.voice;
    return Rate(voice.ForwardedPerSecond()) + " | " + Percent(voice.Loss()) + " | " +
           Duration(voice.latency.Percentile(0.5)) + " | " +
           Duration(voice.latency.Percentile(0.99)) + " | " +
           Duration(voice.latency.Percentile(0.999)) + " | " +
           Printf("%.0f ns", figures.dCpuNsPerForward) + " | " + Drops(figures) + " | " +
           std::to_string(voice.Faults());
}

}  // namespace

bool LoadBench::Run() {
    // A fresh administrator password is made for each run and is shared by every server started in
    // it.
    m_strAdminPassword = RandomHex(12);
    bool bOk = true;
    if (m_options.setScenarios.count("growth")) {
        for (int nUsers : m_options.vecUserCounts) {
            // The call comes before "&& bOk", so every scenario still runs after an earlier one
            // has failed.
            bOk = RunGrowth(nUsers) && bOk;
        }
    }
    if (m_options.setScenarios.count("capacity")) {
        for (int nMembers : m_options.vecCapacityChannels) {
            bOk = RunCapacity(nMembers) && bOk;
        }
    }
    if (m_options.setScenarios.count("text")) {
        bOk = RunText() && bOk;
    }
    return bOk;
}

bool LoadBench::StartServer(ChildProcess& child, int& nTcpPort, int& nUdpPort) {
    const std::string strDir = m_options.strWorkDir + "/server" + std::to_string(++m_nRun);
    ::mkdir(strDir.c_str(), 0700);
    // One free port serves both TCP and UDP; 0 means none was found.
    nTcpPort = nUdpPort = FindFreePort();
    // The steps run in order and stop at the first failure. The settings are written, the server
    // is started in its directory, and the function then waits until the TCP port is reachable.
    if (nTcpPort == 0 || !WriteSettings(strDir, nTcpPort, nUdpPort, m_strAdminPassword) ||
        !child.Start({m_options.strServer, "-w", strDir, "-d"}, strDir + "/output.log") ||
        !WaitForTcpPort(child, nTcpPort, kStartTimeoutMs)) {
        m_vecProblems.push_back("the server did not start (see " + strDir + "/output.log)");
        Progress(m_vecProblems.back());
        return false;
    }
    return true;
}

bool LoadBench::StartRelay(ChildProcess& child, int& nUdpPort) {
    nUdpPort = FindFreePort();
    const std::string strLog = m_options.strWorkDir + "/relay" + std::to_string(++m_nRun) + ".log";
    // The relay gets only its UDP port on the command line.
    if (nUdpPort == 0 || !child.Start({m_options.strRelay, std::to_string(nUdpPort)}, strLog)) {
        m_vecProblems.push_back("the bare relay did not start (see " + strLog + ")");
        Progress(m_vecProblems.back());
        return false;
    }
    return true;
}

bool LoadBench::Populate(ClientSet& clients, const std::vector<int>& vecChannels, bool bAdmin,
                         StormResult& storm, ChildProcess& child) {
    if (!clients.Open()) {
        m_vecProblems.push_back("no epoll set");
        return false;
    }
    // CPU and time are taken before clients are added, so the storm figures include the whole
    // connect, login and join phase.
    const uint64_t nCpuBefore = child.GetCpuNs();
    const int64_t nStartNs = NowNs();
    for (int nChannel : vecChannels) {
        clients.AddClient(nChannel);
    }
    if (bAdmin) {
        clients.AddAdmin("bench", m_strAdminPassword);
    }
    clients.StartAll();
    // Done once every client has either reached its goal or failed. A client still on its way at
    // the deadline leaves bDone false.
    const bool bDone = clients.RunUntil(
        [&clients] { return clients.ReadyCount() + clients.FailedCount() == clients.Size(); },
        nStartNs + kPopulateTimeoutNs);
    storm.nUsers = static_cast<int>(vecChannels.size());
    storm.dSeconds = static_cast<double>(NowNs() - nStartNs) / 1e9;
    storm.dCpuMs = static_cast<double>(child.GetCpuNs() - nCpuBefore) / 1e6;
    storm.nLines = clients.Stats().nLines;
    storm.nBytes = clients.Stats().nTcpBytes;
    // Counts every client that is not ready, so clients still pending at the deadline count as
    // failed along with explicit failures.
    storm.nFailed = clients.Size() - clients.ReadyCount();
    storm.strError = clients.Stats().strFirstError;
    if (!bDone || storm.nFailed != 0) {
        m_vecProblems.push_back(
            Printf("%zu of %zu clients did not get in", storm.nFailed, clients.Size()) +
            (storm.strError.empty() ? "" : " (" + storm.strError + ")"));
        Progress(m_vecProblems.back());
        return false;
    }
    return true;
}

VoiceFigures LoadBench::MeasureVoice(ClientSet& clients, const VoicePlan& plan, ChildProcess& child,
                                     int nUdpPort) {
    VoiceFigures figures;
    // The generator's ports are read before the run, so both drop readings cover the same sockets.
    const std::set<int> setGenerator = clients.LocalUdpPorts();
    const uint64_t nDropsBefore = UdpSocketDrops({nUdpPort});
    const uint64_t nGeneratorDropsBefore = UdpSocketDrops(setGenerator);
    const uint64_t nCpuBefore = child.GetCpuNs();
    VoiceLoad load(clients, plan, ++m_nRun);
    figures.voice = load.Run();
    // CPU per received datagram: for example, 50 ms of program CPU over 100000 received gives 500
    // ns.
    figures.dCpuNsPerForward = PerForwardNs(child.GetCpuNs() - nCpuBefore, figures.voice.nReceived);
    figures.nSocketDrops = UdpSocketDrops({nUdpPort}) - nDropsBefore;
    figures.nGeneratorDrops = UdpSocketDrops(setGenerator) - nGeneratorDropsBefore;
    figures.bRan = true;
    return figures;
}

bool LoadBench::RunGrowth(int nUsers) {
    GrowthRow row;
    row.nUsers = nUsers;
    const std::vector<int> vecChannels = ChannelsOfSize(nUsers, kChannelSize);
    VoicePlan plan;
    plan.vecChannels = Members(vecChannels);
    plan.dPacketsPerSecond = kEverydayRate;
    plan.nDurationNs = static_cast<int64_t>(m_options.dVoiceSeconds * 1e9);
    // The relay and then the server run the same plan; the server is measured even when the relay
    // fails.
    bool bOk = GrowOnRelay(row, vecChannels, plan);
    bOk = GrowOnServer(row, vecChannels, plan) && bOk;
    m_vecGrowth.push_back(row);
    return bOk;
}

bool LoadBench::GrowOnRelay(GrowthRow& row, const std::vector<int>& vecChannels,
                            const VoicePlan& plan) {
    Progress(Printf("everyday voice, %d users, bare relay", row.nUsers));
    ChildProcess relay;
    int nUdpPort = 0;
    if (!StartRelay(relay, nUdpPort)) {
        return false;
    }
    // The bare relay has no TCP side, so the TCP port is 0 and clients only send the relay's join
    // datagram.
    ClientSet clients(TargetKind::kBareRelay, 0, nUdpPort);
    StormResult storm;
    const bool bIn = Populate(clients, vecChannels, false, storm, relay);
    if (bIn) {
        row.relay = MeasureVoice(clients, plan, relay, nUdpPort);
    }
    return StopProgram(relay, "the bare relay") && bIn;
}

bool LoadBench::GrowOnServer(GrowthRow& row, const std::vector<int>& vecChannels,
                             const VoicePlan& plan) {
    Progress(Printf("login storm, memory and everyday voice, %d users, server", row.nUsers));
    ChildProcess server;
    int nTcpPort = 0;
    int nUdpPort = 0;
    if (!StartServer(server, nTcpPort, nUdpPort)) {
        return false;
    }
    ClientSet clients(TargetKind::kServer, nTcpPort, nUdpPort);
    Idle(clients, kSettleNs);
    // Three resident-set readings follow: empty, after the storm once the server is quiet, and
    // after 5 s more of idling. Per-user memory is taken against the first.
    row.nRssEmptyKiB = server.GetRssKiB();
    const bool bIn = Populate(clients, vecChannels, false, row.storm, server);
    if (bIn) {
        // The storm's CPU keeps counting while the server works off what the logins queued.
        WaitUntilQuiet(clients, server, row.storm);
        row.nRssUsersKiB = server.GetRssKiB();
        Idle(clients, kVoiceSettleNs);
        row.nRssIdleKiB = server.GetRssKiB();
        row.server = MeasureVoice(clients, plan, server, nUdpPort);
    }
    // Stopped with every user still connected, as an operator would.
    return StopProgram(server, "the server") && bIn;
}

void LoadBench::WaitUntilQuiet(ClientSet& clients, ChildProcess& child, StormResult& storm) {
    const int64_t nStartNs = NowNs();
    const uint64_t nCpuStart = child.GetCpuNs();
    uint64_t nCpuBefore = nCpuStart;
    // Polls the program in 250 ms windows until one window uses less than 12.5 ms of CPU, or until
    // 60 s have passed.
    while (NowNs() - nStartNs < kQuietTimeoutNs) {
        Idle(clients, kQuietWindowNs);
        const uint64_t nCpuAfter = child.GetCpuNs();
        if (static_cast<double>(nCpuAfter - nCpuBefore) <
            kQuietShare * static_cast<double>(kQuietWindowNs)) {
            break;
        }
        nCpuBefore = nCpuAfter;
    }
    // The last window was quiet: it is not part of the busy time.
    storm.dBusyAfterSeconds =
        std::max<double>(0, static_cast<double>(NowNs() - nStartNs - kQuietWindowNs) / 1e9);
    storm.dCpuMs += static_cast<double>(child.GetCpuNs() - nCpuStart) / 1e6;
}

bool LoadBench::StopProgram(ChildProcess& child, const std::string& strName) {
    // Stop returns a wait status, and only a normal exit with code 0 counts as clean.
    const int nStatus = child.Stop(kStopTimeoutMs);
    if (WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) {
        return true;
    }
    m_vecProblems.push_back(strName + " did not stop cleanly on SIGTERM (" +
                            (WIFEXITED(nStatus)     ? Printf("exit code %d", WEXITSTATUS(nStatus))
                             : WIFSIGNALED(nStatus) ? Printf("signal %d", WTERMSIG(nStatus))
                                                    : std::string("no exit")) +
                            ")");
    Progress(m_vecProblems.back());
    return false;
}

CapacityStep LoadBench::RunStep(ClientSet& clients, VoicePlan& plan, ChildProcess& child,
                                int nUdpPort, double dOffered) {
    CapacityStep step;
    step.dOffered = dOffered;
    const double dMembers = static_cast<double>(plan.vecChannels[0].size());
    // Each of m members speaks to m - 1 listeners, giving (m - 1) * m forwards per sending round.
    // With 20 members, an offered 25000/s is 25000 / 380, about 65.8 datagrams per second from
    // each speaker.
    plan.dPacketsPerSecond = dOffered / ((dMembers - 1) * dMembers);
    step.figures = MeasureVoice(clients, plan, child, nUdpPort);
    const VoiceResult& voice = step.figures.voice;
    // A step passes only if all three hold: loss at most 0.1%, p99 at most 50 ms, and at least 98%
    // of the planned sends actually sent.
    step.bPass = voice.Loss() <= kMaxStepLoss && voice.latency.Percentile(0.99) <= kMaxStepP99Ns &&
                 static_cast<double>(voice.nSent) >= kMinSentShare * voice.dOfferedSends;
    Progress(Printf("  offered %.0f/s: forwarded %.0f/s, loss %s, p99 %s, %s", dOffered,
                    voice.ForwardedPerSecond(), Percent(voice.Loss()).c_str(),
                    Duration(voice.latency.Percentile(0.99)).c_str(),
                    step.bPass ? "keeps up" : "falls behind"));
    return step;
}

std::vector<CapacityStep> LoadBench::RampCapacity(ClientSet& clients,
                                                  const std::vector<int>& vecMembers,
                                                  ChildProcess& child, int nUdpPort) {
    std::vector<CapacityStep> vecSteps;
    VoicePlan plan;
    plan.vecChannels = {vecMembers};
    // Every member of the one channel speaks.
    plan.nSpeakersPerChannel = static_cast<int>(vecMembers.size());
    plan.nDurationNs = static_cast<int64_t>(m_options.dStepSeconds * 1e9);
    double dOffered = kFirstOffered;
    double dLastPass = 0;
    double dFirstFail = 0;
    for (int nStep = 0; nStep < kMaxSteps && dOffered >= 1000; ++nStep) {
        // A step that falls behind is run once more before it counts: on a
        // shared machine a burst of other work can spoil one run.
        CapacityStep step = RunStep(clients, plan, child, nUdpPort, dOffered);
        if (!step.bPass) {
            step = RunStep(clients, plan, child, nUdpPort, dOffered);
        }
        vecSteps.push_back(step);
        if (step.bPass) {
            // dLastPass holds the highest passing rate and dFirstFail the lowest failing one, so
            // together they bracket the capacity.
            dLastPass = std::max(dLastPass, dOffered);
        } else if (dFirstFail == 0 || dOffered < dFirstFail) {
            dFirstFail = dOffered;
        }
        if (dFirstFail == 0) {
            if (dOffered >= kMaxOffered) {
                break;
            }
            // For example: 25000 and 50000 pass and 100000 fails, so the next rate is sqrt(50000 *
            // 100000), about 70711. If that passes, the next is about 84090, and so on until
            // 100000 / dLastPass is at most 1.15. When the very first step fails, the rate halves
            // instead, down to the 1000 floor.
            dOffered *= 2;
        } else if (dLastPass == 0) {
            dOffered /= 2;
        } else if (dFirstFail / dLastPass <= kStepResolution) {
            break;
        } else {
            dOffered = std::sqrt(dLastPass * dFirstFail);
        }
    }
    return vecSteps;
}

bool LoadBench::RunCapacityOn(TargetKind kind, int nMembers, std::vector<CapacityStep>& vecSteps) {
    // All members share channel 0, and Members then yields their indices 0 to nMembers - 1.
    const std::vector<int> vecChannels(static_cast<size_t>(nMembers), 0);
    ChildProcess child;
    int nTcpPort = 0;
    int nUdpPort = 0;
    const bool bStarted = kind == TargetKind::kServer ? StartServer(child, nTcpPort, nUdpPort)
                                                      : StartRelay(child, nUdpPort);
    if (!bStarted) {
        return false;
    }
    ClientSet clients(kind, nTcpPort, nUdpPort);
    StormResult storm;
    const bool bIn = Populate(clients, vecChannels, false, storm, child);
    if (bIn) {
        vecSteps = RampCapacity(clients, Members(vecChannels)[0], child, nUdpPort);
    }
    // The program is stopped even when the clients did not get in; the run passes only if both
    // went well.
    return StopProgram(child, kind == TargetKind::kServer ? "the server" : "the bare relay") && bIn;
}

bool LoadBench::RunCapacity(int nMembers) {
    CapacityRow row;
    row.nMembers = nMembers;
    Progress(Printf("relay capacity, channel of %d, bare relay", nMembers));
    bool bOk = RunCapacityOn(TargetKind::kBareRelay, nMembers, row.vecRelay);
    Progress(Printf("relay capacity, channel of %d, server", nMembers));
    bOk = RunCapacityOn(TargetKind::kServer, nMembers, row.vecServer) && bOk;
    m_vecCapacity.push_back(row);
    return bOk;
}

bool LoadBench::RunText() {
    Progress(Printf("text fan-out, %d users, %d in one channel", m_options.nTextUsers,
                    m_options.nTextMembers));
    ChildProcess server;
    int nTcpPort = 0;
    int nUdpPort = 0;
    if (!StartServer(server, nTcpPort, nUdpPort)) {
        return false;
    }
    std::vector<int> vecChannels(static_cast<size_t>(m_options.nTextUsers), -1);
    // The first nTextMembers clients join channel 0 and the rest only log in; this needs
    // nTextMembers to be at most nTextUsers.
    std::fill(vecChannels.begin(), vecChannels.begin() + m_options.nTextMembers, 0);
    ClientSet clients(TargetKind::kServer, nTcpPort, nUdpPort);
    StormResult storm;
    const bool bIn = Populate(clients, vecChannels, true, storm, server);
    if (bIn) {
        // The messages are timed on a quiet server: what the logins queued
        // has been sent and read.
        WaitUntilQuiet(clients, server, storm);
        Idle(clients, kNsPerSecond / 2);
        TextFanout fanout(clients);
        m_vecText.push_back(MeasureText(
            fanout, server, Printf("channel message to %d members", m_options.nTextMembers), 0, 0));
        // Populate adds the administrator after the other clients, so it has the last index.
        const int nAdmin = static_cast<int>(clients.Size()) - 1;
        m_vecText.push_back(
            MeasureText(fanout, server,
                        Printf("broadcast to %d users and the administrator", m_options.nTextUsers),
                        nAdmin, -1));
    }
    return StopProgram(server, "the server") && bIn;
}

TextRow LoadBench::MeasureText(TextFanout& fanout, ChildProcess& child, const std::string& strWhat,
                               int nSender, int nChannel) {
    TextRow row;
    row.strWhat = strWhat;
    const uint64_t nCpuBefore = child.GetCpuNs();
    row.result =
        fanout.Run(nSender, nChannel, m_options.nTextMessages, kTextTimeoutNs, kTextBudgetNs);
    row.dCpuMsPerMessage = static_cast<double>(child.GetCpuNs() - nCpuBefore) / 1e6 /
                           std::max(1, row.result.nMessages);
    Progress(strWhat + ": p99 " + Duration(row.result.latency.Percentile(0.99)));
    return row;
}

std::string LoadBench::Report() const {
    // The sections follow in a fixed order, with problems last and only when there were any.
    std::string strText = ReportSummary() + ReportGrowth() + ReportCapacity() + ReportText();
    if (!m_vecProblems.empty()) {
        strText += "### Problems during the run\n\n";
        for (const std::string& strProblem : m_vecProblems) {
            strText += "- " + strProblem + "\n";
        }
        strText += "\n";
    }
    return strText;
}

std::string LoadBench::ReportSummary() const {
    std::string strText =
        "### Summary\n\n| # | scenario | target | measured | met |\n|---|---|---|---|---|\n";
    for (const GrowthRow& row : m_vecGrowth) {
        if (!row.server.bRan || !row.relay.bRan) {
            continue;
        }
        // Server p99 over bare-relay p99, with the divisor at least 1 ns. The row is met only if
        // nothing was lost, there were no faults, and the ratio is at most 1.5.
        const double dRatio = static_cast<double>(row.server.voice.latency.Percentile(0.99)) /
                              std::max<double>(1, row.relay.voice.latency.Percentile(0.99));
        strText += Printf("| 1 | everyday voice, %d users | no loss; p99 ≤ 1.5× bare relay | ",
                          row.nUsers) +
                   "loss " + Percent(row.server.voice.Loss()) + ", p99 " +
                   Duration(row.server.voice.latency.Percentile(0.99)) + " = " + Ratio(dRatio) +
                   " | " +
                   Met(row.server.voice.nReceived >= row.server.voice.nExpected &&
                       row.server.voice.Faults() == 0 && dRatio <= 1.5) +
                   " |\n";
    }
    for (const CapacityRow& row : m_vecCapacity) {
        const CapacityStep* pServer = BestStep(row.vecServer);
        const CapacityStep* pRelay = BestStep(row.vecRelay);
        if (pServer == nullptr || pRelay == nullptr) {
            continue;
        }
        // Best passing server rate over best passing relay rate; 0.8 or more meets the target.
        const double dRatio = pServer->figures.voice.ForwardedPerSecond() /
                              pRelay->figures.voice.ForwardedPerSecond();
        strText +=
            Printf("| 2 | relay capacity, channel of %d | ≥ 0.8× bare relay | ", row.nMembers) +
            Rate(pServer->figures.voice.ForwardedPerSecond()) + " = " + Ratio(dRatio) +
            Printf("; CPU %.0f ns vs %.0f ns per forward | ", pServer->figures.dCpuNsPerForward,
                   pRelay->figures.dCpuNsPerForward) +
            Met(dRatio >= 0.8) + " |\n";
    }
    for (const GrowthRow& row : m_vecGrowth) {
        // Only storms in which every user got in are listed. The 2 s target is judged only at 1000
        // users or more, and smaller rows show a dash.
        if (row.storm.nUsers == row.nUsers && row.storm.nFailed == 0) {
            strText += Printf("| 3 | login storm, %d users | ≤ 2 s at 1000 | %.2f s | %s |\n",
                              row.nUsers, row.storm.dSeconds,
                              row.nUsers < 1000 ? "—" : Met(row.storm.dSeconds <= 2).c_str());
        }
    }
    for (const TextRow& row : m_vecText) {
        const int64_t nP99 = row.result.latency.Percentile(0.99);
        strText +=
            "| 4 | " + row.strWhat + " | p99 ≤ 20 ms | " + Duration(nP99) +
            Printf(" (%d of %d complete)", row.result.nComplete, row.result.nMessages) + " | " +
            Met(row.result.nComplete == row.result.nMessages && nP99 <= 20 * kNsPerMs) + " |\n";
    }
    for (const GrowthRow& row : m_vecGrowth) {
        // Memory per user uses the idle reading minus the empty one, and only 1000-user rows with
        // an idle reading are shown.
        if (row.nUsers == 1000 && row.nRssIdleKiB > 0) {
            const double dPerUser =
                static_cast<double>(row.nRssIdleKiB - row.nRssEmptyKiB) / row.nUsers;
            strText += Printf(
                "| 5 | memory, %d idle users | ≤ 100 KiB per user | %.1f KiB per "
                "user | %s |\n",
                row.nUsers, dPerUser, Met(dPerUser <= 100).c_str());
        }
    }
    if (m_vecGrowth.size() >= 2) {
        // Compares the first and last growth rows, in the order the user counts were given. For
        // example, 100 users in 0.2 s and 1000 users in 2.5 s give (2.5 / 1000) / (0.2 / 100) =
        // 1.25×.
        const GrowthRow& small = m_vecGrowth.front();
        const GrowthRow& large = m_vecGrowth.back();
        if (small.storm.nUsers > 0 && large.storm.nUsers > 0 && small.server.bRan &&
            large.server.bRan) {
            const double dStorm =
                (large.storm.dSeconds / large.nUsers) / (small.storm.dSeconds / small.nUsers);
            const double dStormCpu =
                (large.storm.dCpuMs / large.nUsers) / (small.storm.dCpuMs / small.nUsers);
            const double dVoice =
                large.server.dCpuNsPerForward / std::max(1.0, small.server.dCpuNsPerForward);
            strText += Printf(
                "| 7 | growth %d → %d users | cost per user ≤ 1.5× | login time "
                "per user %s, login CPU per user %s, voice CPU per forward %s | "
                "%s |\n",
                small.nUsers, large.nUsers, Ratio(dStorm).c_str(), Ratio(dStormCpu).c_str(),
                Ratio(dVoice).c_str(),
                Met(dStorm <= 1.5 && dStormCpu <= 1.5 && dVoice <= 1.5).c_str());
        }
    }
    return strText + "\n";
}

std::string LoadBench::ReportGrowth() const {
    if (m_vecGrowth.empty()) {
        return "";
    }
    std::string strText =
        "### Everyday voice (1, 7)\n\nChannels of 20, one speaker per channel at 50 "
        "datagrams/s of 100 bytes, " +
        Printf("%.0f s", m_options.dVoiceSeconds) +
        ", starting 5 s after the server has gone quiet after the login storm. Latency is from the "
        "speaker's send to the listener's receive; CPU is the "
        "program's, per forwarded datagram; faults are datagrams with the wrong kind, length, "
        "payload or channel, or heard by their own speaker; drops are datagrams the kernel dropped "
        "for a full receive buffer at the program's socket and at the clients' sockets.\n\n"
        "| users | program | forwarded | loss | p50 | p99 | p99.9 | CPU per forward | drops "
        "(program / clients) | faults |\n|---|---|---|---|---|---|---|---|---|---|\n";
    for (const GrowthRow& row : m_vecGrowth) {
        if (row.relay.bRan) {
            strText += Printf("| %d | bare relay | ", row.nUsers) + VoiceCells(row.relay) + " |\n";
        }
        if (row.server.bRan) {
            strText += Printf("| %d | server | ", row.nUsers) + VoiceCells(row.server) + " |\n";
        }
    }
    strText +=
        "\n### Login storm and memory (3, 5, 7)\n\nEvery client connects at once, reads its "
        "welcome, sends its UDP hello, logs in and joins its channel of 20; the time runs until "
        "the last one has its join answered; the server may stay busy after that (busy after), "
        "and its CPU counts until it is quiet. Memory is the server's resident set, empty and "
        "then with every user logged in: once the server is quiet after the storm, and again "
        "after it has been idle for 5 s more (idle, the figure of the summary).\n\n"
        "| users | time | per user | busy after | event lines per user | server CPU | CPU per "
        "user | RSS empty | RSS after storm | per user | RSS idle | per user "
        "|\n|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const GrowthRow& row : m_vecGrowth) {
        if (row.storm.nUsers == 0) {
            continue;
        }
        // Per-user columns divide the totals by the row's user count; the RSS columns subtract the
        // empty reading first.
        const double dUsers = row.nUsers;
        strText += Printf(
            "| %d | %.3f s | %.2f ms | %.2f s | %.0f | %.0f ms | %.2f ms | %" PRId64
            " KiB | %" PRId64 " KiB | %.1f KiB | %" PRId64 " KiB | %.1f KiB |\n",
            row.nUsers, row.storm.dSeconds, row.storm.dSeconds * 1000 / dUsers,
            row.storm.dBusyAfterSeconds, static_cast<double>(row.storm.nLines) / dUsers,
            row.storm.dCpuMs, row.storm.dCpuMs / dUsers, row.nRssEmptyKiB, row.nRssUsersKiB,
            static_cast<double>(row.nRssUsersKiB - row.nRssEmptyKiB) / dUsers, row.nRssIdleKiB,
            static_cast<double>(row.nRssIdleKiB - row.nRssEmptyKiB) / dUsers);
    }
    return strText + "\n";
}

std::string LoadBench::ReportCapacity() const {
    if (m_vecCapacity.empty()) {
        return "";
    }
    std::string strText =
        "### Relay capacity (2)\n\nOne channel, every member speaking; the offered rate "
        "(forwarded datagrams per second) doubles, then narrows between the last rate kept up "
        "with and the first one missed. A step keeps up when loss is at most 0.1%, p99 stays "
        "under 50 ms and the generator sent at least 98% of what it was asked to.\n\n"
        "| channel | program | offered | forwarded | loss | p99 | CPU per forward | drops "
        "(program / clients) | keeps up |\n|---|---|---|---|---|---|---|---|---|\n";
    for (const CapacityRow& row : m_vecCapacity) {
        // For each channel size, the relay's steps are listed first and then the server's, in the
        // order they ran.
        for (const auto* pSteps : {&row.vecRelay, &row.vecServer}) {
            const char* szProgram = pSteps == &row.vecRelay ? "bare relay" : "server";
            for (const CapacityStep& step : *pSteps) {
                const VoiceResult& voice = step.figures.voice;
                strText += Printf("| %d | %s | ", row.nMembers, szProgram) + Rate(step.dOffered) +
                           " | " + Rate(voice.ForwardedPerSecond()) + " | " +
                           Percent(voice.Loss()) + " | " +
                           Duration(voice.latency.Percentile(0.99)) +
                           Printf(" | %.0f ns | ", step.figures.dCpuNsPerForward) +
                           Drops(step.figures) + " | " + (step.bPass ? "yes" : "no") + " |\n";
            }
        }
    }
    return strText + "\n";
}

std::string LoadBench::ReportText() const {
    if (m_vecText.empty()) {
        return "";
    }
    std::string strText =
        "### Text fan-out (4)\n\nOne message at a time; each is timed from its sending until "
        "the last receiver has read it.\n\n| message | receivers | sent | complete | p50 | p99 "
        "| max | server CPU per message |\n|---|---|---|---|---|---|---|---|\n";
    for (const TextRow& row : m_vecText) {
        // One row per measured text series, in the order MeasureText produced them.
        const TextResult& result = row.result;
        strText +=
            "| " + row.strWhat +
            Printf(" | %zu | %d | %d | ", result.nReceivers, result.nMessages, result.nComplete) +
            Duration(result.latency.Percentile(0.5)) + " | " +
            Duration(result.latency.Percentile(0.99)) + " | " + Duration(result.latency.Max()) +
            Printf(" | %.2f ms |\n", row.dCpuMsPerMessage);
    }
    return strText + "\n";
}

}  // namespace bench
}  // namespace halvoxen
