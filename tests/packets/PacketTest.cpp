/*
 * Checks how the packet classes read raw datagrams and rewrite them in place. Header packets
 * (hello and keep-alive) yield kind, protocol, user ID and size, or all zeros when the header
 * claims more than arrived. Server replies are built as bare headers. Plain and encrypted audio
 * are valid only when longer than their header and holding their size field. Each table case runs
 * under SCOPED_TRACE, and GetAssertionCount before and after shows which malformed inputs raise an
 * assertion report.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/HvAssert.h"
#include "packets/AcknowledgePacket.h"
#include "packets/AudioPacket.h"
#include "packets/CryptAudioPacket.h"
#include "packets/HelloPacket.h"
#include "packets/KeepAlivePacket.h"
#include "tests/packets/TestSupport.h"

namespace halvoxen {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the packet's bytes; the result is empty when GetPacketData is null, which is how invalid
// packets show.
Bytes PacketBytes(const Packet& packet) {
    const char* p = packet.GetPacketData();
    return p ? Bytes(p, p + packet.GetPacketSize()) : Bytes();
}

class PacketTest : public ::testing::Test {
    // Keeps the expected assertion reports off the test output for each test.
    test::QuietLog m_QuietLog;
};

struct HeaderCase {
    const char* name;
    Bytes received;
    // Expected fields; all zeros mean the header was rejected.
    int kind, protocol, userID, size;
};

// Byte 0 is the kind, byte 1 the protocol, bytes 2 and 3 the size low byte first, and bytes 4 and
// 5 the user ID low byte first. For example, 0xFE 0x7F reads as 0x7FFE = 32766, and 0x00 0x01 as
// 256, which exceeds the 6 bytes that arrived.
const HeaderCase kHeaderCases[] = {
    {"hello", {0x01, 0x03, 0x06, 0x00, 0x2A, 0x00}, 1, 3, 42, 6},
    {"keep-alive", {0x03, 0x03, 0x06, 0x00, 0x2A, 0x00}, 3, 3, 42, 6},
    {"high user ID byte", {0x03, 0x04, 0x06, 0x00, 0xFE, 0x7F}, 3, 4, 32766, 6},
    {"size field beyond the datagram", {0x03, 0x03, 0x0A, 0x00, 0x2A, 0x00}, 0, 0, 0, 0},
    {"size field 256 in 6 bytes", {0x03, 0x03, 0x00, 0x01, 0x2A, 0x00}, 0, 0, 0, 0},
    {"size field below the header", {0x03, 0x03, 0x04, 0x00, 0x2A, 0x00}, 3, 3, 42, 4},
    // A reply never carries more than the header held.
    {"longer datagram", {0x03, 0x03, 0x08, 0x00, 0x2A, 0x00, 0xEE, 0xEE}, 3, 3, 42, 6},
    {"shorter than the header", {0x03, 0x03, 0x05, 0x00, 0x2A}, 0, 0, 0, 0},
};

TEST_F(PacketTest, HeaderPacketsReadTheHeaderOrZerosWhenItClaimsMoreThanArrived) {
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const char* pData = reinterpret_cast<const char*>(c.received.data());
        const int nSize = static_cast<int>(c.received.size());

        KeepAlivePacket keepAlive(pData, nSize);
        EXPECT_EQ(c.kind, keepAlive.GetKind());
        EXPECT_EQ(c.protocol, keepAlive.GetPacketProtocol());
        EXPECT_EQ(c.userID, keepAlive.GetUserID());
        // A size field below 6 is accepted as it stands (4), while a longer datagram still reports
        // only the 6 header bytes.
        EXPECT_EQ(c.size, keepAlive.GetPacketSize());

        // The hello reads alike; it also reports a datagram shorter than the header.
        const int nBefore = GetAssertionCount();
        HelloPacket hello(pData, nSize);
        EXPECT_EQ(PacketBytes(keepAlive), PacketBytes(hello));
        EXPECT_EQ(c.userID, hello.GetUserID());
        // Only a datagram shorter than MINIMUM_PACKET_SIZE (the 5-byte case) adds a report for the
        // hello.
        EXPECT_EQ(nBefore + (nSize < MINIMUM_PACKET_SIZE ? 1 : 0), GetAssertionCount());
    }
}

TEST_F(PacketTest, ServerRepliesAreTheHeaderWithProtocol5AndUser0) {
    // An acknowledgement is kind 2, protocol 5 and size 6, followed by the given user ID.
    EXPECT_EQ((Bytes{0x02, 0x05, 0x06, 0x00, 0x00, 0x00}), PacketBytes(AcknowledgePacket(0)));
    // The user ID is written low byte first.
    EXPECT_EQ((Bytes{0x02, 0x05, 0x06, 0x00, 0x34, 0x12}), PacketBytes(AcknowledgePacket(0x1234)));

    const Bytes received = {0x03, 0x03, 0x06, 0x00, 0x2A, 0x00};
    KeepAlivePacket reply(reinterpret_cast<const char*>(received.data()), 6);
    EXPECT_EQ(42, reply.GetUserID());
    // SetKind(true) turns the keep-alive's kind 3 into the reply kind 6; SetKind(false) restores
    // kind 3.
    reply.SetKind(true);
    reply.SetPacketProtocol(SERVER_PACKET_PROTOCOL);
    reply.SetUserID(0);
    EXPECT_EQ((Bytes{0x06, 0x05, 0x06, 0x00, 0x00, 0x00}), PacketBytes(reply));
    reply.SetKind(false);
    EXPECT_EQ(PACKET_KIND_KEEPALIVE, reply.GetKind());
}

// A received audio datagram: header, destination, further header bytes and
// a pattern of payload bytes. Placed at an odd offset of the buffer, so no
// field is aligned.
struct AudioDatagram {
    // One byte longer than the datagram, so that data can start at offset 1.
    std::vector<char> buffer;
    char* data;
    int size;

    AudioDatagram(int nKind, int nSize, int nSizeField, int nUserID, int nDestUserID)
        : buffer(nSize + 1), data(buffer.data() + 1), size(nSize) {
        for (int i = 0; i < nSize; ++i) {
            // Each byte gets a different pattern value, so a stray write anywhere shows up in the
            // comparison.
            data[i] = static_cast<char>(0xA0 + i * 7);
        }
        data[0] = static_cast<char>(nKind);
        data[1] = 3;
        SetPacketUInt16(data + 2, nSizeField);
        // The user ID needs 6 bytes and the destination needs 8; shorter datagrams keep the
        // pattern bytes there.
        if (nSize >= 6) {
            SetPacketUInt16(data + 4, nUserID);
        }
        if (nSize >= 8) {
            SetPacketUInt16(data + 6, nDestUserID);
        }
    }
    std::vector<char> Copy() const { return std::vector<char>(data, data + size); }
};

template <class TPacket>
void ForwardInPlace(AudioDatagram& d, int nDestUserID) {
    TPacket packet(d.data, d.size);
    ASSERT_TRUE(packet.IsValid());
    EXPECT_EQ(7, packet.GetUserID());
    EXPECT_EQ(nDestUserID, packet.GetDestUserID());
    packet.SetKind(false);
    // The packet must still point into the caller's buffer with the same size, showing the kind
    // was rewritten in place.
    EXPECT_EQ(d.data, packet.GetPacketData());
    EXPECT_EQ(d.size, packet.GetPacketSize());
}

TEST_F(PacketTest, ForwardingRewritesOnlyTheKindByteInPlace) {
    struct Case {
        int kindIn;
        int kindOut;
        int destUserID;
    };
    // Plain audio goes from kind 5 to 4 and encrypted audio from 8 to 7; destination 0x0103 makes
    // both of its bytes matter.
    const Case kCases[] = {{5, 4, 0}, {8, 7, 0x0103}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.kindIn);
        AudioDatagram d(c.kindIn, 100, 100, 7, c.destUserID);
        std::vector<char> expected = d.Copy();
        expected[0] = static_cast<char>(c.kindOut);
        if (c.kindIn == PACKET_KIND_AUDIO_FROMCLIENT) {
            ForwardInPlace<AudioPacket>(d, c.destUserID);
        } else {
            ForwardInPlace<CryptAudioPacket>(d, c.destUserID);
        }
        EXPECT_EQ(expected, d.Copy());
    }
}

struct AudioLengthCase {
    const char* name;
    bool crypt;
    int received;
    int sizeField;
    bool valid;
    bool reported;
};

// The plain audio header is 14 bytes and the encrypted one 18. Valid audio needs at least one byte
// more and a size field no larger than what arrived. A datagram too short for its header raises a
// report, while an oversized size field is rejected silently.
const AudioLengthCase kAudioLengthCases[] = {
    {"audio header only", false, 14, 14, false, true},
    {"audio with one byte", false, 15, 15, true, false},
    {"audio size field one over", false, 15, 16, false, false},
    {"audio size field below length", false, 100, 50, true, false},
    {"audio size field 65535", false, 100, 65535, false, false},
    {"crypt header only", true, 18, 18, false, true},
    {"crypt with one byte", true, 19, 19, true, false},
    {"crypt size field one over", true, 19, 20, false, false},
    {"crypt short as plain audio", true, 15, 15, false, true},
};

TEST_F(PacketTest, AudioMustBeLongerThanItsHeaderAndHoldItsSizeField) {
    for (const AudioLengthCase& c : kAudioLengthCases) {
        SCOPED_TRACE(c.name);
        const int nKind =
            c.crypt ? PACKET_KIND_CRYPTAUDIO_FROMCLIENT : PACKET_KIND_AUDIO_FROMCLIENT;
        AudioDatagram d(nKind, c.received, c.sizeField, 7, 9);
        const std::vector<char> original = d.Copy();

        const int nBefore = GetAssertionCount();
        std::unique_ptr<AudioPacket> pAudio;
        std::unique_ptr<CryptAudioPacket> pCrypt;
        if (c.crypt) {
            pCrypt = std::make_unique<CryptAudioPacket>(d.data, d.size);
        } else {
            pAudio = std::make_unique<AudioPacket>(d.data, d.size);
        }
        // Both kinds are viewed through the VoicePacket base, so the same checks apply to each.
        const VoicePacket& packet = c.crypt ? static_cast<const VoicePacket&>(*pCrypt) : *pAudio;
        EXPECT_EQ(nBefore + (c.reported ? 1 : 0), GetAssertionCount());

        EXPECT_EQ(c.valid, packet.IsValid());
        if (c.valid) {
            EXPECT_EQ(c.sizeField, packet.GetPacketSize());
            EXPECT_EQ(7, packet.GetUserID());
            EXPECT_EQ(9, packet.GetDestUserID());
        } else {
            // Nothing to forward, no user, and the buffer is left alone.
            EXPECT_EQ(nullptr, packet.GetPacketData());
            EXPECT_EQ(0, packet.GetPacketSize());
            EXPECT_EQ(0, packet.GetUserID());
            EXPECT_EQ(0, packet.GetDestUserID());
            if (c.crypt) {
                // On an invalid packet SetKind must leave the buffer untouched.
                pCrypt->SetKind(false);
            } else {
                pAudio->SetKind(false);
            }
            EXPECT_EQ(original, d.Copy());
        }
    }
}

}  // namespace
}  // namespace halvoxen
