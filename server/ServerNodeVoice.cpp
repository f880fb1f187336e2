// The voice relay: the UDP hello that tells the node where a user's
// datagrams go, the keep-alive exchange, and forwarding audio to the other
// members of the speaker's channel or to one chosen user. Runs on the UDP
// reactor thread; the received datagram is rewritten in place and sent as
// it is, without a copy and without an allocation.
#include <ace/OS_NS_errno.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "common/HvAssert.h"
#include "packets/AcknowledgePacket.h"
#include "packets/AudioPacket.h"
#include "packets/CryptAudioPacket.h"
#include "packets/HelloPacket.h"
#include "packets/KeepAlivePacket.h"
#include "server/ServerNode.h"

namespace halvoxen {
namespace server {

namespace {

// The members of a channel without the copy GetUsers() makes: the forward
// walks them once per datagram.
struct ChannelMembers : ServerChannel {
    static const users_t& Of(const ServerChannel& channel) {
        return channel.*(&ChannelMembers::m_mUsers);
    }
};

}  // namespace

void ServerNode::ReceivedPacket(char* pData, int nSize, const ACE_INET_Addr& addrFrom) {
    if (!HV_VERIFY(pData != nullptr, "pData") || !HV_VERIFY(nSize > 0, "nSize>0") ||
        nSize < MINIMUM_PACKET_SIZE) {
        return;
    }
    switch (pData[PACKET_INDEX_KIND]) {
        case PACKET_KIND_HELLO:
            HandleHello(pData, nSize, addrFrom);
            break;
        case PACKET_KIND_KEEPALIVE:
            HandleKeepAlive(pData, nSize, addrFrom);
            break;
        case PACKET_KIND_AUDIO_FROMCLIENT: {
            AudioPacket packet(pData, nSize);
            packet.SetKind(false);
            HandleVoice(packet, nSize, PACKET_AUDIO_INDEX_DATABEGIN, addrFrom);
            break;
        }
        case PACKET_KIND_CRYPTAUDIO_FROMCLIENT: {
            CryptAudioPacket packet(pData, nSize);
            packet.SetKind(false);
            HandleVoice(packet, nSize, PACKET_CRYPTAUDIO_INDEX_DATABEGIN, addrFrom);
            break;
        }
        default:
            break;
    }
}

serveruser_t ServerNode::GetPacketUser(int nUserID, const ACE_INET_Addr& addrFrom) const {
    auto ite = m_mUsers.find(nUserID);
    if (ite == m_mUsers.end() ||
        ite->second->GetTcpAddress().get_ip_address() != addrFrom.get_ip_address()) {
        return serveruser_t();
    }
    return ite->second;
}

// A known user's UDP address becomes the hello's source; the answer is an
// acknowledge with user ID 0. An unknown user gets no answer.
void ServerNode::HandleHello(const char* pData, int nSize, const ACE_INET_Addr& addrFrom) {
    HelloPacket hello(pData, nSize);
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    serveruser_t pUser = GetPacketUser(hello.GetUserID(), addrFrom);
    if (!pUser) {
        return;
    }
    pUser->SetUdpAddress(addrFrom);
    pUser->SetPacketProtocol(hello.GetPacketProtocol());
    if (!pUser->IsUdpConnected()) {
        pUser->SetUdpConnected(true);
    }
    AcknowledgePacket ack(0);
    SendPacket(ack.GetPacketData(), ack.GetPacketSize(), pUser->GetUdpAddress());
}

// A known user's address follows a rebinding of its NAT; an unknown user's
// keep-alive is echoed unchanged, unless its header read as zeros.
void ServerNode::HandleKeepAlive(const char* pData, int nSize, const ACE_INET_Addr& addrFrom) {
    KeepAlivePacket keepAlive(pData, nSize);
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    serveruser_t pUser = GetPacketUser(keepAlive.GetUserID(), addrFrom);
    if (!pUser) {
        if (keepAlive.GetPacketSize() > 0) {
            SendPacket(keepAlive.GetPacketData(), keepAlive.GetPacketSize(), addrFrom);
        }
        return;
    }
    if (pUser->GetUdpAddress() != addrFrom) {
        pUser->SetUdpAddress(addrFrom);
    }
    keepAlive.SetKind(true);
    keepAlive.SetPacketProtocol(SERVER_PACKET_PROTOCOL);
    keepAlive.SetUserID(0);
    SendPacket(keepAlive.GetPacketData(), keepAlive.GetPacketSize(), pUser->GetUdpAddress());
}

// The packet's kind byte is already rewritten for the way out. A datagram
// not longer than the audio header (nDataBegin) is dropped; every other one
// counts as received, whether or not it names a known user or has anyone
// to go to.
void ServerNode::HandleVoice(VoicePacket& packet, int nSize, int nDataBegin,
                             const ACE_INET_Addr& addrFrom) {
    if (nSize <= nDataBegin) {
        return;
    }
    ACE_GUARD(ACE_Lock, guard, GetNodeLock());
    serveruser_t pUser = GetPacketUser(packet.GetUserID(), addrFrom);
    if (pUser) {
        if (pUser->GetUdpAddress() != addrFrom) {
            pUser->SetUdpAddress(addrFrom);
        }
        if (packet.IsValid()) {
            ForwardVoice(packet, pUser);
        }
    }
    m_nVoiceBytesReceived += static_cast<uint64_t>(nSize);
}

// To the destination user wherever it is, or to every other member of the
// speaker's channel.
void ServerNode::ForwardVoice(const VoicePacket& packet, const serveruser_t& pSpeaker) {
    const char* pData = packet.GetPacketData();
    const int nLength = packet.GetPacketSize();
    if (const int nDestUserID = packet.GetDestUserID()) {
        auto ite = m_mUsers.find(nDestUserID);
        if (ite != m_mUsers.end()) {
            SendPacket(pData, nLength, ite->second->GetUdpAddress());
            m_nVoiceBytesSent += static_cast<uint64_t>(nLength);
        }
        return;
    }
    const serverchannel_t& pChannel = pSpeaker->GetChannel();
    if (!pChannel) {
        return;
    }
    m_vecVoiceAddrs.clear();
    for (const auto& entry : ChannelMembers::Of(*pChannel)) {
        if (entry.first != pSpeaker->GetUserID()) {
            m_vecVoiceAddrs.push_back(entry.second->GetUdpAddress());
        }
    }
    if (m_vecVoiceAddrs.empty()) {
        return;
    }
    SendMPacket(pData, nLength, m_vecVoiceAddrs);
    m_nVoiceBytesSent += static_cast<uint64_t>(nLength) * m_vecVoiceAddrs.size();
}

void ServerNode::SendPacket(const char* pData, int nLength, const ACE_INET_Addr& addr) {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    const ssize_t nSent = ::sendto(
        m_packetHandler.GetSocketHandle(), pData, static_cast<size_t>(nLength), 0,
        static_cast<const sockaddr*>(addr.get_addr()), static_cast<socklen_t>(addr.get_size()));
    if (nSent < 0) {
        ACE_OS::last_error(errno);
    } else {
        HV_VERIFY(nSent != 0, "sendPacket");
    }
}

// One sendmmsg for the whole list. A failing address ends a call early; the
// next call starts after it, so the others still receive the datagram.
void ServerNode::SendMPacket(const char* pData, int nLength,
                             const std::vector<ACE_INET_Addr>& vecAddrs) {
    std::lock_guard<std::mutex> sendGuard(m_sendLock);
    iovec data{const_cast<char*>(pData), static_cast<size_t>(nLength)};
    if (m_vecVoiceMsgs.size() < vecAddrs.size()) {
        m_vecVoiceMsgs.resize(vecAddrs.size());
    }
    for (size_t i = 0; i < vecAddrs.size(); ++i) {
        msghdr& header = m_vecVoiceMsgs[i].msg_hdr;
        header = msghdr();
        header.msg_name = vecAddrs[i].get_addr();
        header.msg_namelen = static_cast<socklen_t>(vecAddrs[i].get_size());
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        m_vecVoiceMsgs[i].msg_len = 0;
    }
    const ACE_HANDLE hSocket = m_packetHandler.GetSocketHandle();
    size_t nDone = 0;
    while (nDone < vecAddrs.size()) {
        const int nSent = ::sendmmsg(hSocket, &m_vecVoiceMsgs[nDone],
                                     static_cast<unsigned int>(vecAddrs.size() - nDone), 0);
        if (nSent <= 0) {
            ACE_OS::last_error(errno);
            ++nDone;  // this address failed; go on with the next
            continue;
        }
        for (int i = 0; i < nSent; ++i) {
            HV_VERIFY(m_vecVoiceMsgs[nDone + i].msg_len != 0, "sendMPacket");
        }
        nDone += static_cast<size_t>(nSent);
    }
}

}  // namespace server
}  // namespace halvoxen
