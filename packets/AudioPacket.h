// A voice datagram: kind 5 as a client sends it, kind 4 as the server
// forwards it. Works in place on the received bytes (see VoicePacket).
#pragma once

#include "packets/VoicePacket.h"

namespace halvoxen {

class AudioPacket : public VoicePacket {
public:
    // Expects more than PACKET_AUDIO_INDEX_DATABEGIN bytes.
    AudioPacket(char* pData, int nSize);

    // Kind 5 when bFromClient, else 4.
    void SetKind(bool bFromClient) {
        SetKindByte(bFromClient ? PACKET_KIND_AUDIO_FROMCLIENT : PACKET_KIND_AUDIO);
    }
};

}  // namespace halvoxen
