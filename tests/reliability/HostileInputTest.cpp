// Hostile and broken input on the command connection: unterminated lines at
// and beyond the line bound, floods of malformed lines, and clients that
// vanish in the middle of a command or a file transfer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"
#include "tests/reliability/ReliabilityTest.h"

namespace halvoxen {
namespace test {
namespace {

class HostileInputTest : public ReliabilityTest {};

struct LineAtBound {
    size_t nBytesBeforeLf;  // the line as it waits for its LF, CR included
    size_t nPiece;          // sent in pieces of this size
    bool bClosed;
};

// The bound counts every byte before the LF. The pieces cross the bound
// inside one read and across reads.
const LineAtBound kLinesAtBound[] = {
    {kMaxCommandLineLength, kMaxCommandLineLength, false},
    {kMaxCommandLineLength, 1000, false},
    {kMaxCommandLineLength + 1, kMaxCommandLineLength + 1, true},
    {kMaxCommandLineLength + 1, 4096, true},
    {4 * kMaxCommandLineLength, 65536, true},
};

TEST_F(HostileInputTest, LineBeyondTheBoundClosesOnlyItsConnection) {
    auto pBystander = JoinedUser("bystander", "/Lobby/");
    for (const LineAtBound& line : kLinesAtBound) {
        SCOPED_TRACE(std::to_string(line.nBytesBeforeLf) + " bytes in pieces of " +
                     std::to_string(line.nPiece));
        auto pHostile = JoinedUser("hostile", "/Lobby/");
        pHostile->Sync();
        pBystander->Sync();
        // An unknown command name, ending in CR so that the line is complete
        // once the LF comes.
        const std::string strLine = std::string(line.nBytesBeforeLf - 1, 'x') + "\r";
        for (size_t nSent = 0; nSent < strLine.size(); nSent += line.nPiece) {
            pHostile->SendRaw(strLine.substr(nSent, line.nPiece));
        }
        pHostile->SendRaw("\n");
        if (line.bClosed) {
            EXPECT_TRUE(pHostile->WaitClosed());
            // The others see an ordinary departure and nothing else.
            const std::string strID = std::to_string(pHostile->UserID());
            EXPECT_EQ((std::vector<std::string>{"removeuser " + strID + " /Lobby/",
                                                "updatechannel /Lobby/ 1"}),
                      Brief(pBystander->Sync()));
        } else {
            EXPECT_EQ(ErrorLine(HV3_ERR_UNKNOWN_COMMAND), pHostile->Line());
            EXPECT_TRUE(pHostile->Sync().empty());
            pHostile->Close();
            pBystander->Sync();
        }
        EXPECT_TRUE(WaitForSessions({pBystander->UserID()}));
    }
    EXPECT_TRUE(Audit().empty());
    EXPECT_EQ((std::vector<std::string>{"pwc channel=\"/Lobby/\""}),
              (pBystander->Send("pwc"), pBystander->Sync()));
}

struct BadLine {
    const char* szLine;
    int nError;
};

// A connection that is not logged in and has sent no UDP hello.
const BadLine kBadLines[] = {
    {"login nickname", HV3_ERR_SYNTAX},        // key without "="
    {"login nickname=", HV3_ERR_SYNTAX},       // "=" without a value
    {"login nickname=\"abc", HV3_ERR_SYNTAX},  // closing quote missing
    {"op userid=[1,2 channel=\"/\"", HV3_ERR_SYNTAX},
    {"join channel \"/\"", HV3_ERR_SYNTAX},  // a value without "="
    {"frobnicate", HV3_ERR_UNKNOWN_COMMAND},
    {"\x01\x02\x7f\xff", HV3_ERR_UNKNOWN_COMMAND},
    {"pingpong", HV3_ERR_UNKNOWN_COMMAND},
    {"\tping", HV3_ERR_UNKNOWN_COMMAND},
    {"login protocol=\"3.4\"", HV3_ERR_NO_UDP_CONNECT},
    {"join channel=\"/a/\"", HV3_ERR_NOT_LOGGEDIN},
    {"kick userid=+5", HV3_ERR_NOT_LOGGEDIN},
    {"message type=3 content=\"x\"", HV3_ERR_NOT_LOGGEDIN},
    {"updateserver maxusers=0", HV3_ERR_NOT_ADMIN},
    {"ban userid=1", HV3_ERR_NOT_ADMIN},
    {"saveconfig", HV3_ERR_NOT_ADMIN},
    {"admin", HV3_ERR_MISSING_USERNAME},
    {"admin username=\"admin\"", HV3_ERR_MISSING_PASSWORD},
    {"ADMIN username=\"admin\" password=\"wrong\"", HV3_ERR_INCORRECT_PASSWORD},
    {"sendfile", HV3_ERR_MISSING_TRANSFERID},
    {"recvfile transferid=x", HV3_ERR_MISSING_TRANSFERID},
    {"sendfile transferid=2147483647", HV3_ERR_NO_SUCH_TRANSFER},
    {"recvfile transferid=-1", HV3_ERR_NO_SUCH_TRANSFER},
};

TEST_F(HostileInputTest, ThousandsOfMalformedLinesGetTheirErrorsAndPingStillAnswers) {
    constexpr int kRounds = 200;
    auto pClient = Connect();
    // All in one stream, with both line ends, so that lines are cut inside
    // and across reads.
    std::string strStream;
    std::vector<std::string> vecExpected;
    for (int nRound = 0; nRound < kRounds; ++nRound) {
        for (const BadLine& bad : kBadLines) {
            strStream += std::string(bad.szLine) + (nRound % 2 ? "\n" : "\r\n");
            vecExpected.push_back(ErrorLine(bad.nError));
        }
        strStream += "\n";  // a bare line end is ignored
    }
    ASSERT_TRUE(pClient->SendRaw(strStream));
    std::vector<std::string> vecReplies;
    for (size_t i = 0; i < vecExpected.size(); ++i) {
        vecReplies.push_back(pClient->Line());
        if (vecReplies.back() == "<no line>") {
            break;
        }
    }
    EXPECT_EQ(vecExpected, vecReplies);
    EXPECT_TRUE(pClient->Sync().empty());
    EXPECT_EQ("done", pClient->Login("survivor").back());
}

// Each client connects, gets as far as the case says, sends half a line and
// vanishes; the server keeps nothing of it.
TEST_F(HostileInputTest, ClientVanishingMidCommandLeavesNothing) {
    auto pBystander = JoinedUser("bystander", "/Lobby/");
    const char* const kHalfLines[] = {"join channel=\"/Gone/", "login protocol=\"3.",
                                      "message type=2 channel=\"/Lobby/\" content=\"half",
                                      "admin username=\"admin\" pass"};
    for (const char* szHalf : kHalfLines) {
        SCOPED_TRACE(szHalf);
        for (int nStage = 0; nStage < 3; ++nStage) {
            auto pClient = Connect();
            if (nStage == 1) {
                pClient->Login("vanishing");
            } else if (nStage == 2) {
                pClient->Login("vanishing");
                pClient->Send("join channel=\"/Gone/\"");
                pClient->LinesThroughDone();
            }
            pClient->SendRaw(szHalf);
            pClient->Close();
        }
    }
    // Half an administrator login whose answer would be long: the client
    // asks for it and vanishes before reading.
    auto pImpatient = Connect();
    pImpatient->Send("admin username=\"admin\" password=\"adminpw\"");
    pImpatient->Close();

    EXPECT_TRUE(WaitForSessions({pBystander->UserID()}));
    EXPECT_TRUE(Audit().empty());
    EXPECT_EQ(nullptr, Node().GetChannel("/Gone/"));
    pBystander->Send("pwc");
    std::vector<std::string> vecLines = pBystander->Sync();
    ASSERT_FALSE(vecLines.empty());
    EXPECT_EQ("pwc channel=\"/Lobby/\"", vecLines.back());
}

// Where the transfer is when its client vanishes.
enum class Vanish {
    kAfterClaim,             // upload claimed, no data yet
    kMidUpload,              // part of the data sent
    kOwnerFirstMidUpload,    // the registering user goes, then the transfer
    kMidDownload,            // the download asked for and never read
    kOwnerFirstMidDownload,  // the registering user goes, then the download
};

TEST_F(HostileInputTest, ClientVanishingMidTransferLeavesNoFileAndNoRegistration) {
    constexpr size_t kSize = 4 << 20;  // more than the socket buffers hold
    const std::string strStored = Pattern(kSize, 7);
    // Static, so that the file stays while nobody is in the channel.
    Locked([&] { Node().MakeChannel("/Lobby/", "", "", "", true, int64_t(1) << 40); });
    {
        // One stored file to download.
        auto pOwner = JoinedUser("owner", "/Lobby/");
        const int nID = RegisterUpload(*pOwner, "/Lobby/", "stored.bin", kSize);
        std::string strAnswer;
        auto pTransfer = Claim("sendfile", nID, strAnswer);
        ASSERT_EQ(0u, strAnswer.find("filedeliver "));
        pTransfer->SendRaw(strStored);
        ASSERT_EQ("filecompleted", pTransfer->Line(10000));
    }
    ASSERT_TRUE(WaitForSessions({}));
    const std::vector<std::string> vecStoredBefore = StoredFiles();
    ASSERT_EQ(1u, vecStoredBefore.size());

    for (Vanish vanish : {Vanish::kAfterClaim, Vanish::kMidUpload, Vanish::kOwnerFirstMidUpload,
                          Vanish::kMidDownload, Vanish::kOwnerFirstMidDownload}) {
        SCOPED_TRACE(static_cast<int>(vanish));
        auto pOwner = JoinedUser("owner", "/Lobby/");
        const bool bDownload =
            vanish == Vanish::kMidDownload || vanish == Vanish::kOwnerFirstMidDownload;
        const int nID = bDownload ? RegisterDownload(*pOwner, "/Lobby/", "stored.bin")
                                  : RegisterUpload(*pOwner, "/Lobby/", "new.bin", kSize);
        ASSERT_NE(0, nID);
        std::string strAnswer;
        auto pTransfer = Claim(bDownload ? "recvfile" : "sendfile", nID, strAnswer);
        ASSERT_EQ(0u, strAnswer.find(bDownload ? "fileready " : "filedeliver ")) << strAnswer;
        if (bDownload) {
            pTransfer->Send("filedeliver");
        } else if (vanish != Vanish::kAfterClaim) {
            pTransfer->SendRaw(Pattern(kSize / 3, 3));
        }
        const bool bOwnerFirst =
            vanish == Vanish::kOwnerFirstMidUpload || vanish == Vanish::kOwnerFirstMidDownload;
        if (bOwnerFirst) {
            pOwner->Close();
        }
        pTransfer->Close();
        EXPECT_TRUE(
            WaitForSessions(bOwnerFirst ? std::vector<int>{} : std::vector<int>{pOwner->UserID()}));

        // Nothing half-written remains and the stored file is untouched.
        EXPECT_EQ(vecStoredBefore, StoredFiles());
        EXPECT_EQ(strStored, ReadWholeFile(FilesRoot() + "/" + vecStoredBefore[0]));
        int nUploads = -1, nDownloads = -1;
        Locked([&] { Node().GetFileTransferCounts(nUploads, nDownloads); });
        EXPECT_EQ(0, nUploads + nDownloads);
        if (!bOwnerFirst) {
            // The registration went with its transfer connection, though its
            // owner is still there.
            auto pClaim = Claim(bDownload ? "recvfile" : "sendfile", nID, strAnswer);
            EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), strAnswer);
        }
        pOwner.reset();
        EXPECT_TRUE(WaitForSessions({}));
    }
    EXPECT_TRUE(Audit().empty());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
