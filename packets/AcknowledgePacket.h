// The server's answer to a hello (kind 2): the header alone, packet protocol 5.
#pragma once

#include "packets/HeaderPacket.h"

namespace halvoxen {

class AcknowledgePacket : public HeaderPacket {
public:
    explicit AcknowledgePacket(int nUserID) {
        SetKindByte(PACKET_KIND_ACKNOWLEDGE);
        SetProtocolByte(SERVER_PACKET_PROTOCOL);
        SetSizeField(MINIMUM_PACKET_SIZE);
        SetUserIDField(nUserID);
    }
};

}  // namespace halvoxen
