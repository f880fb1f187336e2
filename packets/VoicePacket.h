// The in-place view of a received audio datagram, shared by the plain and the
// encrypted audio packets. It borrows the receive buffer (no copy, no
// allocation: this is the voice relay's hot path) and never frees it, so it
// must not outlive the receive call that lent the bytes. Only the header and
// the destination are read; the kind byte is the one byte ever written.
#pragma once

#include "packets/Packet.h"

namespace halvoxen {

class VoicePacket : public Packet {
public:
    VoicePacket(const VoicePacket&) = delete;
    VoicePacket& operator=(const VoicePacket&) = delete;

    // The received bytes, or null when the packet is invalid.
    const char* GetPacketData() const override { return m_pData; }
    // The size field (never more than the bytes received), 0 when invalid.
    int GetPacketSize() const override {
        return m_pData ? GetPacketUInt16(m_pData + PACKET_INDEX_SIZE) : 0;
    }
    bool IsValid() const { return m_pData != nullptr; }

    // Both 0 when invalid.
    int GetUserID() const { return m_pData ? GetPacketUInt16(m_pData + PACKET_INDEX_USERID) : 0; }
    int GetDestUserID() const {
        return m_pData ? GetPacketUInt16(m_pData + PACKET_INDEX_DESTUSERID) : 0;
    }

protected:
    // Over nSize received bytes whose payload begins at nDataBegin. A datagram
    // not longer than nDataBegin should have been dropped by the caller: it
    // is reported as szAssertion and the packet is invalid. A size field
    // larger than nSize makes the packet invalid too: there is nothing whole
    // to forward.
    VoicePacket(char* pData, int nSize, int nDataBegin, const char* szAssertion);

    // Does nothing on an invalid packet.
    void SetKindByte(int nKind) {
        if (m_pData) {
            m_pData[PACKET_INDEX_KIND] = static_cast<char>(nKind);
        }
    }

private:
    char* m_pData;
};

}  // namespace halvoxen
