// hv_bare_relay PORT: the bare datagram relay on 127.0.0.1:PORT, until
// SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bench/load/BareRelay.h"

namespace {
// Written only by OnSignal and read by BareRelay::Run between polls; sig_atomic_t makes that
// access valid from a signal handler.
volatile std::sig_atomic_t g_bStop = 0;
void OnSignal(int) {
    g_bStop = 1;
}
}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a missing or non-numeric argument, so the range check below rejects it
    // along with ports out of range.
    const int nPort = argc == 2 ? std::atoi(argv[1]) : 0;
    if (nPort <= 0 || nPort > 65535) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    halvoxen::bench::BareRelay relay;
    if (!relay.Open(nPort)) {
        std::perror("bind");
        return 1;
    }
    relay.Run(&g_bStop);
    return 0;
}
