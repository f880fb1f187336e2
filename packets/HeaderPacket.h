// A packet that is only the 6-byte header, held by value: the base of the
// hello, keep-alive and acknowledge packets. A copy owns its bytes, so it may
// outlive the datagram it was read from.
#pragma once

#include "packets/Packet.h"

namespace halvoxen {

class HeaderPacket : public Packet {
public:
    const char* GetPacketData() const override { return m_aHeader; }
    // The size field, but never more than the header bytes held: a reply
    // carries at most the header.
    int GetPacketSize() const override;

    int GetKind() const { return static_cast<uint8_t>(m_aHeader[PACKET_INDEX_KIND]); }
    int GetPacketProtocol() const { return static_cast<uint8_t>(m_aHeader[PACKET_INDEX_PROTOCOL]); }
    int GetUserID() const { return GetPacketUInt16(m_aHeader + PACKET_INDEX_USERID); }

protected:
    // All zeros.
    HeaderPacket();
    // Copies the header of a received datagram of nSize bytes. A datagram
    // shorter than the header, or whose size field claims more bytes than
    // arrived, reads as all zeros (kind 0, user 0, size 0).
    HeaderPacket(const char* pData, int nSize);

    void SetKindByte(int nKind) { m_aHeader[PACKET_INDEX_KIND] = static_cast<char>(nKind); }
    void SetProtocolByte(int nProtocol) {
        m_aHeader[PACKET_INDEX_PROTOCOL] = static_cast<char>(nProtocol);
    }
    void SetSizeField(int nSize) { SetPacketUInt16(m_aHeader + PACKET_INDEX_SIZE, nSize); }
    void SetUserIDField(int nUserID) { SetPacketUInt16(m_aHeader + PACKET_INDEX_USERID, nUserID); }

private:
    char m_aHeader[MINIMUM_PACKET_SIZE];
};

}  // namespace halvoxen
