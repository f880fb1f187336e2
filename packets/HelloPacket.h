// The UDP connect of a client (kind 1): its header names the user whose
// datagram address the server learns, and the client's packet protocol.
#pragma once

#include "packets/HeaderPacket.h"

namespace halvoxen {

class HelloPacket : public HeaderPacket {
public:
    // The caller has already dropped datagrams shorter than the header; a
    // shorter one is reported as a broken expectation and reads as zeros.
    HelloPacket(const char* pData, int nSize);
};

}  // namespace halvoxen
