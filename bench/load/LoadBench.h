// The load benchmark's scenarios and their report. Each scenario starts the
// program under test as a child process (the server, or the bare relay it
// is compared with, alternately and minutes apart at most), fills it with
// simulated clients, measures, and stops it again:
//   growth:   for each user count, a login storm (connect, hello, login,
//             join channels of 20), the server's memory with those users
//             idle, and the everyday voice load (one speaker per channel at
//             50 packets/s) against both programs;
//   capacity: one channel of 20, then one of 100, every member speaking,
//             the offered rate raised until loss passes 0.1% or the
//             program falls behind, against both programs;
//   text:     channel messages to 500 members and broadcasts to 1000 users.
// The figures are reported against their targets; a missed target is a
// finding, not a failure.
//
// Owned by main; runs everything on the calling thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "bench/load/ChildProcess.h"
#include "bench/load/ClientSet.h"
#include "bench/load/TextFanout.h"
#include "bench/load/VoiceLoad.h"

namespace halvoxen {
namespace bench {

struct BenchOptions {
    std::string strServer;   // program run as "-w DIR -d"
    std::string strRelay;    // program run as "PORT"
    std::string strWorkDir;  // settings, logs
    std::set<std::string> setScenarios{"growth", "capacity", "text"};
    std::vector<int> vecUserCounts{250, 500, 1000};
    std::vector<int> vecCapacityChannels{20, 100};
    double dVoiceSeconds = 15;
    double dStepSeconds = 3;
    int nTextMessages = 200;
    int nTextUsers = 1000;
    int nTextMembers = 500;
};

struct StormResult {
    int nUsers = 0;
    double dSeconds = 0;
    double dCpuMs = 0;  // the program's, until it is quiet again
    // How long the server stayed busy after the last join was answered.
    double dBusyAfterSeconds = 0;
    uint64_t nLines = 0;
    uint64_t nBytes = 0;
    size_t nFailed = 0;
    std::string strError;
};

struct VoiceFigures {
    VoiceResult voice;
    double dCpuNsPerForward = 0;
    uint64_t nSocketDrops = 0;     // at the program's UDP socket
    uint64_t nGeneratorDrops = 0;  // at the clients' sockets
    bool bRan = false;
};

struct GrowthRow {
    int nUsers = 0;
    StormResult storm;
    int64_t nRssEmptyKiB = 0;
    int64_t nRssUsersKiB = 0;
    // The same users after the server has been idle for a while.
    int64_t nRssIdleKiB = 0;
    VoiceFigures relay;
    VoiceFigures server;
};

struct CapacityStep {
    double dOffered = 0;  // forwarded datagrams per second asked for
    VoiceFigures figures;
    bool bPass = false;
};

struct CapacityRow {
    int nMembers = 0;
    std::vector<CapacityStep> vecRelay;
    std::vector<CapacityStep> vecServer;
};

struct TextRow {
    std::string strWhat;
    TextResult result;
    double dCpuMsPerMessage = 0;  // the server's
};

class LoadBench {
public:
    explicit LoadBench(const BenchOptions& options) : m_options(options) {}

    // Runs the chosen scenarios; false when a program could not be run at
    // all. The report is complete either way.
    bool Run();
    // The results as Markdown.
    std::string Report() const;

private:
    bool RunGrowth(int nUsers);
    bool GrowOnRelay(GrowthRow& row, const std::vector<int>& vecChannels, const VoicePlan& plan);
    bool GrowOnServer(GrowthRow& row, const std::vector<int>& vecChannels, const VoicePlan& plan);
    // Keeps the clients reading until the program has been nearly idle for
    // a moment (or a time-out); adds the time and CPU to the storm.
    void WaitUntilQuiet(ClientSet& clients, ChildProcess& child, StormResult& storm);
    // SIGTERM; false (and a problem reported) unless it exits with 0 in time.
    bool StopProgram(ChildProcess& child, const std::string& strName);
    bool RunCapacity(int nMembers);
    bool RunText();
    TextRow MeasureText(TextFanout& fanout, ChildProcess& child, const std::string& strWhat,
                        int nSender, int nChannel);

    bool StartServer(ChildProcess& child, int& nTcpPort, int& nUdpPort);
    bool StartRelay(ChildProcess& child, int& nUdpPort);
    // Adds clients (one per entry, the entry is the channel) and starts them
    // all at once; waits until each has reached its goal.
    bool Populate(ClientSet& clients, const std::vector<int>& vecChannels, bool bAdmin,
                  StormResult& storm, ChildProcess& child);
    VoiceFigures MeasureVoice(ClientSet& clients, const VoicePlan& plan, ChildProcess& child,
                              int nUdpPort);
    // One step at dOffered forwarded datagrams per second; sets the plan's rate.
    CapacityStep RunStep(ClientSet& clients, VoicePlan& plan, ChildProcess& child, int nUdpPort,
                         double dOffered);
    std::vector<CapacityStep> RampCapacity(ClientSet& clients, const std::vector<int>& vecMembers,
                                           ChildProcess& child, int nUdpPort);
    bool RunCapacityOn(TargetKind kind, int nMembers, std::vector<CapacityStep>& vecSteps);

    std::string ReportSummary() const;
    std::string ReportGrowth() const;
    std::string ReportCapacity() const;
    std::string ReportText() const;

    BenchOptions m_options;
    std::string m_strAdminPassword;
    uint32_t m_nRun = 0;
    std::vector<GrowthRow> m_vecGrowth;
    std::vector<CapacityRow> m_vecCapacity;
    std::vector<TextRow> m_vecText;
    std::vector<std::string> m_vecProblems;
};

}  // namespace bench
}  // namespace halvoxen
