// The bare relay the server is measured against: the same datagrams and the
// same channel membership, without any protocol. A client joins with one
// datagram (a hello carrying its channel, answered with an acknowledge);
// audio (kind 5) leaves as kind 4 for every other member of the speaker's
// channel. Received with recvmmsg, sent with sendmmsg, one thread, no locks.
//
// Owned by its program's main; everything runs on the thread that calls
// Run. Memory is bounded by the 16-bit user and channel fields.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvoxen {
namespace bench {

class BareRelay {
public:
    BareRelay();
    ~BareRelay();

    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;

    // Binds 127.0.0.1:nPort with the server's socket buffer sizes.
    bool Open(int nPort);
    // Relays until *pStop is set; looks at it at least every 100 ms.
    void Run(const volatile std::sig_atomic_t* pStop);

private:
    static constexpr unsigned kBatch = 64;
    static constexpr size_t kRoom = 512;
    static constexpr size_t kMaxSends = 1024;

    struct Member {
        sockaddr_in addr{};
        int nChannel = -1;
    };

    void Handle(uint8_t* pData, size_t nLength, const sockaddr_in& from);
    void Join(uint16_t nUserID, uint16_t nChannel, const sockaddr_in& from);
    void Forward(uint8_t* pData, size_t nLength, uint16_t nSpeaker);
    void QueueSend(const void* pData, size_t nLength, const sockaddr_in& to);
    void FlushSends();

    int m_fd = -1;
    std::vector<Member> m_vecUsers;                    // by user ID
    std::vector<std::vector<uint16_t>> m_vecChannels;  // user IDs by channel
    uint8_t m_aRoom[kBatch][kRoom];
    iovec m_aReceiveVectors[kBatch];
    sockaddr_in m_aSources[kBatch];
    mmsghdr m_aReceived[kBatch];
    std::vector<iovec> m_vecSendVectors;
    std::vector<mmsghdr> m_vecSends;
    size_t m_nSends = 0;
};

}  // namespace bench
}  // namespace halvoxen
