// hv_load: the load generator. Drives the server and the bare relay
// alternately through the benchmark scenarios and writes the results as
// Markdown. Exit code 0 when every scenario ran (whatever the figures), 1
// when a program could not be run, 2 on a usage error.
//
//   hv_load --server PROGRAM --relay PROGRAM --workdir DIR [--out FILE]
//           [--scenarios growth,capacity,text] [--users 250,500,1000]
//           [--voice-seconds S] [--step-seconds S] [--messages N]
//           [--text-users N] [--text-members N] [--quick]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bench/load/LoadBench.h"

namespace {

// Empty items are dropped, so "growth,,text" and "growth,text," both give two names.
std::vector<std::string> Split(const std::string& strList) {
    std::vector<std::string> vecItems;
    std::stringstream list(strList);
    std::string strItem;
    while (std::getline(list, strItem, ',')) {
        if (!strItem.empty()) {
            vecItems.push_back(strItem);
        }
    }
    return vecItems;
}

// Returns the usage-error exit code, so callers can return its result directly.
int Usage(const char* szProgram) {
    std::fprintf(stderr,
                 "usage: %s --server PROGRAM --relay PROGRAM --workdir DIR [--out FILE]\n"
                 "          [--scenarios growth,capacity,text] [--users 250,500,1000]\n"
                 "          [--voice-seconds S] [--step-seconds S] [--messages N]\n"
                 "          [--text-users N] [--text-members N] [--quick]\n",
                 szProgram);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    halvoxen::bench::BenchOptions options;
    std::string strOut;
    // Options are applied in order, so a later one wins: "--users 500 --quick" runs 250 users, and
    // "--quick --users 500" runs 500.
    for (int i = 1; i < argc; ++i) {
        const std::string strOption = argv[i];
        const bool bHasValue = i + 1 < argc;
        // "--quick" is the only option without a value, so it is tested before the check for a
        // following argument.
        if (strOption == "--quick") {
            options.vecUserCounts = {250};
            options.dVoiceSeconds = 2;
            options.dStepSeconds = 0.5;
            options.nTextMessages = 50;
        } else if (!bHasValue) {
            return Usage(argv[0]);
        } else if (strOption == "--server") {
            options.strServer = argv[++i];
        } else if (strOption == "--relay") {
            options.strRelay = argv[++i];
        } else if (strOption == "--workdir") {
            options.strWorkDir = argv[++i];
        } else if (strOption == "--out") {
            strOut = argv[++i];
        } else if (strOption == "--scenarios") {
            const std::vector<std::string> vecNames = Split(argv[++i]);
            // The given names replace the default set entirely; they are not checked here.
            options.setScenarios = std::set<std::string>(vecNames.begin(), vecNames.end());
        } else if (strOption == "--users") {
            options.vecUserCounts.clear();
            for (const std::string& strCount : Split(argv[++i])) {
                // atoi turns a non-number into 0, which the range check below rejects.
                options.vecUserCounts.push_back(std::atoi(strCount.c_str()));
            }
        } else if (strOption == "--voice-seconds") {
            options.dVoiceSeconds = std::atof(argv[++i]);
        } else if (strOption == "--step-seconds") {
            options.dStepSeconds = std::atof(argv[++i]);
        } else if (strOption == "--messages") {
            options.nTextMessages = std::atoi(argv[++i]);
        } else if (strOption == "--text-users") {
            options.nTextUsers = std::atoi(argv[++i]);
        } else if (strOption == "--text-members") {
            options.nTextMembers = std::atoi(argv[++i]);
        } else {
            return Usage(argv[0]);
        }
    }
    if (options.strServer.empty() || options.strRelay.empty() || options.strWorkDir.empty()) {
        return Usage(argv[0]);
    }
    // The text scenario's user count goes through the same 2 to 1000 check as the growth counts.
    std::vector<int> vecCounts = options.vecUserCounts;
    vecCounts.push_back(options.nTextUsers);
    for (int nUsers : vecCounts) {
        if (nUsers < 2 || nUsers > 1000) {
            std::fprintf(stderr, "user counts run from 2 to 1000 (the server's limit)\n");
            return 2;
        }
    }
    // The members of the text channel are drawn from the text users, so there cannot be more of
    // them.
    if (options.nTextMembers < 1 || options.nTextMembers > options.nTextUsers) {
        std::fprintf(stderr, "--text-members runs from 1 to the number of text users\n");
        return 2;
    }
    // A server that closes first must not end the generator.
    ::signal(SIGPIPE, SIG_IGN);

    halvoxen::bench::LoadBench bench(options);
    const bool bOk = bench.Run();
    const std::string strReport = bench.Report();
    if (strOut.empty()) {
        std::fputs(strReport.c_str(), stdout);
    } else {
        // The report is written here even when a scenario failed, so the file always holds
        // whatever ran.
        std::ofstream(strOut, std::ios::trunc) << strReport;
    }
    return bOk ? 0 : 1;
}
