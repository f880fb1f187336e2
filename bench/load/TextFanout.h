// Text fan-out over a ClientSet whose clients have logged in (and joined):
// sends one message at a time, a channel message from a member or a
// broadcast from the administrator, and times each from its sending until
// the last of its receivers has read its "messagedeliver".
// Owned by the benchmark for one run; installs itself as the set's
// observer during Run and lives on the set's thread.
#pragma once

#include <cstdint>
#include <string>

#include "bench/load/ClientSet.h"
#include "bench/load/LatencyHistogram.h"

namespace halvoxen {
namespace bench {

struct TextResult {
    int nMessages = 0;
    int nComplete = 0;  // messages that reached every receiver in time
    size_t nReceivers = 0;
    LatencyHistogram latency;
};

class TextFanout : public LoadObserver {
public:
    explicit TextFanout(ClientSet& clients) : m_clients(clients) {}

    // nCount messages from client nSender: to channel nChannel, whose
    // members (the sender among them) are the receivers, or, when nChannel
    // is negative, a broadcast that every logged-in client receives, the
    // sender included. Each message waits at most nTimeoutNs; no message
    // starts after nBudgetNs from the first.
    TextResult Run(int nSender, int nChannel, int nCount, int64_t nTimeoutNs, int64_t nBudgetNs);

    void OnDatagram(LoadClient&, const uint8_t*, size_t, int64_t) override {}
    void OnLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs) override;

private:
    bool Counts(const LoadClient& client) const;

    ClientSet& m_clients;
    int m_nChannel = -1;
    std::string m_strExpect;  // the content field of the message in flight
    size_t m_nHave = 0;
    int64_t m_nLastNs = 0;
    uint32_t m_nRun = 0;
};

}  // namespace bench
}  // namespace halvoxen
