// The voice relay through real datagrams: hello, keep-alive, forwarding to
// a channel or one user, and the counters.
#include <gtest/gtest.h>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {
namespace {

// Fixture for the voice relay tests; its helpers read the node's voice byte counters and push a
// datagram through the UDP thread before a test checks the result.
class VoiceTest : public NodeTest {
protected:
    // Reads the received counter from inside Locked and returns the copy taken there, so the test
    // never reads it outside that call.
    uint64_t Received() {
        uint64_t nBytes = 0;
        Locked([&] { nBytes = Node().GetVoiceBytesReceived(); });
        return nBytes;
    }
    // Same as Received, for the counter of bytes the node forwarded to other users.
    uint64_t Sent() {
        uint64_t nBytes = 0;
        Locked([&] { nBytes = Node().GetVoiceBytesSent(); });
        return nBytes;
    }
    // Sends a datagram and waits until the UDP thread has counted it or
    // moved on, by a keep-alive round trip behind it.
    void SendAndSettle(TestClient& client, const std::string& strBytes) {
        ASSERT_TRUE(client.SendDatagram(strBytes));
        // A keep-alive (kind 3, protocol 3, size 6) for the sender's own user ID, sent after the
        // datagram under test so that its answer shows the earlier datagram has been handled.
        ASSERT_TRUE(client.SendDatagram(TestClient::Header(3, 3, 6, client.UserID())));
        std::string strAnswer;
        ASSERT_TRUE(client.ReceiveDatagram(strAnswer));
        // The answer is the header rewritten as kind 6, protocol 5 and user 0; anything else means
        // the keep-alive was not handled as expected.
        ASSERT_EQ(TestClient::Header(6, 5, 6, 0), strAnswer);
    }
};

TEST_F(VoiceTest, HelloIsAnsweredAndItsProtocolShowsInUserEvents) {
    auto pClient = Connect();
    // The hello carries packet protocol 7, which must reappear as packetprotocol=7 in the user
    // event that the join produces.
    ASSERT_TRUE(pClient->Hello(7));
    ASSERT_EQ("done", pClient->LoginAfterHello("alice").back());
    pClient->Send("join channel=\"/\"");
    std::vector<std::string> vecLines = pClient->LinesThroughDone();
    ASSERT_GE(vecLines.size(), 2u);
    // The second line through done is taken to be the user event for the joining client.
    EXPECT_NE(std::string::npos, vecLines[1].find(" packetprotocol=7"));
}

TEST_F(VoiceTest, HelloForAnUnknownUserOrFromAnotherAddressIsIgnored) {
    auto pClient = Connect();
    auto pStranger = Connect("127.0.0.2");
    // User ID 999 belongs to nobody, so the node sends no reply.
    ASSERT_TRUE(pClient->SendDatagram(TestClient::Header(1, 3, 6, 999)));
    EXPECT_TRUE(pClient->NoDatagram());
    ASSERT_TRUE(pStranger->SendDatagram(TestClient::Header(1, 3, 6, pClient->UserID())));
    EXPECT_TRUE(pStranger->NoDatagram());
    pClient->Send(
        "login protocol=\"3.4\" nickname=\"a\" serverpassword=\"\" bandmode=1 "
        "framesize=1 encodedframesize=1 fpp=1 version=\"\"");
    // Neither hello registered the client's UDP address, so the login is refused with
    // HV3_ERR_NO_UDP_CONNECT.
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_UDP_CONNECT), pClient->Line());
}

TEST_F(VoiceTest, KeepAliveFromANewPortMovesTheUsersAddress) {
    auto pSpeaker = JoinedUser("speaker", "/Lobby/");
    auto pListener = JoinedUser("listener", "/Lobby/");
    // After the rebind the listener sends from a new local port; the keep-alive from that port is
    // what moves its address.
    ASSERT_TRUE(pListener->RebindUdp());
    ASSERT_TRUE(pListener->SendDatagram(TestClient::Header(3, 3, 6, pListener->UserID())));
    std::string strBytes;
    ASSERT_TRUE(pListener->ReceiveDatagram(strBytes));
    EXPECT_EQ(TestClient::Header(6, 5, 6, 0), strBytes);

    const std::string strAudio = TestClient::Audio(5, 40, pSpeaker->UserID(), 0);
    ASSERT_TRUE(pSpeaker->SendDatagram(strAudio));
    ASSERT_TRUE(pListener->ReceiveDatagram(strBytes));
    // The audio reaches the new port whole, all 40 bytes, which shows the address was updated.
    EXPECT_EQ(40u, strBytes.size());
}

TEST_F(VoiceTest, UnknownKeepAliveIsEchoedUnlessItsHeaderReadsAsZeros) {
    auto pClient = Connect();
    const std::string strKeepAlive = TestClient::Header(3, 3, 6, 999);
    ASSERT_TRUE(pClient->SendDatagram(strKeepAlive));
    std::string strBytes;
    ASSERT_TRUE(pClient->ReceiveDatagram(strBytes));
    // A keep-alive from an unknown user whose header reads correctly comes back byte for byte.
    EXPECT_EQ(strKeepAlive, strBytes);
    // Size field 10 in a 6-byte datagram makes the header read as zeros, so nothing is echoed.
    ASSERT_TRUE(pClient->SendDatagram(TestClient::Header(3, 3, 10, 999)));
    EXPECT_TRUE(pClient->NoDatagram());
}

TEST_F(VoiceTest, ChannelAudioReachesTheOtherMembersWithKind4) {
    auto pSpeaker = JoinedUser("a", "/Lobby/");
    auto pSecond = JoinedUser("b", "/Lobby/");
    auto pThird = JoinedUser("c", "/Lobby/");
    auto pElsewhere = JoinedUser("d", "/Other/");
    // A baseline, because the received counter is checked only for growth, while the sent counter
    // is checked as an absolute value.
    const uint64_t nReceivedBefore = Received();

    std::string strAudio = TestClient::Audio(5, 100, pSpeaker->UserID(), 0);
    SendAndSettle(*pSpeaker, strAudio);
    // The forwarded copy differs from what was sent only in its first byte: client kind 5 becomes
    // kind 4.
    strAudio[0] = 4;
    for (TestClient* pClient : {pSecond.get(), pThird.get()}) {
        std::string strBytes;
        ASSERT_TRUE(pClient->ReceiveDatagram(strBytes));
        EXPECT_EQ(strAudio, strBytes);
    }
    // The speaker does not get its own audio, and a member of another channel gets none.
    EXPECT_TRUE(pSpeaker->NoDatagram(100));
    EXPECT_TRUE(pElsewhere->NoDatagram(100));
    // 100 bytes to each of the two other members gives 200 sent, while received grows by only the
    // 100 that arrived.
    EXPECT_EQ(200u, Sent());
    EXPECT_EQ(nReceivedBefore + 100, Received());
}

TEST_F(VoiceTest, AudioForOneUserReachesItInAnotherChannelOnly) {
    auto pSpeaker = JoinedUser("a", "/Lobby/");
    auto pNeighbour = JoinedUser("b", "/Lobby/");
    auto pTarget = JoinedUser("c", "/Other/");
    ASSERT_TRUE(
        pSpeaker->SendDatagram(TestClient::Audio(5, 50, pSpeaker->UserID(), pTarget->UserID())));
    std::string strBytes;
    ASSERT_TRUE(pTarget->ReceiveDatagram(strBytes));
    EXPECT_EQ(4, strBytes[0]);
    // A member of the speaker's channel gets nothing, so sent is the single 50-byte copy.
    EXPECT_TRUE(pNeighbour->NoDatagram(100));
    EXPECT_EQ(50u, Sent());
}

TEST_F(VoiceTest, EncryptedAudioIsForwardedAsKind7WithItsPayloadUntouched) {
    auto pSpeaker = JoinedUser("a", "/Lobby/");
    auto pListener = JoinedUser("b", "/Lobby/");
    // Kind 8 is encrypted audio; 19 bytes is one byte past its 18-byte header.
    std::string strAudio = TestClient::Audio(8, 19, pSpeaker->UserID(), 0);
    ASSERT_TRUE(pSpeaker->SendDatagram(strAudio));
    std::string strBytes;
    ASSERT_TRUE(pListener->ReceiveDatagram(strBytes));
    // Only the kind byte changes, to 7; the encrypted payload arrives unchanged.
    strAudio[0] = 7;
    EXPECT_EQ(strAudio, strBytes);
}

// A datagram must be longer than the audio header; one whose size field
// claims more than arrived is counted but not forwarded; audio from a user
// in no channel is counted and goes nowhere.
TEST_F(VoiceTest, ShortOversizedAndChannellessAudioIsNotForwarded) {
    auto pSpeaker = JoinedUser("a", "/Lobby/");
    auto pListener = JoinedUser("b", "/Lobby/");
    const uint64_t nBefore = Received();
    const int nAssertions = GetAssertionCount();

    // 14 bytes is the audio header alone; it raises one assertion report and is not counted at
    // all.
    SendAndSettle(*pSpeaker, TestClient::Audio(5, 14, pSpeaker->UserID(), 0));
    EXPECT_EQ(nAssertions + 1, GetAssertionCount());
    EXPECT_EQ(nBefore, Received());
    EXPECT_TRUE(pListener->NoDatagram(100));

    std::string strOversized = TestClient::Audio(5, 30, pSpeaker->UserID(), 0);
    // Sets the low byte of the size field to 31 while only 30 bytes are sent.
    strOversized[2] = 31;
    SendAndSettle(*pSpeaker, strOversized);
    // The oversized datagram adds its 30 bytes to the received counter.
    EXPECT_EQ(nBefore + 30, Received());
    EXPECT_TRUE(pListener->NoDatagram(100));

    // 15 bytes is one payload byte past the header, the shortest audio that is forwarded.
    SendAndSettle(*pSpeaker, TestClient::Audio(5, 15, pSpeaker->UserID(), 0));
    std::string strBytes;
    ASSERT_TRUE(pListener->ReceiveDatagram(strBytes));
    EXPECT_EQ(15u, strBytes.size());

    pSpeaker->Send("leave");
    EXPECT_EQ("left channel=\"/Lobby/\"", pSpeaker->LinesThrough({"left"}).back());
    SendAndSettle(*pSpeaker, TestClient::Audio(5, 20, pSpeaker->UserID(), 0));
    // The received counter holds 30, 15 and 20 bytes; the 14-byte datagram is missing from it.
    EXPECT_EQ(nBefore + 30 + 15 + 20, Received());
    EXPECT_TRUE(pListener->NoDatagram(100));
    // Only the one 15-byte copy was ever forwarded.
    EXPECT_EQ(15u, Sent());
}

TEST_F(VoiceTest, StatsShowTheVoiceCountersInWholeKBytes) {
    auto pSpeaker = JoinedUser("a", "/Lobby/");
    auto pListener = JoinedUser("b", "/Lobby/");
    // Eleven 100-byte datagrams give 1100 bytes each way, which the stats show as 1 whole KByte.
    for (int i = 0; i < 11; ++i) {
        SendAndSettle(*pSpeaker, TestClient::Audio(5, 100, pSpeaker->UserID(), 0));
    }
    pSpeaker->Send("message type=2 channel=\"/Lobby/\" content=\"/stats\"");
    const std::string strReply = pSpeaker->LinesThrough({"messagedeliver"}).back();
    // The reply carries the line breaks as literal backslash escapes, so the search string escapes
    // them too.
    EXPECT_NE(std::string::npos, strReply.find("Voice TX: 1 KBytes\\r\\nVoice RX: 1 KBytes"))
        << strReply;
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
