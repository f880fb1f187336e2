// Random datagrams at a high rate: headers that name real users, audio with
// lying size fields, junk of every length, from the users' own IP and from
// an address nobody has. The server must neither crash nor stall its TCP
// side, and voice must work as before once the flood ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/HvAssert.h"
#include "tests/reliability/ReliabilityTest.h"

namespace halvoxen {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

class DatagramFloodTest : public ReliabilityTest {};

// One random datagram: a fifth each of junk, hellos, keep-alives, audio and
// encrypted audio, the last four naming one of the given users (or a
// random ID) with a size field that is right, short, zero or too large.
std::string RandomDatagram(std::mt19937& random, const std::vector<int>& vecUserIDs) {
    std::uniform_int_distribution<int> byte(0, 255);
    const int nShape = random() % 5;
    const int nUserID = random() % 4 == 0 ? byte(random) | (byte(random) << 8)
                                          : vecUserIDs[random() % vecUserIDs.size()];
    std::string strBytes;
    if (nShape == 0) {
        strBytes.resize(1 + random() % 1500);
        for (char& ch : strBytes) {
            ch = static_cast<char>(byte(random));
        }
        return strBytes;
    }
    static const int kKinds[] = {0, 1, 3, 5, 8};
    const int nKind = kKinds[nShape];
    const int nLength = nKind == 1 || nKind == 3 ? 6 + random() % 3 : 6 + random() % 600;
    const int nSizeChoice = random() % 4;
    const int nSizeField = nSizeChoice == 0   ? 0
                           : nSizeChoice == 1 ? nLength + 1 + random() % 100
                           : nSizeChoice == 2 ? random() % (nLength + 1)
                                              : nLength;
    const int nDestination = random() % 2 ? 0 : vecUserIDs[random() % vecUserIDs.size()];
    strBytes = TestClient::Audio(nKind == 1 || nKind == 3 ? 5 : nKind, std::max(nLength, 8),
                                 nUserID, nDestination);
    strBytes.resize(nLength);
    strBytes[0] = static_cast<char>(nKind);
    strBytes[1] = static_cast<char>(byte(random));
    strBytes[2] = static_cast<char>(nSizeField & 0xFF);
    strBytes[3] = static_cast<char>((nSizeField >> 8) & 0xFF);
    return strBytes;
}

// Says hello until the acknowledgement comes, passing over datagrams of
// the flood still on their way; false after two seconds.
bool HelloThroughBacklog(TestClient& client) {
    const Clock::time_point tEnd = Clock::now() + std::chrono::seconds(2);
    const std::string strAck = TestClient::Header(2, 5, 6, 0);
    client.SendDatagram(TestClient::Header(1, 3, 6, client.UserID()));
    std::string strDatagram;
    while (Clock::now() < tEnd) {
        if (!client.ReceiveDatagram(strDatagram, 100)) {
            client.SendDatagram(TestClient::Header(1, 3, 6, client.UserID()));
        } else if (strDatagram == strAck) {
            return true;
        }
    }
    return false;
}

int OpenFlooder(const char* szLocalIp) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, szLocalIp, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    return fd;
}

TEST_F(DatagramFloodTest, RandomDatagramsNeitherCrashNorStallTheServer) {
    constexpr auto kFlood = std::chrono::seconds(3);
    auto pAlpha = JoinedUser("alpha", "/Lobby/");
    auto pBeta = JoinedUser("beta", "/Lobby/");
    auto pPinger = LoginUser("pinger");
    const std::vector<int> vecUserIDs{pAlpha->UserID(), pBeta->UserID(), pPinger->UserID()};

    const int nAssertionsBefore = GetAssertionCount();
    std::atomic<bool> bStop{false};
    std::atomic<long> nSent{0};
    std::thread flooder([&] {
        std::mt19937 random(20240515);
        // The users' own IP, so that the headers are believed, and one that
        // belongs to nobody.
        const int aSockets[] = {OpenFlooder("127.0.0.1"), OpenFlooder("127.0.0.2")};
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(m_server.UdpPort()));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        while (!bStop) {
            const std::string strBytes = RandomDatagram(random, vecUserIDs);
            if (::sendto(aSockets[random() % 2], strBytes.data(), strBytes.size(), 0,
                         reinterpret_cast<sockaddr*>(&server), sizeof(server)) > 0) {
                ++nSent;
            }
        }
        for (int fd : aSockets) {
            ::close(fd);
        }
    });

    // Meanwhile the TCP side answers every ping at once.
    std::vector<double> vecMs;
    const Clock::time_point tEnd = Clock::now() + kFlood;
    while (Clock::now() < tEnd) {
        const Clock::time_point tStart = Clock::now();
        pPinger->Send("ping");
        if (pPinger->LinesThrough({"pong"}).back() != "pong") {
            break;
        }
        vecMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - tStart).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bStop = true;
    flooder.join();

    ASSERT_FALSE(vecMs.empty());
    std::sort(vecMs.begin(), vecMs.end());
    const double dSeconds = std::chrono::duration<double>(kFlood).count();
    std::cout << "[ figures  ] " << nSent << " datagrams in " << dSeconds << " s ("
              << static_cast<long>(nSent / dSeconds) << "/s); " << vecMs.size() << " pings, median "
              << vecMs[vecMs.size() / 2] << " ms, max " << vecMs.back() << " ms; "
              << GetAssertionCount() - nAssertionsBefore << " assertion reports\n";
    EXPECT_GT(vecMs.size(), 100u) << "pings went unanswered during the flood";
    EXPECT_LT(vecMs.back(), 1000.0);
    EXPECT_TRUE(Audit().empty());

    // Voice works as before: hellos put the addresses back, and audio from
    // alpha reaches beta changed only in its kind byte.
    for (TestClient* pClient : {pAlpha.get(), pBeta.get()}) {
        ASSERT_TRUE(HelloThroughBacklog(*pClient));
    }
    std::string strDatagram;
    while (pBeta->ReceiveDatagram(strDatagram, 50)) {
    }
    const std::string strAudio = TestClient::Audio(5, 100, pAlpha->UserID(), 0);
    ASSERT_TRUE(pAlpha->SendDatagram(strAudio));
    std::string strForwarded;
    ASSERT_TRUE(pBeta->ReceiveDatagram(strForwarded));
    EXPECT_EQ('\x04' + strAudio.substr(1), strForwarded);
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
