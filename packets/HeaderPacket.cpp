/*
 * Copies a received datagram's 6-byte header, zeroed when the datagram is too short.
 */
#include "packets/HeaderPacket.h"

#include <algorithm>
#include <cstring>

namespace halvoxen {

HeaderPacket::HeaderPacket() {
    std::memset(m_aHeader, 0, sizeof(m_aHeader));
}

HeaderPacket::HeaderPacket(const char* pData, int nSize) : HeaderPacket() {
    if (pData == nullptr || nSize < MINIMUM_PACKET_SIZE) {
        return;
    }
    // A size field of 10 with 8 bytes received keeps zeros.
    if (GetPacketUInt16(pData + PACKET_INDEX_SIZE) > nSize) {
        return;
    }
    std::memcpy(m_aHeader, pData, sizeof(m_aHeader));
}

int HeaderPacket::GetPacketSize() const {
    // A size field of 20 reports 6.
    return std::min(GetPacketUInt16(m_aHeader + PACKET_INDEX_SIZE), MINIMUM_PACKET_SIZE);
}

}  // namespace halvoxen
