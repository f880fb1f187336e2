// hv_bench_host -w DIR -d: hosts a server node from DIR/HalvoxenService.xml
// the way the server program does (an epoll reactor for TCP as the
// process-wide reactor, a second reactor for UDP, each loop on its own
// thread) until SIGTERM or SIGINT, without an event log. The load generator
// runs it when the server program is not built.
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Reactor.h>
#include <ace/Select_Reactor.h>
#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "server/ServerNode.h"
#include "settings/HalvoxenSettings.h"

namespace {

constexpr int kTcpHandles = 4096;

void RaiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void Configure(halvoxen::server::ServerNode& node, halvoxen::HalvoxenSettings& settings) {
    if (settings.GetAdminEnabled()) {
        node.SetAdminAccount(settings.GetAdminUsername(), settings.GetAdminPassword());
    }
    node.SetServerName(settings.GetServerName());
    node.SetServerPassword(settings.GetServerPassword());
    node.SetMessageOfTheDay(settings.GetMotd());
    node.SetAllowChannelCreation(settings.GetAllowChannelCreation());
    node.SetAllowOperators(settings.GetAllowOperators());
    const int nMaxUsers = settings.GetMaxUsers();
    node.SetMaxUsers(nMaxUsers < 0 ? 1000 : nMaxUsers);
}

void RunLoop(ACE_Reactor* pReactor) {
    pReactor->owner(ACE_Thread::self());
    pReactor->run_reactor_event_loop();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || std::strcmp(argv[1], "-w") != 0 || std::strcmp(argv[3], "-d") != 0) {
        std::fprintf(stderr, "usage: %s -w DIR -d\n", argv[0]);
        return 2;
    }
    const std::string strSettings = std::string(argv[2]) + "/HalvoxenService.xml";
    halvoxen::HalvoxenSettings settings;
    if (!settings.LoadFile(strSettings)) {
        std::fprintf(stderr, "cannot read %s\n", strSettings.c_str());
        return 1;
    }
    RaiseFileLimit();
    // The reactor threads inherit the blocked signals; main waits for them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ACE_Reactor tcpReactor(new ACE_Dev_Poll_Reactor(kTcpHandles), true);
    ACE_Reactor udpReactor(new ACE_Select_Reactor, true);
    ACE_Reactor* pPrevious = ACE_Reactor::instance(&tcpReactor);
    auto pNode = std::make_unique<halvoxen::server::ServerNode>(&tcpReactor, &udpReactor, nullptr);
    Configure(*pNode, settings);

    uint32_t nAddress = 0;
    const std::string strBind = settings.GetBindIp();
    in_addr bind{};
    if (!strBind.empty() && ::inet_pton(AF_INET, strBind.c_str(), &bind) == 1) {
        nAddress = ntohl(bind.s_addr);
    }
    const int nTcpPort = settings.GetHostPort() < 0 ? 10300 : settings.GetHostPort();
    const int nUdpPort = settings.GetSoundPort() < 0 ? 10301 : settings.GetSoundPort();
    if (!pNode->StartServer(nTcpPort, nUdpPort, nAddress)) {
        std::fprintf(stderr, "cannot host on TCP port %d UDP port %d\n", nTcpPort, nUdpPort);
        return 1;
    }
    std::thread tcpThread(RunLoop, &tcpReactor);
    std::thread udpThread(RunLoop, &udpReactor);

    int nSignal = 0;
    sigwait(&stopSignals, &nSignal);

    pNode->StopServer();
    tcpReactor.end_reactor_event_loop();
    udpReactor.end_reactor_event_loop();
    tcpThread.join();
    udpThread.join();
    pNode.reset();
    ACE_Reactor::instance(pPrevious);
    return 0;
}
