/*
 * Times text fan-out: Run sends one message at a time through the client set and waits on RunUntil
 * while the set feeds each received line to OnLine. OnLine counts only the "messagedeliver" lines
 * that carry the content of the message in flight. Counts decides who is a receiver, both when Run
 * sizes the expected total and when OnLine accepts a delivery. Run must be the only user of the
 * set's observer slot while it runs, because it clears that slot when it ends.
 */
#include "bench/load/TextFanout.h"

#include <cstring>

#include "bench/load/BenchWire.h"

namespace halvoxen {
namespace bench {

bool TextFanout::Counts(const LoadClient& client) const {
    // A failed client is never a receiver, even for a broadcast.
    if (client.state == ClientState::kFailed) {
        return false;
    }
    // Administrators get a copy of every channel message; the channel's
    // members are what a channel message is for.
    return m_nChannel < 0 || (client.nChannel == m_nChannel && !client.bAdmin);
}

TextResult TextFanout::Run(int nSender, int nChannel, int nCount, int64_t nTimeoutNs,
                           int64_t nBudgetNs) {
    TextResult result;
    m_nChannel = nChannel;
    // The run number makes contents unique across runs, so a late delivery from an earlier run
    // never matches: the third run's eighteenth message is "fan3-17".
    ++m_nRun;
    // Receivers are counted once, before any message, from the clients' state at that moment.
    for (size_t i = 0; i < m_clients.Size(); ++i) {
        if (Counts(m_clients.Client(i))) {
            ++result.nReceivers;
        }
    }
    m_clients.SetObserver(this);
    LoadClient& sender = m_clients.Client(static_cast<size_t>(nSender));
    const int64_t nEndNs = NowNs() + nBudgetNs;
    // The budget is checked only before each message, so one that has started always gets its full
    // time-out.
    for (int nMessage = 0; nMessage < nCount && NowNs() < nEndNs; ++nMessage) {
        const std::string strContent =
            "fan" + std::to_string(m_nRun) + "-" + std::to_string(nMessage);
        // The closing quote keeps "fan1-1" from matching "fan1-10". This is set before the line is
        // sent, because RunUntil delivers the answers.
        m_strExpect = " content=\"" + strContent + "\"";
        m_nHave = 0;
        const std::string strLine = nChannel < 0 ? "message type=3 content=\"" + strContent + "\""
                                                 : "message type=2 channel=\"" +
                                                       ClientSet::ChannelPath(nChannel) +
                                                       "\" content=\"" + strContent + "\"";
        const int64_t nSentNs = NowNs();
        m_clients.SendLine(sender, strLine);
        ++result.nMessages;
        const size_t nReceivers = result.nReceivers;
        if (m_clients.RunUntil([this, nReceivers] { return m_nHave >= nReceivers; },
                               nSentNs + nTimeoutNs)) {
            ++result.nComplete;
            // The latency runs to the last delivery that was counted, not to the first.
            result.latency.Add(m_nLastNs - nSentNs);
        }
    }
    m_clients.SetObserver(nullptr);
    return result;
}

void TextFanout::OnLine(LoadClient& client, const char* pLine, size_t nLength, int64_t nNowNs) {
    static const char kDeliver[] = "messagedeliver ";
    // The prefix length leaves out the string's terminating NUL, so it is fifteen bytes.
    if (nLength < sizeof(kDeliver) - 1 || std::memcmp(pLine, kDeliver, sizeof(kDeliver) - 1) != 0 ||
        !Counts(client)) {
        return;
    }
    if (memmem(pLine, nLength, m_strExpect.data(), m_strExpect.size()) != nullptr) {
        ++m_nHave;
        m_nLastNs = nNowNs;
    }
}

}  // namespace bench
}  // namespace halvoxen
