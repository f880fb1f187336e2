// One timed voice run over a ClientSet whose clients have all joined: the
// first speakers of every channel send voice datagrams at a paced rate for a
// bounded time, and every datagram any client receives is checked (kind 4,
// length and size field, payload intact, sender in the receiver's channel,
// never the receiver itself) and its relay latency goes into a histogram.
// Loss is counted against what the channel membership makes due.
//
// Owned by the benchmark for one run; installs itself as the set's observer
// and ticker during Run and lives on the set's thread.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/load/BenchWire.h"
#include "bench/load/ClientSet.h"
#include "bench/load/LatencyHistogram.h"

namespace halvoxen {
namespace bench {

struct VoicePlan {
    // Client indices of each channel's members; the first nSpeakers of each
    // channel speak.
    std::vector<std::vector<int>> vecChannels;
    int nSpeakersPerChannel = 1;
    double dPacketsPerSecond = 50;  // per speaker
    int64_t nDurationNs = 0;
    int64_t nDrainNs = 300 * kNsPerMs;
};

struct VoiceResult {
    uint64_t nSent = 0;
    uint64_t nExpected = 0;
    uint64_t nReceived = 0;
    double dSeconds = 0;       // the sending window
    double dOfferedSends = 0;  // sends the plan asked for in the window
    // Faults: each should stay 0.
    uint64_t nHeardSelf = 0;
    uint64_t nBadKind = 0;
    uint64_t nBadLength = 0;
    uint64_t nBadPayload = 0;
    uint64_t nWrongChannel = 0;
    uint64_t nStale = 0;    // from an earlier run (not a fault)
    int64_t nMaxLagNs = 0;  // how late the generator sent at worst
    LatencyHistogram latency;

    double Loss() const;
    double ForwardedPerSecond() const;
    uint64_t Faults() const {
        return nHeardSelf + nBadKind + nBadLength + nBadPayload + nWrongChannel;
    }
};

class VoiceLoad : public LoadObserver, public LoadTicker {
public:
    VoiceLoad(ClientSet& clients, const VoicePlan& plan, uint32_t nRun);

    // Sends for the plan's duration, then waits up to the drain time for
    // the last datagrams. The result is complete when this returns.
    VoiceResult Run();

    void OnDatagram(LoadClient& client, const uint8_t* pData, size_t nLength,
                    int64_t nNowNs) override;
    void OnLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs) override {}
    int64_t Tick(int64_t nNowNs) override;

private:
    struct Speaker {
        int nClient;
        int nMembers;
        uint32_t nSequence;
    };

    void Send(Speaker& speaker);

    ClientSet& m_clients;
    VoicePlan m_plan;
    uint32_t m_nRun;
    std::vector<Speaker> m_vecSpeakers;  // channels interleaved
    // Channel of each user ID, for the receiver's check; -1 when unknown.
    std::vector<int> m_vecChannelOfUser;
    int64_t m_nStartNs = 0;
    int64_t m_nEndNs = 0;
    int64_t m_nGapNs = 0;
    uint64_t m_nNextSend = 0;
    VoiceResult m_result;
};

}  // namespace bench
}  // namespace halvoxen
