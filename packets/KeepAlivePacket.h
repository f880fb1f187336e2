// The UDP keep-alive: kind 3 from a client, kind 6 in the server's answer,
// which is the received header rewritten in place.
#pragma once

#include "packets/HeaderPacket.h"

namespace halvoxen {

class KeepAlivePacket : public HeaderPacket {
public:
    // A datagram shorter than the header reads as zeros.
    KeepAlivePacket(const char* pData, int nSize) : HeaderPacket(pData, nSize) {}

    // Kind 6 for the server's answer, 3 for a client's keep-alive.
    void SetKind(bool bReply) {
        SetKindByte(bReply ? PACKET_KIND_KEEPALIVE_REPLY : PACKET_KIND_KEEPALIVE);
    }
    void SetPacketProtocol(int nProtocol) { SetProtocolByte(nProtocol); }
    void SetUserID(int nUserID) { SetUserIDField(nUserID); }
};

}  // namespace halvoxen
