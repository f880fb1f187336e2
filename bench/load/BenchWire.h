// The datagram layout the load generator and the bare relay share, and the
// clock both use. A voice datagram is a client audio packet (kind 5) of
// kVoiceLength bytes whose audio data carries what the receiver needs to
// check it: the send time, a sequence number, the run it belongs to and a
// byte pattern. The bare relay also understands a join datagram: a hello
// with two more bytes naming the channel (its only "protocol").
// Header only; no state.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "packets/Packet.h"

namespace halvoxen {
namespace bench {

// Header fields (little-endian 16-bit where wider than a byte), as the
// server reads them.
constexpr size_t kIndexKind = PACKET_INDEX_KIND;
constexpr size_t kIndexPacketProtocol = PACKET_INDEX_PROTOCOL;
constexpr size_t kIndexSize = PACKET_INDEX_SIZE;
constexpr size_t kIndexUserID = PACKET_INDEX_USERID;
constexpr size_t kIndexDestUserID = PACKET_INDEX_DESTUSERID;
constexpr size_t kHeaderLength = MINIMUM_PACKET_SIZE;

constexpr uint8_t kKindHello = PACKET_KIND_HELLO;
constexpr uint8_t kKindAcknowledge = PACKET_KIND_ACKNOWLEDGE;
constexpr uint8_t kKindAudioToClient = PACKET_KIND_AUDIO;
constexpr uint8_t kKindAudioFromClient = PACKET_KIND_AUDIO_FROMCLIENT;
constexpr uint8_t kPacketProtocol = SERVER_PACKET_PROTOCOL;

// Audio data begins after the audio header; the payload of a voice datagram
// holds, from there: send time (8 bytes), sequence (4), run (4), then the
// pattern up to the end.
constexpr size_t kAudioDataBegin = PACKET_AUDIO_INDEX_DATABEGIN;
constexpr size_t kIndexSendTime = kAudioDataBegin;
constexpr size_t kIndexSequence = kAudioDataBegin + 8;
constexpr size_t kIndexRun = kAudioDataBegin + 12;
constexpr size_t kIndexPattern = kAudioDataBegin + 16;
constexpr size_t kVoiceLength = 100;

// The bare relay's join: a hello of kJoinLength bytes, the channel at 6-7.
constexpr size_t kIndexJoinChannel = 6;
constexpr size_t kJoinLength = 8;

inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void Put16(uint8_t* p, uint16_t n) {
    p[0] = static_cast<uint8_t>(n);
    p[1] = static_cast<uint8_t>(n >> 8);
}
inline uint32_t Get32(const uint8_t* p) {
    return Get16(p) | (static_cast<uint32_t>(Get16(p + 2)) << 16);
}
inline void Put32(uint8_t* p, uint32_t n) {
    Put16(p, static_cast<uint16_t>(n));
    Put16(p + 2, static_cast<uint16_t>(n >> 16));
}
inline uint64_t Get64(const uint8_t* p) {
    return Get32(p) | (static_cast<uint64_t>(Get32(p + 4)) << 32);
}
inline void Put64(uint8_t* p, uint64_t n) {
    Put32(p, static_cast<uint32_t>(n));
    Put32(p + 4, static_cast<uint32_t>(n >> 32));
}

// The pattern byte at offset i of a voice datagram: changes with the
// sequence so that a stale or mixed-up payload shows.
inline uint8_t PatternByte(uint32_t nSequence, size_t i) {
    return static_cast<uint8_t>(nSequence * 31u + i * 7u);
}

// Monotonic nanoseconds, comparable between processes on one machine.
inline int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// 127.0.0.1:nPort (0: any port).
inline sockaddr_in LoopbackAddress(int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

}  // namespace bench
}  // namespace halvoxen
