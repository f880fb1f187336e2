// The UDP datagram layouts shared by the server and its clients, and the
// abstract packet that the server reads and sends.
//
// Every datagram starts with a 6-byte header: kind (1 byte), the sender's
// packet protocol (1 byte), the packet size including the header (16 bits)
// and the user ID the packet concerns (16 bits). Multi-byte fields are
// little-endian and are read and written byte by byte, so a field may sit at
// any address of a receive buffer.
// Pure: no sockets, no reactor, no clock.
#pragma once

#include <cstdint>

namespace halvoxen {

// The header length; a shorter datagram is not a packet.
constexpr int MINIMUM_PACKET_SIZE = 6;
// Audio data begins here, so an audio packet is longer than 14 bytes.
constexpr int PACKET_AUDIO_INDEX_DATABEGIN = 14;
// The encrypted payload begins here, so an encrypted audio packet is longer
// than 18 bytes.
constexpr int PACKET_CRYPTAUDIO_INDEX_DATABEGIN = 18;

// Field offsets.
constexpr int PACKET_INDEX_KIND = 0;
constexpr int PACKET_INDEX_PROTOCOL = 1;
constexpr int PACKET_INDEX_SIZE = 2;
constexpr int PACKET_INDEX_USERID = 4;
// Audio packets only: 0 for everyone else in the speaker's channel.
constexpr int PACKET_INDEX_DESTUSERID = 6;

// The packet protocol the server writes into the packets it builds.
constexpr int SERVER_PACKET_PROTOCOL = 5;

// Byte 0 of every datagram. The server acts on 1, 3, 5 and 8.
enum PacketKind {
    PACKET_KIND_HELLO = 1,                  // client -> server, header only
    PACKET_KIND_ACKNOWLEDGE = 2,            // server -> client, answers a hello
    PACKET_KIND_KEEPALIVE = 3,              // client -> server, header only
    PACKET_KIND_AUDIO = 4,                  // server -> client, forwarded audio
    PACKET_KIND_AUDIO_FROMCLIENT = 5,       // client -> server
    PACKET_KIND_KEEPALIVE_REPLY = 6,        // server -> client, answers a keep-alive
    PACKET_KIND_CRYPTAUDIO = 7,             // server -> client, forwarded
    PACKET_KIND_CRYPTAUDIO_FROMCLIENT = 8,  // client -> server
};

inline int GetPacketUInt16(const char* pField) {
    return static_cast<uint8_t>(pField[0]) | (static_cast<uint8_t>(pField[1]) << 8);
}

// Writes the low 16 bits of nValue.
inline void SetPacketUInt16(char* pField, int nValue) {
    pField[0] = static_cast<char>(nValue & 0xFF);
    pField[1] = static_cast<char>((nValue >> 8) & 0xFF);
}

// A packet as the server sends it: GetPacketSize() bytes from
// GetPacketData(). An invalid packet has no data and size 0.
class Packet {
public:
    virtual const char* GetPacketData() const = 0;
    virtual int GetPacketSize() const = 0;

    virtual ~Packet() = default;

protected:
    Packet() = default;
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;
};

}  // namespace halvoxen
