/*
 * Checks the borrowed buffer before adopting it; if any check fails, m_pData stays null and the
 * packet is invalid.
 */
#include "packets/VoicePacket.h"

#include "common/HvAssert.h"

namespace halvoxen {

VoicePacket::VoicePacket(char* pData, int nSize, int nDataBegin, const char* szAssertion)
    : m_pData(nullptr) {
    if (!HV_VERIFY(nSize > nDataBegin, szAssertion) || pData == nullptr) {
        return;
    }
    if (GetPacketUInt16(pData + PACKET_INDEX_SIZE) > nSize) {
        return;
    }
    m_pData = pData;
}

}  // namespace halvoxen
