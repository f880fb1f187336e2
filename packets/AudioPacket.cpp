/*
 * Hands received bytes to VoicePacket with audio data beginning at byte 14.
 */
#include "packets/AudioPacket.h"

namespace halvoxen {

AudioPacket::AudioPacket(char* pData, int nSize)
    : VoicePacket(pData, nSize, PACKET_AUDIO_INDEX_DATABEGIN,
                  "nPacketSize > PACKET_AUDIO_INDEX_DATABEGIN") {}

}  // namespace halvoxen
