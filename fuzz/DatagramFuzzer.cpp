// Fuzzes the voice relay's datagram handling (ServerNode::ReceivedPacket)
// with three logged-in users: two in /Lobby/ with the observer, one in no
// channel. The input is a run of datagrams, each as a source byte, a 16-bit
// little-endian length (cut to what is left) and the bytes. The source byte
// picks the sender: one of the users' own UDP addresses, a user's IP from
// another port, or an address that belongs to no user.
// After each input: the voice bytes received grew by exactly the audio
// datagrams long enough to carry audio, the observer's ping is answered and
// the model is consistent. The users then say hello again from their own
// sockets, so the next input starts from the same addresses.
#include <ace/INET_Addr.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzServer.h"

using namespace halvoxen;

namespace {

constexpr int kAudioHeader = 14;
constexpr int kCryptAudioHeader = 18;

struct Users {
    std::vector<std::unique_ptr<test::TestClient>> vecClients;
    // A socket of our own whose port stands for a user's NAT rebinding, so
    // that replies to it reach nobody else's program.
    test::TestClient rebinding;
    std::chrono::steady_clock::time_point lastPing;
};

Users& GetUsers() {
    static Users* s_pUsers = [] {
        fuzz::FuzzServer& fuzzServer = fuzz::FuzzServer::Get();
        auto* pUsers = new Users;
        pUsers->vecClients.push_back(fuzzServer.NewUser("alpha", fuzz::FuzzServer::kLobby));
        pUsers->vecClients.push_back(fuzzServer.NewUser("beta", fuzz::FuzzServer::kLobby));
        pUsers->vecClients.push_back(fuzzServer.NewUser("gamma", ""));
        pUsers->lastPing = std::chrono::steady_clock::now();
        return pUsers;
    }();
    return *s_pUsers;
}

ACE_INET_Addr Source(int nSelector, const Users& users) {
    const test::TestClient& observer = fuzz::FuzzServer::Get().Observer();
    const int nUser = (nSelector >> 2) % 4;
    const test::TestClient& client = nUser < 3 ? *users.vecClients[nUser] : observer;
    switch (nSelector & 3) {
        case 0:
        case 1:
            return ACE_INET_Addr(static_cast<u_short>(client.UdpPort()), "127.0.0.1");
        case 2:  // the user's IP, another port: a NAT rebinding
            return ACE_INET_Addr(static_cast<u_short>(users.rebinding.UdpPort()), "127.0.0.1");
        default:  // nobody's IP
            return ACE_INET_Addr(static_cast<u_short>(client.UdpPort()), "127.0.0.2");
    }
}

// Empties each client's UDP socket and has it say hello again.
void RestoreAddresses(Users& users) {
    std::vector<test::TestClient*> vecAll;
    for (auto& pClient : users.vecClients) {
        vecAll.push_back(pClient.get());
    }
    vecAll.push_back(&fuzz::FuzzServer::Get().Observer());
    for (test::TestClient* pClient : vecAll) {
        std::string strDatagram;
        while (pClient->ReceiveDatagram(strDatagram, 0)) {
        }
        const std::string strAck = test::TestClient::Header(2, 5, 6, 0);
        pClient->SendDatagram(test::TestClient::Header(1, 3, 6, pClient->UserID()));
        std::string strAnswer;
        const bool bAnswered = pClient->ReceiveDatagram(strAnswer);
        if (!bAnswered || strAnswer != strAck) {
            std::fprintf(stderr, "user %d: hello answered %d with %zu bytes, kind %d\n",
                         pClient->UserID(), bAnswered, strAnswer.size(),
                         strAnswer.empty() ? -1 : strAnswer[0]);
            fuzz::FuzzServer::Get().DescribeThreads();
        }
        FUZZ_CHECK(bAnswered && strAnswer == strAck, "a user's hello is acknowledged");
    }
}

// The users do not ping by themselves; keep the inactivity sweep off them.
void KeepUsersAlive(Users& users) {
    const auto now = std::chrono::steady_clock::now();
    if (now - users.lastPing < std::chrono::seconds(10)) {
        return;
    }
    users.lastPing = now;
    for (auto& pClient : users.vecClients) {
        FUZZ_CHECK(pClient->Send("ping") && fuzz::AwaitPong(*pClient), "a user's ping is answered");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    fuzz::FuzzServer& fuzzServer = fuzz::FuzzServer::Get();
    Users& users = GetUsers();
    server::ServerNode& node = fuzzServer.Node();

    uint64_t nReceivedBefore = 0;
    fuzzServer.Locked([&] { nReceivedBefore = node.GetVoiceBytesReceived(); });
    uint64_t nAudioBytes = 0;
    std::vector<char> vecDatagram;
    size_t nPos = 0;
    while (nPos + 3 <= nSize) {
        const int nSelector = pData[nPos];
        size_t nLength = pData[nPos + 1] | (pData[nPos + 2] << 8);
        nPos += 3;
        nLength = std::min(nLength, nSize - nPos);
        if (nLength == 0) {
            continue;  // the UDP handler never hands on an empty datagram
        }
        vecDatagram.assign(pData + nPos, pData + nPos + nLength);
        nPos += nLength;
        const int nKind = vecDatagram[0];
        const int nDatagram = static_cast<int>(nLength);
        if ((nKind == 5 && nDatagram > kAudioHeader) ||
            (nKind == 8 && nDatagram > kCryptAudioHeader)) {
            nAudioBytes += nLength;
        }
        node.ReceivedPacket(vecDatagram.data(), nDatagram, Source(nSelector, users));
    }
    uint64_t nReceivedAfter = 0;
    fuzzServer.Locked([&] { nReceivedAfter = node.GetVoiceBytesReceived(); });
    FUZZ_CHECK(nReceivedAfter - nReceivedBefore == nAudioBytes,
               "every audio datagram counts as received, nothing else does");

    fuzzServer.CheckHealthy();
    RestoreAddresses(users);
    KeepUsersAlive(users);
    return 0;
}
