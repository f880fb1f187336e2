// Hundreds of clients joining, talking, leaving, logging out, vanishing and
// reconnecting at random for a bounded time while voice flows. Afterwards the
// server must agree with what the clients did: the same sessions, the same
// logins, every user in the channel it last joined, no emptied user-made
// channel left, and the counts right.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/reliability/ReliabilityTest.h"
#include "tests/reliability/ServerAudit.h"

namespace halvoxen {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kClientsPerThread = 60;
constexpr auto kDuration = std::chrono::seconds(10);

// What the test believes about one client; a slot whose client vanished
// connects anew later.
struct Slot {
    std::unique_ptr<TestClient> pClient;
    bool bLoggedIn = false;
    std::string strChannel;  // empty: in no channel
};

// Counts of what the clients did and of what went wrong, per thread.
struct Tally {
    long nActions = 0;
    long nConnects = 0;
    long nVanished = 0;
    long nDatagrams = 0;
    long nAudioBytes = 0;
    long nRefusedJoins = 0;
    std::vector<std::string> vecFailures;
};

const char* const kChannels[] = {"/room0/",     "/room1/",          "/room2/", "/room3/",
                                 "/room0/sub/", "/room1/sub/deep/", "/Static/"};

class ChurnTest : public ReliabilityTest {
protected:
    void Configure(server::ServerNode& rNode) override {
        ReliabilityTest::Configure(rNode);
        rNode.MakeChannel("/Static/", "", "", "", true, 0);
    }

    // One action on a slot, chosen at random; a step whose answer does not
    // come is recorded as a failure.
    void Act(Slot& slot, std::mt19937& random, int nNick, Tally& tally) {
        ++tally.nActions;
        auto fail = [&](const std::string& strWhat) {
            tally.vecFailures.push_back(strWhat + " (user " +
                                        std::to_string(slot.pClient ? slot.pClient->UserID() : 0) +
                                        ")");
        };
        if (!slot.pClient) {
            slot.pClient = std::make_unique<TestClient>();
            if (!slot.pClient->Connect(m_server.TcpPort(), m_server.UdpPort())) {
                fail("connect");
                slot.pClient.reset();
                return;
            }
            ++tally.nConnects;
            if (slot.pClient->Login("churn" + std::to_string(nNick)).back() != "done") {
                fail("login");
            }
            slot.bLoggedIn = true;
            slot.strChannel.clear();
            return;
        }
        TestClient& client = *slot.pClient;
        const int nDice = random() % 100;
        if (!slot.bLoggedIn) {
            slot.bLoggedIn = client.LoginAfterHello("again").back() == "done";
            if (!slot.bLoggedIn) {
                fail("login again");
            }
        } else if (nDice < 35) {
            const std::string strPath = kChannels[random() % std::size(kChannels)];
            client.Send("join channel=\"" + strPath + "\"");
            const std::string strAnswer = client.LinesThroughDone().back();
            if (strAnswer == "done") {
                slot.strChannel = strPath;
            } else if (strAnswer.rfind("error number=201 ", 0) == 0 &&
                       strPath.find('/', 1) != strPath.size() - 1) {
                // A nested path whose parent does not exist now: the channel
                // cannot be made, and no channel has a password here.
                ++tally.nRefusedJoins;
            } else {
                fail("join " + strPath + ": " + strAnswer);
            }
        } else if (nDice < 50) {
            client.Send("leave");
            client.Sync();
            slot.strChannel.clear();
        } else if (nDice < 65) {
            if (!slot.strChannel.empty()) {
                client.Send("message type=2 channel=\"" + slot.strChannel +
                            "\" content=\"hello from " + std::to_string(client.UserID()) + "\"");
                if (client.LinesThrough({"ok", "error "}).back() != "ok") {
                    fail("message");
                }
            }
        } else if (nDice < 85) {
            // Voice: a burst of audio to the channel, and what others sent
            // to this client is thrown away unread.
            std::string strDatagram;
            while (client.ReceiveDatagram(strDatagram, 0)) {
            }
            for (int i = 0; i < 5; ++i) {
                const int nLength = 15 + static_cast<int>(random() % 300);
                if (client.SendDatagram(TestClient::Audio(5, nLength, client.UserID(), 0))) {
                    ++tally.nDatagrams;
                    tally.nAudioBytes += nLength;
                }
            }
        } else if (nDice < 92) {
            client.Send("logout");
            if (client.LinesThrough({"loggedout", "error "}).back() != "loggedout") {
                fail("logout");
            }
            slot.bLoggedIn = false;
            slot.strChannel.clear();
        } else {
            ++tally.nVanished;
            slot.pClient.reset();
        }
    }

    void Churn(int nThread, std::vector<Slot>& vecSlots, Tally& tally, Clock::time_point tEnd) {
        std::mt19937 random(1000 + nThread);
        // Round robin, so that no client goes unread for long.
        for (size_t i = 0; Clock::now() < tEnd; i = (i + 1) % vecSlots.size()) {
            Act(vecSlots[i], random, nThread * kClientsPerThread + static_cast<int>(i), tally);
        }
        // Settle: every command answered, every event read.
        for (Slot& slot : vecSlots) {
            if (slot.pClient) {
                slot.pClient->Sync();
            }
        }
    }
};

TEST_F(ChurnTest, RandomChurnWithVoiceEndsInAConsistentServer) {
    std::vector<std::vector<Slot>> vecSlots(kThreads);
    for (std::vector<Slot>& vecThreadSlots : vecSlots) {
        vecThreadSlots.resize(kClientsPerThread);
    }
    std::vector<Tally> vecTallies(kThreads);
    const Clock::time_point tEnd = Clock::now() + kDuration;
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < kThreads; ++t) {
        vecThreads.emplace_back([&, t] { Churn(t, vecSlots[t], vecTallies[t], tEnd); });
    }
    for (std::thread& thread : vecThreads) {
        thread.join();
    }

    Tally total;
    std::map<int, const Slot*> mExpected;
    for (int t = 0; t < kThreads; ++t) {
        total.nActions += vecTallies[t].nActions;
        total.nConnects += vecTallies[t].nConnects;
        total.nVanished += vecTallies[t].nVanished;
        total.nDatagrams += vecTallies[t].nDatagrams;
        total.nAudioBytes += vecTallies[t].nAudioBytes;
        total.nRefusedJoins += vecTallies[t].nRefusedJoins;
        for (const std::string& strFailure : vecTallies[t].vecFailures) {
            ADD_FAILURE() << strFailure;
        }
        for (const Slot& slot : vecSlots[t]) {
            if (slot.pClient) {
                mExpected[slot.pClient->UserID()] = &slot;
            }
        }
    }
    std::cout << "[ figures  ] " << kThreads * kClientsPerThread << " clients, " << total.nActions
              << " actions, " << total.nConnects << " connections, " << total.nVanished
              << " vanished, " << total.nRefusedJoins << " joins refused, " << total.nDatagrams
              << " audio datagrams in " << std::chrono::duration<double>(kDuration).count()
              << " s\n";

    std::vector<int> vecIDs;
    for (const auto& entry : mExpected) {
        vecIDs.push_back(entry.first);
    }
    ASSERT_TRUE(WaitForSessions(vecIDs));
    EXPECT_EQ(std::vector<std::string>{}, Audit());
    int nLoggedIn = 0;
    uint64_t nReceived = 0;
    Locked([&] {
        for (const auto& [nUserID, pSlot] : mExpected) {
            server::serveruser_t pUser = Node().GetUser(nUserID);
            ASSERT_TRUE(pUser);
            EXPECT_EQ(pSlot->bLoggedIn, pUser->IsAuthorized()) << "user " << nUserID;
            const std::string strChannel =
                pUser->GetChannel() ? pUser->GetChannel()->GetChannelPath() : "";
            EXPECT_EQ(pSlot->strChannel, strChannel) << "user " << nUserID;
            nLoggedIn += pSlot->bLoggedIn ? 1 : 0;
        }
        EXPECT_EQ(nLoggedIn, Node().GetAuthorizedUserCount());
        nReceived = Node().GetVoiceBytesReceived();
    });
    // Loopback may drop datagrams when the server's socket is full, never
    // invent them.
    EXPECT_LE(nReceived, static_cast<uint64_t>(total.nAudioBytes));
    EXPECT_GT(nReceived, 0u);
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
