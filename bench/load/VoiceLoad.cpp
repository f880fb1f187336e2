/*
 * Generates and checks simulated voice traffic. The constructor maps each user ID to its channel
 * and orders the speakers; Run then drives the client set, with Tick pacing the sends by the clock
 * and OnDatagram sorting every arriving datagram into received or one of the error counts. Sends
 * follow a fixed schedule from a start time, so any lateness is recorded as lag and made up in
 * bursts of at most kSendsPerTick. The run number in each packet keeps traffic from an earlier
 * load out of this result.
 */
#include "bench/load/VoiceLoad.h"

#include <algorithm>
#include <cmath>

namespace halvoxen {
namespace bench {

namespace {
// Sends per Tick are bounded so that receiving keeps up between them.
constexpr int kSendsPerTick = 512;
// This covers every 16-bit user ID, so OnDatagram can index by the sender's ID without a bounds
// check.
constexpr size_t kUserIDs = 65536;
}  // namespace

double VoiceResult::Loss() const {
    if (nExpected == 0) {
        return 0;
    }
    const double dMissing = static_cast<double>(nExpected) - static_cast<double>(nReceived);
    // Receiving more than was expected yields 0, never a negative loss.
    return dMissing > 0 ? dMissing / static_cast<double>(nExpected) : 0;
}

double VoiceResult::ForwardedPerSecond() const {
    // Only the send period counts here; time spent draining is left out.
    return dSeconds > 0 ? static_cast<double>(nReceived) / dSeconds : 0;
}

VoiceLoad::VoiceLoad(ClientSet& clients, const VoicePlan& plan, uint32_t nRun)
    : m_clients(clients), m_plan(plan), m_nRun(nRun), m_vecChannelOfUser(kUserIDs, -1) {
    for (const std::vector<int>& vecMembers : m_plan.vecChannels) {
        for (int nClient : vecMembers) {
            const LoadClient& client = m_clients.Client(static_cast<size_t>(nClient));
            // The constructor and OnDatagram must agree on this map: a sender with no entry maps
            // to -1, which matches no member's channel.
            m_vecChannelOfUser[static_cast<size_t>(client.nUserID) % kUserIDs] = client.nChannel;
        }
    }
    // Interleave the channels so that each speaker's sends are evenly spaced.
    for (int nSpeaker = 0; nSpeaker < m_plan.nSpeakersPerChannel; ++nSpeaker) {
        for (const std::vector<int>& vecMembers : m_plan.vecChannels) {
            if (nSpeaker < static_cast<int>(vecMembers.size())) {
                m_vecSpeakers.push_back(Speaker{vecMembers[static_cast<size_t>(nSpeaker)],
                                                static_cast<int>(vecMembers.size()), 0});
            }
        }
    }
}

VoiceResult VoiceLoad::Run() {
    m_result = VoiceResult();
    if (m_vecSpeakers.empty() || m_plan.dPacketsPerSecond <= 0) {
        return m_result;
    }
    const double dSendsPerSecond =
        m_plan.dPacketsPerSecond * static_cast<double>(m_vecSpeakers.size());
    // Each speaker recurs every speakers × gap, i.e. at the plan's rate: 50 packets/s from 50
    // speakers gives 2500 sends/s and a gap of 400000 ns.
    m_nGapNs = std::max<int64_t>(1, static_cast<int64_t>(std::llround(1e9 / dSendsPerSecond)));
    m_nNextSend = 0;
    // The 10 ms margin lets the first sends start on time rather than counting as lag.
    m_nStartNs = NowNs() + 10 * kNsPerMs;
    m_nEndNs = m_nStartNs + m_plan.nDurationNs;

    m_clients.SetObserver(this);
    // The first phase ends only by time, while Tick does the sending; the second waits for
    // stragglers until every expected copy arrives or the drain time runs out.
    m_clients.RunUntil([] { return false; }, m_nEndNs, this);
    m_clients.RunUntil([this] { return m_result.nReceived >= m_result.nExpected; },
                       NowNs() + m_plan.nDrainNs, this);
    m_clients.SetObserver(nullptr);

    m_result.dSeconds = static_cast<double>(m_plan.nDurationNs) / 1e9;
    // This is the scheduled number of sends, e.g. 15 s / 400 µs = 37500, whatever was actually
    // sent.
    m_result.dOfferedSends = static_cast<double>(m_plan.nDurationNs / m_nGapNs);
    return m_result;
}

int64_t VoiceLoad::Tick(int64_t nNowNs) {
    if (nNowNs >= m_nEndNs) {
        // After the end no further send is due, so this returns the largest time.
        return INT64_MAX;
    }
    for (int nSent = 0; nSent < kSendsPerTick; ++nSent) {
        const int64_t nDueNs = m_nStartNs + static_cast<int64_t>(m_nNextSend) * m_nGapNs;
        if (nDueNs > nNowNs || nDueNs >= m_nEndNs) {
            // Returns when the next send is due, capped at the end.
            return std::min(nDueNs, m_nEndNs);
        }
        m_result.nMaxLagNs = std::max(m_result.nMaxLagNs, nNowNs - nDueNs);
        Send(m_vecSpeakers[m_nNextSend % m_vecSpeakers.size()]);
        ++m_nNextSend;
    }
    // The burst limit was hit while sends are still overdue, so the current time is returned.
    return nNowNs;
}

void VoiceLoad::Send(Speaker& speaker) {
    LoadClient& client = m_clients.Client(static_cast<size_t>(speaker.nClient));
    uint8_t aData[kVoiceLength] = {};
    aData[kIndexKind] = kKindAudioFromClient;
    aData[kIndexPacketProtocol] = kPacketProtocol;
    Put16(aData + kIndexSize, static_cast<uint16_t>(kVoiceLength));
    Put16(aData + kIndexUserID, static_cast<uint16_t>(client.nUserID));
    Put16(aData + kIndexDestUserID, 0);
    const uint32_t nSequence = speaker.nSequence++;
    Put32(aData + kIndexSequence, nSequence);
    Put32(aData + kIndexRun, m_nRun);
    for (size_t i = kIndexPattern; i < kVoiceLength; ++i) {
        aData[i] = PatternByte(nSequence, i);
    }
    // The send time is stamped last, just before sending, so building the packet is not counted as
    // latency.
    Put64(aData + kIndexSendTime, static_cast<uint64_t>(NowNs()));
    if (m_clients.SendDatagram(client, aData, kVoiceLength)) {
        ++m_result.nSent;
        // The sender is not a receiver of its own voice, and only datagrams that were handed off
        // successfully count: in a channel of 20, each send expects 19 copies.
        m_result.nExpected += static_cast<uint64_t>(speaker.nMembers - 1);
    }
}

void VoiceLoad::OnDatagram(LoadClient& client, const uint8_t* pData, size_t nLength,
                           int64_t nNowNs) {
    if (nLength >= kHeaderLength && pData[kIndexKind] == kKindAcknowledge) {
        // This is checked before the length, so short acknowledgements are not counted as bad
        // lengths.
        return;  // a late answer to a repeated hello
    }
    if (nLength != kVoiceLength || Get16(pData + kIndexSize) != kVoiceLength) {
        ++m_result.nBadLength;
        return;
    }
    // The run is checked before the kind, so packets from an earlier load count as stale rather
    // than as errors.
    if (Get32(pData + kIndexRun) != m_nRun) {
        ++m_result.nStale;
        return;
    }
    if (pData[kIndexKind] != kKindAudioToClient) {
        ++m_result.nBadKind;
        return;
    }
    const uint16_t nSender = Get16(pData + kIndexUserID);
    if (nSender == client.nUserID) {
        ++m_result.nHeardSelf;
        return;
    }
    if (m_vecChannelOfUser[nSender] != client.nChannel) {
        ++m_result.nWrongChannel;
        return;
    }
    const uint32_t nSequence = Get32(pData + kIndexSequence);
    for (size_t i = kIndexPattern; i < kVoiceLength; ++i) {
        if (pData[i] != PatternByte(nSequence, i)) {
            ++m_result.nBadPayload;
            return;
        }
    }
    ++m_result.nReceived;
    // Both times come from NowNs in this process, so no clock offset enters the latency.
    m_result.latency.Add(nNowNs - static_cast<int64_t>(Get64(pData + kIndexSendTime)));
}

}  // namespace bench
}  // namespace halvoxen
