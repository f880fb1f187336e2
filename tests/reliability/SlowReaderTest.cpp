// A client that never reads: its events pile up to the 1 MiB bound of its
// output queue and are dropped from there on, while everybody else's events
// keep arriving at once; it can still be kicked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "protocol/CommandLine.h"
#include "tests/reliability/ReliabilityTest.h"

namespace halvoxen {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

class SlowReaderTest : public ReliabilityTest {};

std::string ChannelMessage(const std::string& strContent) {
    return "message type=2 channel=\"/Lobby/\" content=\"" + strContent + "\"";
}

// Reads up to the messagedeliver carrying strContent; false on a time-out.
bool AwaitContent(TestClient& client, const std::string& strContent) {
    const std::string strNeedle = "content=\"" + strContent + "\"";
    std::string strLine;
    while (client.ReadLine(strLine)) {
        if (strLine.find(strNeedle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(SlowReaderTest, ClientThatNeverReadsDoesNotDelayTheOthers) {
    constexpr size_t kContent = 16000;
    constexpr int kFillMessages = 800;  // 12.8 MB for the stuck client
    constexpr int kProbes = 100;

    auto pStuck = std::make_unique<TestClient>();
    ASSERT_TRUE(pStuck->Connect(m_server.TcpPort(), m_server.UdpPort(), 4096));
    ASSERT_EQ("done", pStuck->Login("stuck").back());
    pStuck->Send("join channel=\"/Lobby/\"");
    ASSERT_EQ("done", pStuck->LinesThroughDone().back());
    auto pSpeaker = JoinedUser("speaker", "/Lobby/");
    auto pListener = JoinedUser("listener", "/Lobby/");
    pSpeaker->Sync();

    // Fill: far more than the stuck client's socket buffers and output queue.
    const std::string strBulk(kContent, 'b');
    for (int i = 0; i < kFillMessages; ++i) {
        pSpeaker->Send(ChannelMessage(strBulk));
        ASSERT_EQ("ok", pSpeaker->LinesThrough({"ok", "error "}).back());
        ASSERT_TRUE(AwaitContent(*pListener, strBulk));
    }

    // Probe: each message goes from the speaker to the listener while the
    // stuck client is at its bound.
    std::vector<double> vecMs;
    for (int i = 0; i < kProbes; ++i) {
        const std::string strProbe = "probe " + std::to_string(i);
        const Clock::time_point tStart = Clock::now();
        pSpeaker->Send(ChannelMessage(strProbe));
        ASSERT_TRUE(AwaitContent(*pListener, strProbe));
        vecMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
        pSpeaker->LinesThrough({"ok"});
    }
    std::sort(vecMs.begin(), vecMs.end());
    const double dMedian = vecMs[vecMs.size() / 2];
    const double dMax = vecMs.back();
    std::cout << "[ figures  ] " << kProbes << " events past a stuck client: median " << dMedian
              << " ms, max " << dMax << " ms\n";
    RecordProperty("probe_median_ms", std::to_string(dMedian));
    RecordProperty("probe_max_ms", std::to_string(dMax));
    EXPECT_LT(dMedian, 50.0);
    EXPECT_LT(dMax, 500.0);

    // The stuck client is still connected and can be kicked; what it did get
    // is whole lines, and fewer than were sent: the rest was dropped.
    auto pAdmin = LoginAdmin();
    pAdmin->Send("kick userid=" + std::to_string(pStuck->UserID()));
    std::string strReceived;
    std::string strLine;
    int nDelivered = 0;
    bool bWhole = true;
    while (pStuck->ReadLine(strLine, 2000)) {
        if (strLine.rfind("messagedeliver ", 0) == 0) {
            ++nDelivered;
            std::string strContent;
            bWhole = bWhole && GetStringProperty(StripLineEnd(strLine), "content", strContent) &&
                     (strContent == strBulk || strContent.rfind("probe ", 0) == 0);
        }
        strReceived += strLine;
    }
    std::cout << "[ figures  ] the stuck client read " << strReceived.size() << " bytes, "
              << nDelivered << " of " << kFillMessages + kProbes << " messages\n";
    EXPECT_TRUE(bWhole) << "a line reached the stuck client torn";
    EXPECT_GT(strReceived.size(), size_t(1) << 20);
    EXPECT_LT(nDelivered, kFillMessages);
    EXPECT_TRUE(WaitForSessions({pSpeaker->UserID(), pListener->UserID(), pAdmin->UserID()}));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
