/*
 * Reads a client's hello header, reporting any datagram shorter than the header.
 */
#include "packets/HelloPacket.h"

#include "common/HvAssert.h"

namespace halvoxen {

HelloPacket::HelloPacket(const char* pData, int nSize) : HeaderPacket(pData, nSize) {
    HV_VERIFY(nSize >= MINIMUM_PACKET_SIZE, "nPacketSize>=MINIMUM_PACKET_SIZE");
}

}  // namespace halvoxen
