// An encrypted voice datagram: kind 8 as a client sends it, kind 7 as the
// server forwards it. The payload stays opaque; the server needs no key.
// Works in place on the received bytes (see VoicePacket).
#pragma once

#include "packets/VoicePacket.h"

namespace halvoxen {

class CryptAudioPacket : public VoicePacket {
public:
    // Expects more than PACKET_CRYPTAUDIO_INDEX_DATABEGIN bytes.
    CryptAudioPacket(char* pData, int nSize);

    // Kind 8 when bFromClient, else 7.
    void SetKind(bool bFromClient) {
        SetKindByte(bFromClient ? PACKET_KIND_CRYPTAUDIO_FROMCLIENT : PACKET_KIND_CRYPTAUDIO);
    }
};

}  // namespace halvoxen
