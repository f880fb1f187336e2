/*
 * Hands received bytes to VoicePacket with the encrypted payload beginning at byte 18.
 */
#include "packets/CryptAudioPacket.h"

namespace halvoxen {

CryptAudioPacket::CryptAudioPacket(char* pData, int nSize)
    : VoicePacket(pData, nSize, PACKET_CRYPTAUDIO_INDEX_DATABEGIN,
                  "nPacketSize > PACKET_CRYPTAUDIO_INDEX_DATABEGIN") {}

}  // namespace halvoxen
