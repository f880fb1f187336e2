/*
 * Runs a single-threaded UDP relay that keeps channel membership by 16-bit user ID and copies
 * client audio to the other members of the sender's channel. Run polls the socket, pulls up to
 * kBatch datagrams at once with recvmmsg and passes each to Handle, which either joins the sender
 * to a channel (Join) or forwards audio (Forward). Replies are not sent at once: QueueSend records
 * pointers to the data and destination in the send tables, and FlushSends hands them all to
 * sendmmsg. Queued sends point into the receive buffers, so a flush has to happen before the next
 * receive.
 */
#include "bench/load/BareRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "bench/load/BenchWire.h"

namespace halvoxen {
namespace bench {

namespace {
// One slot per possible 16-bit user ID and channel, so Handle and Join can index m_vecUsers and
// m_vecChannels with any received ID without a bound check.
constexpr size_t kIDs = 65536;
// The server's socket buffers, so both drop at the same depth.
constexpr int kSocketBuffer = 131072;

// Compares only the IPv4 address and port; the family and padding bytes are ignored.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
}  // namespace

// m_aRoom is a member array that never moves, so each receive vector can point at its buffer once,
// here, for the relay's whole life.
BareRelay::BareRelay()
    : m_vecUsers(kIDs), m_vecChannels(kIDs), m_vecSendVectors(kMaxSends), m_vecSends(kMaxSends) {
    for (unsigned i = 0; i < kBatch; ++i) {
        m_aReceiveVectors[i] = iovec{m_aRoom[i], kRoom};
    }
}

// m_fd stays -1 unless Open created a socket.
BareRelay::~BareRelay() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Call once before Run; on false the relay has no usable socket.
bool BareRelay::Open(int nPort) {
    // A socket failure and a bind failure both end up in the single check below.
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr = LoopbackAddress(nPort);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return false;
    }
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof(kSocketBuffer));
    ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof(kSocketBuffer));
    // The buffer-size options are best effort; a refused setsockopt does not make Open fail.
    return true;
}

// Everything below runs on the calling thread and assumes Open has succeeded.
void BareRelay::Run(const volatile std::sig_atomic_t* pStop) {
    while (!*pStop) {
        pollfd wait{m_fd, POLLIN, 0};
        // The 100 ms time-out is what bounds how late a set stop flag is noticed; time-outs and
        // poll errors just go round again.
        if (::poll(&wait, 1, 100) <= 0) {
            continue;
        }
        // recvmmsg writes msg_namelen and the flags back into each header, so all kBatch headers
        // are reset to full room before every call.
        for (unsigned i = 0; i < kBatch; ++i) {
            m_aReceived[i].msg_hdr = msghdr();
            m_aReceived[i].msg_hdr.msg_iov = &m_aReceiveVectors[i];
            m_aReceived[i].msg_hdr.msg_iovlen = 1;
            m_aReceived[i].msg_hdr.msg_name = &m_aSources[i];
            m_aReceived[i].msg_hdr.msg_namelen = sizeof(m_aSources[i]);
        }
        // On an error recvmmsg returns -1, and the handling loop below then does not run.
        const int nCount = ::recvmmsg(m_fd, m_aReceived, kBatch, MSG_DONTWAIT, nullptr);
        for (int i = 0; i < nCount; ++i) {
            Handle(m_aRoom[i], m_aReceived[i].msg_len, m_aSources[i]);
        }
        // The queued sends point into the receive buffers: send before reusing them.
        FlushSends();
    }
}

void BareRelay::Handle(uint8_t* pData, size_t nLength, const sockaddr_in& from) {
    // Drops datagrams shorter than the header, longer than a buffer, or whose size field claims
    // more than arrived. Example: 100 bytes received with a size field of 120 is dropped; with a
    // size field of 90, only the first 90 bytes are forwarded.
    if (nLength < kHeaderLength || nLength > kRoom || Get16(pData + kIndexSize) > nLength) {
        return;
    }
    // Any 16-bit value is a valid index, because m_vecUsers has kIDs entries.
    const uint16_t nUserID = Get16(pData + kIndexUserID);
    // A hello shorter than kJoinLength carries no channel and is ignored.
    if (pData[kIndexKind] == kKindHello && nLength >= kJoinLength) {
        Join(nUserID, Get16(pData + kIndexJoinChannel), from);
    } else if (pData[kIndexKind] == kKindAudioFromClient && nLength > kAudioDataBegin &&
               m_vecUsers[nUserID].nChannel >= 0 && SameAddress(m_vecUsers[nUserID].addr, from)) {
        // The kind is rewritten in place, and Forward queues this same buffer, so no copy is made.
        pData[kIndexKind] = kKindAudioToClient;
        Forward(pData, Get16(pData + kIndexSize), nUserID);
    }
}

// A user moves between channels by being erased from the old list before being appended to the new
// one, so a repeated join leaves exactly one entry even for the same channel.
void BareRelay::Join(uint16_t nUserID, uint16_t nChannel, const sockaddr_in& from) {
    Member& member = m_vecUsers[nUserID];
    if (member.nChannel >= 0) {
        std::vector<uint16_t>& vecOld = m_vecChannels[static_cast<size_t>(member.nChannel)];
        vecOld.erase(std::remove(vecOld.begin(), vecOld.end(), nUserID), vecOld.end());
    }
    // The latest hello's source becomes the user's address, and later audio is only accepted from
    // that address.
    member.addr = from;
    member.nChannel = nChannel;
    m_vecChannels[nChannel].push_back(nUserID);
    // Static, so the pointer QueueSend keeps stays valid after Join returns.
    static const uint8_t kAcknowledge[kHeaderLength] = {
        kKindAcknowledge, kPacketProtocol, kHeaderLength, 0, 0, 0};
    QueueSend(kAcknowledge, sizeof(kAcknowledge), from);
}

// Forward is only reached after Handle has checked that the speaker is in a channel, so the cast
// never sees -1.
void BareRelay::Forward(uint8_t* pData, size_t nLength, uint16_t nSpeaker) {
    for (uint16_t nMember : m_vecChannels[static_cast<size_t>(m_vecUsers[nSpeaker].nChannel)]) {
        if (nMember != nSpeaker) {
            QueueSend(pData, nLength, m_vecUsers[nMember].addr);
        }
    }
}

// Only pointers are stored; pData and to must stay unchanged until FlushSends runs. A full table
// is flushed first, so at most kMaxSends messages are ever pending.
void BareRelay::QueueSend(const void* pData, size_t nLength, const sockaddr_in& to) {
    if (m_nSends == kMaxSends) {
        FlushSends();
    }
    m_vecSendVectors[m_nSends] = iovec{const_cast<void*>(pData), nLength};
    msghdr& header = m_vecSends[m_nSends].msg_hdr;
    header = msghdr();
    header.msg_name = const_cast<sockaddr_in*>(&to);
    header.msg_namelen = sizeof(to);
    header.msg_iov = &m_vecSendVectors[m_nSends];
    header.msg_iovlen = 1;
    ++m_nSends;
}

// sendmmsg may send only part of the table. Example: with 10 queued, a call that returns 3 resumes
// at the fourth; if that one fails (-1), nDone steps past it to the fifth.
void BareRelay::FlushSends() {
    size_t nDone = 0;
    while (nDone < m_nSends) {
        const int nSent =
            ::sendmmsg(m_fd, &m_vecSends[nDone], static_cast<unsigned>(m_nSends - nDone), 0);
        // A failing address is skipped; the others still get the datagram.
        nDone += nSent > 0 ? static_cast<size_t>(nSent) : 1;
    }
    // Resets the table only after every queued message has been sent or skipped.
    m_nSends = 0;
}

}  // namespace bench
}  // namespace halvoxen
