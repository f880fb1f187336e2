// File sharing as clients see it: registering on the user's connection,
// claiming on a second one, the raw data both ways, the refusals, and what
// lands in (and leaves) the files directory.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/HvAssert.h"
#include "protocol/ErrorCodes.h"
#include "tests/support/NodeTest.h"
#include "tests/support/TestFiles.h"

namespace halvoxen {
namespace test {
namespace {

namespace fs = std::filesystem;

// Used both as channel quota and as server limit, 2^40 bytes, so only tests that lower one of them
// ever meet a size refusal.
constexpr int64_t kLargeLimit = int64_t(1) << 40;

// The stored-name count of now: milliseconds since 1970 in 32 bits.
int32_t MillisecondCountNow() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    // Seconds times 1000 wraps modulo 2^32 in unsigned arithmetic and is then read as signed, so
    // the count can be negative; callers compare two counts through their unsigned difference,
    // never directly.
    return static_cast<int32_t>(static_cast<uint32_t>(tv.tv_sec) * 1000u +
                                static_cast<uint32_t>(tv.tv_usec / 1000));
}

// The number of a "fileaccepted transferid=N" line; 0 for any other line.
int AcceptedID(const std::string& strLine) {
    const std::string strPrefix = "fileaccepted transferid=";
    // rfind with position 0 is a starts-with test; atoi then reads the digits after the prefix.
    // Any other reply, such as a filerejected line, gives 0, which the Register helpers report as
    // a failure.
    return strLine.rfind(strPrefix, 0) == 0 ? std::atoi(strLine.c_str() + strPrefix.size()) : 0;
}

// The whole reply a refused regsendfile or regrecvfile gets; refused claims and other commands
// answer with ErrorLine instead, as the cases below show.
std::string Rejected(int nError) {
    return "filerejected number=" + std::to_string(nError);
}

// Each test gets its own fresh files directory under /tmp and fails if any internal check of the
// server fired while it ran.
class FileTest : public NodeTest {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's with a unique suffix and creates the directory; it is made
        // before the base SetUp because SetFileSharing in Configure refuses a path that is not an
        // existing directory.
        char szTemplate[] = "/tmp/hvfiles.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(szTemplate));
        m_strRoot = szTemplate;
        // Snapshot of the process-wide assertion count; TearDown compares against it.
        m_nAssertions = GetAssertionCount();
        NodeTest::SetUp();
    }

    void TearDown() override {
        // The node is torn down first so its checks are all counted and nothing still writes into
        // the directory when it is removed.
        NodeTest::TearDown();
        EXPECT_EQ(m_nAssertions, GetAssertionCount()) << "an internal check failed";
        fs::remove_all(m_strRoot);
    }

    // The files directory is given with doubled and trailing separators.
    void Configure(server::ServerNode& rNode) override {
        NodeTest::Configure(rNode);
        // With m_strRoot such as /tmp/hvfiles.abc123 this passes //tmp/hvfiles.abc123//;
        // FilesRootIsStoredWithoutDoubledOrTrailingSeparators checks that it comes back as
        // m_strRoot.
        ASSERT_TRUE(rNode.SetFileSharing("/" + m_strRoot + "//"));
        rNode.SetMaxDiskUsage(kLargeLimit);
    }

    void MakeChannel(const std::string& strPath, int64_t nQuota = kLargeLimit) {
        // Direct calls on Node() go through Locked, as everywhere in this fixture, because the
        // server is running.
        Locked([&] { Node().MakeChannel(strPath, "", "", "", true, nQuota); });
    }

    // The reply to a registration line; events queued before it are
    // dropped.
    std::string Register(TestClient& owner, const std::string& strLine) {
        // Sync first drains what the owner has been sent so far, so the next Line is the reply to
        // strLine and not an older event.
        owner.Sync();
        owner.Send(strLine);
        return owner.Line();
    }

    int RegisterUpload(TestClient& owner, const std::string& strPath, const std::string& strName,
                       int64_t nSize) {
        const std::string strReply =
            Register(owner, "regsendfile channel=\"" + strPath + "\" filename=\"" + strName +
                                "\" filesize=" + std::to_string(nSize));
        // A refused registration yields 0 after the failed expectation; tests that expect a
        // refusal call Register directly.
        EXPECT_NE(0, AcceptedID(strReply)) << strReply;
        return AcceptedID(strReply);
    }

    int RegisterDownload(TestClient& owner, const std::string& strPath,
                         const std::string& strName) {
        const std::string strReply =
            Register(owner, "regrecvfile channel=\"" + strPath + "\" filename=\"" + strName + "\"");
        EXPECT_NE(0, AcceptedID(strReply)) << strReply;
        return AcceptedID(strReply);
    }

    // A second connection that has sent strCommand ("sendfile" or
    // "recvfile") with the transfer ID.
    std::unique_ptr<TestClient> Claim(const std::string& strCommand, int nTransferID,
                                      const std::string& strLocalIp = "127.0.0.1",
                                      int nReceiveBuffer = 0) {
        auto pClient = std::make_unique<TestClient>(strLocalIp);
        EXPECT_TRUE(pClient->Connect(m_server.TcpPort(), m_server.UdpPort(), nReceiveBuffer));
        pClient->Send(strCommand + " transferid=" + std::to_string(nTransferID));
        return pClient;
    }

    // A whole upload; the transfer connection ends up back in line mode.
    std::unique_ptr<TestClient> Upload(TestClient& owner, const std::string& strPath,
                                       const std::string& strName, const std::string& strBytes) {
        // The sequence is: register the size, claim with sendfile, receive filedeliver with the
        // size and name, send the raw bytes, read filecompleted; the returned connection stays
        // open.
        const int nID = RegisterUpload(owner, strPath, strName, strBytes.size());
        auto pClient = Claim("sendfile", nID);
        EXPECT_EQ("filedeliver filesize=" + std::to_string(strBytes.size()) + " filename=\"" +
                      strName + "\"",
                  pClient->Line());
        EXPECT_TRUE(pClient->SendRaw(strBytes));
        EXPECT_EQ("filecompleted", pClient->Line());
        return pClient;
    }

    // Claims a registered download and asks for its bytes.
    std::unique_ptr<TestClient> StartDownload(int nTransferID, int64_t nSize,
                                              int nReceiveBuffer = 0) {
        auto pClient = Claim("recvfile", nTransferID, "127.0.0.1", nReceiveBuffer);
        // A download claim is answered with fileready carrying the ID and size; the bytes only
        // start after the client answers filedeliver, so nSize must be the stored size.
        EXPECT_EQ("fileready transferid=" + std::to_string(nTransferID) +
                      " filesize=" + std::to_string(nSize),
                  pClient->Line());
        pClient->Send("filedeliver");
        return pClient;
    }

    std::string Download(TestClient& owner, const std::string& strPath, const std::string& strName,
                         int64_t nSize) {
        auto pClient = StartDownload(RegisterDownload(owner, strPath, strName), nSize);
        std::string strBytes;
        EXPECT_TRUE(pClient->ReadBytes(nSize, strBytes));
        // Nothing follows the data, and the connection takes lines again.
        pClient->Send("ping");
        EXPECT_EQ("pong", pClient->Line());
        return strBytes;
    }

    // Puts a stored file into a channel as the server does at start-up.
    void PutStoredFile(const std::string& strPath, const std::string& strName,
                       const std::string& strBytes) {
        FileInfo file;
        file.fileName = strName;
        // The data_put_ prefix keeps these names apart from the data_<count>.dat names the server
        // gives uploads, and lets tests reach the file by name to remove or shrink it.
        file.internalName = "data_put_" + strName + ".dat";
        file.fileSize = static_cast<int64_t>(strBytes.size());
        WriteWholeFile(StoredPath(file.internalName), strBytes);
        Locked([&] { Node().AddFileToChannel(file, Node().GetChannel(strPath)); });
    }

    std::string StoredPath(const std::string& strName) const { return m_strRoot + "/" + strName; }

    // The names in the files directory, sorted.
    std::vector<std::string> StoredFiles() const {
        std::vector<std::string> vecNames;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_strRoot)) {
            vecNames.push_back(entry.path().filename().string());
        }
        // Sorted so the tests can compare lists and feed them to std::set_difference.
        std::sort(vecNames.begin(), vecNames.end());
        return vecNames;
    }

    std::vector<FileInfo> ChannelFiles(const std::string& strPath) {
        std::vector<FileInfo> vecFiles;
        // The list is copied while the lock is held and compared only after release.
        Locked([&] { vecFiles = Node().GetChannel(strPath)->GetFiles(); });
        return vecFiles;
    }

    // The statistics a member of strPath gets for "/stats".
    std::string Stats(TestClient& member, const std::string& strPath) {
        member.Send("message type=2 channel=\"" + strPath + "\" content=\"/stats\"");
        // LinesThrough collects lines up to a reply starting with ok or error; the first collected
        // line is returned, or an empty text when none came.
        std::vector<std::string> vecLines = member.LinesThrough({"ok", "error "});
        return vecLines.empty() ? "" : vecLines.front();
    }

    std::string m_strRoot;
    int m_nAssertions = 0;
};

// Runs on a bare TestServer: a missing directory is refused and leaves the root empty, //tmp/// is
// stored as /tmp, and once the server has started the root cannot change.
TEST(FileSharingSetup, FilesRootMustBeADirectoryAndIsFixedWhileHosting) {
    TestServer server;
    EXPECT_FALSE(server.Node().SetFileSharing("/nonexistent/halvoxen/files"));
    EXPECT_EQ("", server.Node().GetFilesRoot());
    EXPECT_TRUE(server.Node().SetFileSharing("//tmp///"));
    EXPECT_EQ("/tmp", server.Node().GetFilesRoot());
    ASSERT_TRUE(server.Start());
    EXPECT_FALSE(server.Node().SetFileSharing("/"));
    EXPECT_EQ("/tmp", server.Node().GetFilesRoot());
    server.Stop();
}

TEST_F(FileTest, FilesRootIsStoredWithoutDoubledOrTrailingSeparators) {
    EXPECT_EQ(m_strRoot, Node().GetFilesRoot());
}

// Empty, small and a few MiB: the empty upload completes as soon as it is
// claimed. Members see addfile; the data lands in one "data_" file.
TEST_F(FileTest, UploadAndDownloadRoundTripsAreByteIdentical) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    auto pMember = JoinedUser("bob", "/Docs/");
    pMember->Sync();
    for (size_t nSize : {size_t(0), size_t(1000), size_t(3 * 1048576 + 17)}) {
        SCOPED_TRACE(nSize);
        const std::string strName = "file" + std::to_string(nSize) + ".bin";
        const std::string strBytes = Pattern(nSize, static_cast<unsigned>(nSize));
        const std::vector<std::string> vecBefore = StoredFiles();
        // Taken before the upload so the count in the stored name can be checked to lie at or
        // after it.
        const int32_t nCountBefore = MillisecondCountNow();
        Upload(*pOwner, "/Docs/", strName, strBytes);
        // Bob joined before, so his Sync returns exactly one addfile for the upload and nothing
        // else.
        EXPECT_EQ((std::vector<std::string>{"addfile filename=\"" + strName + "\" filesize=" +
                                            std::to_string(nSize) + " channel=\"/Docs/\""}),
                  pMember->Sync());
        EXPECT_TRUE(Listener().WaitFor("uploaded " + std::to_string(pOwner->UserID()) + " /Docs/ " +
                                       strName));

        std::vector<std::string> vecAfter = StoredFiles();
        ASSERT_EQ(vecBefore.size() + 1, vecAfter.size());
        std::vector<std::string> vecNew;
        // Both lists come sorted from StoredFiles, as set_difference needs, and the difference is
        // the one file this upload added.
        std::set_difference(vecAfter.begin(), vecAfter.end(), vecBefore.begin(), vecBefore.end(),
                            std::back_inserter(vecNew));
        ASSERT_EQ(1u, vecNew.size());
        // "data_" and the millisecond count of the moment it was stored.
        ASSERT_EQ(0u, vecNew[0].rfind("data_", 0));
        // atoi starts after the five characters of data_ and stops at the dot of .dat; the count
        // may be negative.
        const int32_t nCount = std::atoi(vecNew[0].c_str() + 5);
        // The difference is taken in unsigned arithmetic and read as signed, so a count that
        // wrapped still compares: before 2147483000 and stored -2147483296 give 1000, inside the 0
        // to 60000 window.
        EXPECT_LE(0, static_cast<int32_t>(static_cast<uint32_t>(nCount) - nCountBefore));
        EXPECT_GT(60000, static_cast<int32_t>(static_cast<uint32_t>(nCount) - nCountBefore));
        EXPECT_EQ(strBytes, ReadWholeFile(StoredPath(vecNew[0])));

        EXPECT_EQ(strBytes, Download(*pOwner, "/Docs/", strName, nSize));
        EXPECT_TRUE(Listener().WaitFor("downloaded " + std::to_string(pOwner->UserID()) +
                                       " /Docs/ " + strName));
    }
}

// Each line is refused with the error of its first missing piece or wrong state: an empty filename
// and a negative filesize count as missing, claims on a logged-in connection are refused as
// already logged in, and a connection that has not logged in still reaches the claim check, which
// asks for the transfer ID.
TEST_F(FileTest, FileCommandsNeedTheirParametersAndState) {
    MakeChannel("/Docs/");
    auto pUser = LoginUser("alice");
    auto pAdmin = LoginAdmin();
    auto pFresh = Connect();
    struct Case {
        TestClient* pClient;
        const char* szLine;
        int nError;
    };
    const Case aCases[] = {
        {pUser.get(), "regsendfile filename=\"a\" filesize=1", HV3_ERR_MISSING_CHANNEL},
        {pUser.get(), "regsendfile channel=\"/Docs/\" filesize=1", HV3_ERR_MISSING_FILENAME},
        {pUser.get(), "regsendfile channel=\"/Docs/\" filename=\"\" filesize=1",
         HV3_ERR_MISSING_FILENAME},
        {pUser.get(), "regsendfile channel=\"/Docs/\" filename=\"a\"", HV3_ERR_MISSING_FILESIZE},
        {pUser.get(), "regsendfile channel=\"/Docs/\" filename=\"a\" filesize=-1",
         HV3_ERR_MISSING_FILESIZE},
        {pUser.get(), "regrecvfile channel=\"/Docs/\"", HV3_ERR_MISSING_FILENAME},
        {pUser.get(), "regrecvfile filename=\"a\"", HV3_ERR_MISSING_CHANNEL},
        {pUser.get(), "deletefile channel=\"/Docs/\"", HV3_ERR_MISSING_FILENAME},
        {pUser.get(), "deletefile filename=\"a\"", HV3_ERR_MISSING_CHANNEL},
        {pUser.get(), "sendfile transferid=1", HV3_ERR_ALREADY_LOGGEDIN},
        {pUser.get(), "recvfile transferid=1", HV3_ERR_ALREADY_LOGGEDIN},
        {pUser.get(), "fileshare diskquota=5", HV3_ERR_NOT_ADMIN},
        {pAdmin.get(), "fileshare", HV3_ERR_MISSING_DISKQUOTA},
        {pFresh.get(), "regsendfile channel=\"/Docs/\" filename=\"a\" filesize=1",
         HV3_ERR_NOT_LOGGEDIN},
        {pFresh.get(), "regrecvfile channel=\"/Docs/\" filename=\"a\"", HV3_ERR_NOT_LOGGEDIN},
        {pFresh.get(), "deletefile filename=\"a\" channel=\"/Docs/\"", HV3_ERR_NOT_LOGGEDIN},
        {pFresh.get(), "fileshare diskquota=5", HV3_ERR_NOT_LOGGEDIN},
        {pFresh.get(), "sendfile", HV3_ERR_MISSING_TRANSFERID},
        {pFresh.get(), "recvfile", HV3_ERR_MISSING_TRANSFERID},
    };
    for (const Case& c : aCases) {
        c.pClient->Send(c.szLine);
        EXPECT_EQ(ErrorLine(c.nError), c.pClient->Line()) << c.szLine;
    }
    // filedeliver on a connection that claimed nothing does nothing.
    pFresh->Send("filedeliver");
    EXPECT_TRUE(pFresh->Sync().empty());
}

TEST_F(FileTest, FileShareSetsTheDefaultQuotaOfNewChannels) {
    auto pAdmin = LoginAdmin();
    pAdmin->Send("fileshare diskquota=5000");
    // fileshareinfo echoes the files root, the new default quota and the unchanged server limit.
    EXPECT_EQ("fileshareinfo filesroot=\"" + m_strRoot +
                  "\" diskquota=5000 maxdiskusage=" + std::to_string(kLargeLimit),
              pAdmin->Line());
    auto pUser = JoinedUser("alice", "/New/");
    // /New/ was not made beforehand, so it comes into being with the join after the change and
    // takes the 5000 default.
    Locked([&] { EXPECT_EQ(5000, Node().GetChannel("/New/")->GetDiskQuota()); });
}

TEST_F(FileTest, NameInTheChannelOrTemporaryFileIsRefusedAtRegistrationAndClaim) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    Upload(*pOwner, "/Docs/", "a.txt", "abc");
    // A name already in the channel is refused at registration with filerejected.
    EXPECT_EQ(Rejected(HV3_ERR_FILE_EXISTS),
              Register(*pOwner, "regsendfile channel=\"/Docs/\" filename=\"a.txt\" filesize=1"));

    // Two registrations of one name: the second claim comes too late.
    const int nFirst = RegisterUpload(*pOwner, "/Docs/", "b.txt", 2);
    // Neither registration sees b.txt in the channel yet, so both are accepted; the clash is
    // caught only when the second is claimed after the first completed.
    const int nSecond = RegisterUpload(*pOwner, "/Docs/", "b.txt", 2);
    auto pFirst = Claim("sendfile", nFirst);
    EXPECT_EQ("filedeliver filesize=2 filename=\"b.txt\"", pFirst->Line());
    pFirst->SendRaw("xy");
    EXPECT_EQ("filecompleted", pFirst->Line());
    EXPECT_EQ(ErrorLine(HV3_ERR_FILE_EXISTS), Claim("sendfile", nSecond)->Line());

    // A temporary file of the next ID is in the way.
    const int nNext = RegisterUpload(*pOwner, "/Docs/", "d.txt", 1) + 1;
    // The + 1 relies on the next registration taking the following transfer ID, whose temporary
    // name is tmp_<ID>.dat.
    WriteWholeFile(StoredPath("tmp_" + std::to_string(nNext) + ".dat"), "left over");
    EXPECT_EQ(Rejected(HV3_ERR_FILE_EXISTS),
              Register(*pOwner, "regsendfile channel=\"/Docs/\" filename=\"e.txt\" filesize=1"));
    // The refusal leaves the file in the way untouched.
    EXPECT_EQ("left over", ReadWholeFile(StoredPath("tmp_" + std::to_string(nNext) + ".dat")));
}

// Quota 100 on the channel, 60 bytes stored; the administrator skips the
// channel's quota but not the server's limit.
TEST_F(FileTest, UploadsBeyondTheQuotaOrTheServerLimitAreRefused) {
    MakeChannel("/Docs/", 100);
    auto pUser = LoginUser("alice");
    auto pAdmin = LoginAdmin();

    // With a limit of zero the administrator's one-byte file is refused, yet the zero-byte
    // registrations that follow pass for both users.
    Locked([&] { Node().SetMaxDiskUsage(0); });
    EXPECT_EQ(Rejected(HV3_ERR_MAX_DISKUSAGE_EXCEEDED),
              Register(*pAdmin, "regsendfile channel=\"/Docs/\" filename=\"x\" filesize=1"));
    RegisterUpload(*pAdmin, "/Docs/", "x", 0);
    RegisterUpload(*pUser, "/Docs/", "x", 0);

    Locked([&] { Node().SetMaxDiskUsage(1000); });
    PutStoredFile("/Docs/", "stored", std::string(60, 's'));
    struct Case {
        TestClient* pClient;
        int64_t nSize;
        bool bAccepted;
    };
    // Worked sums with 60 stored: the user's 40 makes 100, at the quota, and 41 makes 101, over
    // it; the administrator's 500 passes although over the quota, 940 makes 1000, at the server
    // limit, and 941 is over. The accepted registrations are never claimed, and 940 still passes
    // after 500, so unclaimed registrations take no space. The largest int64 size is refused as
    // well.
    const Case aCases[] = {
        {pUser.get(), 40, true},   {pUser.get(), 41, false},   {pAdmin.get(), 500, true},
        {pAdmin.get(), 940, true}, {pAdmin.get(), 941, false}, {pUser.get(), INT64_MAX, false},
    };
    for (const Case& c : aCases) {
        const std::string strReply =
            Register(*c.pClient, "regsendfile channel=\"/Docs/\" filename=\"y\" filesize=" +
                                     std::to_string(c.nSize));
        if (c.bAccepted) {
            EXPECT_NE(0, AcceptedID(strReply)) << c.nSize << ": " << strReply;
        } else {
            EXPECT_EQ(Rejected(HV3_ERR_MAX_DISKUSAGE_EXCEEDED), strReply) << c.nSize;
        }
    }
}

TEST_F(FileTest, ClaimsOfUnknownForeignOrWrongWayTransfersAreUnknown) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    PutStoredFile("/Docs/", "stored", "data");
    // 999 was never handed out, in either direction.
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("sendfile", 999)->Line());
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("recvfile", 999)->Line());

    const int nUpload = RegisterUpload(*pOwner, "/Docs/", "up", 3);
    const int nDownload = RegisterDownload(*pOwner, "/Docs/", "stored");
    // The same IDs from another loopback address are unknown: claims are bound to the owner's
    // address.
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("sendfile", nUpload, "127.0.0.2")->Line());
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER),
              Claim("recvfile", nDownload, "127.0.0.2")->Line());
    // Claiming with the command of the other direction is unknown as well.
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("recvfile", nUpload)->Line());
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("sendfile", nDownload)->Line());
    // None of the refused claims left a temporary file behind.
    EXPECT_EQ((std::vector<std::string>{"data_put_stored.dat"}), StoredFiles());

    // The registrations are still good for their owner's address.
    EXPECT_EQ("filedeliver filesize=3 filename=\"up\"", Claim("sendfile", nUpload)->Line());
    EXPECT_EQ("fileready transferid=" + std::to_string(nDownload) + " filesize=4",
              Claim("recvfile", nDownload)->Line());
}

TEST_F(FileTest, ClaimsFailWithoutAFilesRootOrAChannel) {
    MakeChannel("/Docs/");
    auto pAdmin = LoginAdmin();
    const int nID = RegisterUpload(*pAdmin, "/Docs/", "a", 1);
    // The channel is removed while its upload registration is still unclaimed.
    pAdmin->Send("removechannel channel=\"/Docs/\"");
    pAdmin->Sync();
    // The claim finds no channel for its registration, and a new registration there is refused the
    // same way.
    EXPECT_EQ(ErrorLine(HV3_ERR_INCORRECT_CHANNEL_PATH), Claim("sendfile", nID)->Line());
    EXPECT_EQ(Rejected(HV3_ERR_INCORRECT_CHANNEL_PATH),
              Register(*pAdmin, "regsendfile channel=\"/Docs/\" filename=\"a\" filesize=1"));
}

// Keeps NodeTest's own Configure, without the SetFileSharing call of FileTest.
class NoFilesRootTest : public NodeTest {};

TEST_F(NoFilesRootTest, EveryRegistrationAndClaimIsRefused) {
    auto pUser = LoginUser("alice");
    pUser->Send("regsendfile channel=\"/\" filename=\"a\" filesize=0");
    EXPECT_EQ(Rejected(HV3_ERR_FILESHARING_DISABLED), pUser->Line());
    pUser->Send("regrecvfile channel=\"/\" filename=\"a\"");
    EXPECT_EQ(Rejected(HV3_ERR_FILESHARING_DISABLED), pUser->Line());
    // Claims go on fresh connections, since a logged-in one refuses them before any transfer
    // check.
    for (const char* szClaim : {"sendfile transferid=1", "recvfile transferid=1"}) {
        auto pClient = Connect();
        pClient->Send(szClaim);
        EXPECT_EQ(ErrorLine(HV3_ERR_FILESHARING_DISABLED), pClient->Line()) << szClaim;
    }
}

// Whether the extra byte comes with the rest or on its own: the connection
// closes, nothing is stored, and the registration goes with the connection.
TEST_F(FileTest, OneByteMoreThanAnnouncedClosesAndStoresNothing) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    for (const std::vector<std::string>& vecWrites :
         {std::vector<std::string>{"0123456789X"}, std::vector<std::string>{"01234", "56789X"}}) {
        // Each pass registers anew, since the previous pass's registration died with its
        // connection.
        const int nID = RegisterUpload(*pOwner, "/Docs/", "ten", 10);
        auto pClient = Claim("sendfile", nID);
        EXPECT_EQ("filedeliver filesize=10 filename=\"ten\"", pClient->Line());
        for (const std::string& strWrite : vecWrites) {
            pClient->SendRaw(strWrite);
        }
        EXPECT_TRUE(pClient->WaitClosed());
        EXPECT_TRUE(Listener().WaitFor("disconnected " + std::to_string(pClient->UserID())));
        EXPECT_TRUE(StoredFiles().empty());
        EXPECT_TRUE(ChannelFiles("/Docs/").empty());
        EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("sendfile", nID)->Line());
    }
}

TEST_F(FileTest, UploadConnectionClosedEarlyLeavesNoTemporaryFile) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    const int nID = RegisterUpload(*pOwner, "/Docs/", "half", 1000);
    auto pClient = Claim("sendfile", nID);
    EXPECT_EQ("filedeliver filesize=1000 filename=\"half\"", pClient->Line());
    pClient->SendRaw(Pattern(500));
    // The temporary file holds what arrived so far.
    const std::string strTemporary = StoredPath("tmp_" + std::to_string(nID) + ".dat");
    // Polls for up to five seconds, 500 rounds of 10 ms, until all 500 bytes are on disk;
    // tmp_<transfer ID>.dat is the name while the upload runs.
    for (int i = 0; i < 500 && fs::file_size(strTemporary) < 500; ++i) {
        ::usleep(10000);
    }
    EXPECT_EQ(500u, fs::file_size(strTemporary));
    const int nUserID = pClient->UserID();
    pClient->Close();
    EXPECT_TRUE(Listener().WaitFor("disconnected " + std::to_string(nUserID)));
    // The session goes once that close has been handled.
    Locked([] {});
    // These checks come after an empty Locked call, which returns only once it gets the lock the
    // direct calls on Node() use.
    EXPECT_TRUE(StoredFiles().empty());
    EXPECT_TRUE(ChannelFiles("/Docs/").empty());
}

// Both connections stall with a full queue until read; meanwhile the
// statistics count them, and an upload half sent.
TEST_F(FileTest, TwoDownloadsOfOneFileRunAtOnceAndCountInTheStatistics) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    auto pMember = JoinedUser("bob", "/Docs/");
    // Eight MiB plus five, far more than the socket buffers hold, so both downloads stay in flight
    // while the statistics are read.
    const std::string strBytes = Pattern(8 * 1048576 + 5);
    PutStoredFile("/Docs/", "big", strBytes);
    pMember->Sync();

    const int nFirst = RegisterDownload(*pOwner, "/Docs/", "big");
    const int nSecond = RegisterDownload(*pOwner, "/Docs/", "big");
    EXPECT_NE(nFirst, nSecond);
    // A 4096-byte receive buffer on each reader keeps the server's sends waiting until the test
    // reads.
    auto pFirst = StartDownload(nFirst, strBytes.size(), 4096);
    auto pSecond = StartDownload(nSecond, strBytes.size(), 4096);
    auto pUpload = Claim("sendfile", RegisterUpload(*pOwner, "/Docs/", "up", 10));
    EXPECT_EQ("filedeliver filesize=10 filename=\"up\"", pUpload->Line());
    // Half of the ten bytes, so the upload is in progress when counted.
    pUpload->SendRaw("01234");

    std::string strStats = Stats(*pMember, "/Docs/");
    // The statistics line carries its line breaks escaped as backslash-r backslash-n, which the
    // doubled backslashes match.
    EXPECT_NE(std::string::npos, strStats.find("Active uploads: 1\\r\\nActive downloads: 2"))
        << strStats;

    std::string strFirst, strSecond;
    // Half of the first, then all of the second, then the rest of the first: each download goes on
    // while the other stalls.
    EXPECT_TRUE(pFirst->ReadBytes(strBytes.size() / 2, strFirst));
    EXPECT_TRUE(pSecond->ReadBytes(strBytes.size(), strSecond));
    std::string strRest;
    EXPECT_TRUE(pFirst->ReadBytes(strBytes.size() - strFirst.size(), strRest));
    strFirst += strRest;
    EXPECT_TRUE(strFirst == strBytes);
    EXPECT_TRUE(strSecond == strBytes);
    // Silent shows nothing follows the data on the first connection.
    EXPECT_TRUE(pFirst->Silent());

    pUpload->SendRaw("56789");
    EXPECT_EQ("filecompleted", pUpload->Line());
    // Sync drains the addfile the completed upload sent before the member asks again; both counts
    // are back to zero.
    pMember->Sync();
    strStats = Stats(*pMember, "/Docs/");
    EXPECT_NE(std::string::npos, strStats.find("Active uploads: 0\\r\\nActive downloads: 0"))
        << strStats;
}

// Three refusals: a name not in the list, a listed file whose data file was removed, and an
// unknown channel.
TEST_F(FileTest, DownloadOfAMissingFileIsRefused) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    EXPECT_EQ(Rejected(HV3_ERR_FILE_NOT_FOUND),
              Register(*pOwner, "regrecvfile channel=\"/Docs/\" filename=\"none\""));
    PutStoredFile("/Docs/", "gone", "data");
    fs::remove(StoredPath("data_put_gone.dat"));
    EXPECT_EQ(Rejected(HV3_ERR_FILE_NOT_FOUND),
              Register(*pOwner, "regrecvfile channel=\"/Docs/\" filename=\"gone\""));
    EXPECT_EQ(Rejected(HV3_ERR_INCORRECT_CHANNEL_PATH),
              Register(*pOwner, "regrecvfile channel=\"/None/\" filename=\"gone\""));
}

// A stored file shorter than its list entry cannot be sent whole: the
// connection closes rather than leave the client counting.
TEST_F(FileTest, DownloadOfAStoredFileThatShrankCloses) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    PutStoredFile("/Docs/", "short", Pattern(200000));
    // Registered while the stored file still holds 200000 bytes; it is then cut to 1000 before the
    // claim, yet fileready still announces 200000.
    const int nID = RegisterDownload(*pOwner, "/Docs/", "short");
    WriteWholeFile(StoredPath("data_put_short.dat"), Pattern(1000));
    auto pClient = StartDownload(nID, 200000);
    EXPECT_TRUE(pClient->WaitClosed());
}

TEST_F(FileTest, OnlyOperatorsAndTheAdministratorDeleteFiles) {
    // Bob joins /Talk/ first; the checks below show him able to delete, while carol cannot.
    auto pOperator = JoinedUser("bob", "/Talk/");
    auto pMember = JoinedUser("carol", "/Talk/");
    auto pAdmin = LoginAdmin();
    PutStoredFile("/Talk/", "notes", "n");
    PutStoredFile("/Talk/", "other", "o");
    pOperator->Sync();
    pMember->Sync();
    pAdmin->Sync();
    // Drops the listener texts so far, so the comparison below holds only what the delete
    // produced.
    Listener().TakeTexts();

    pMember->Send("deletefile filename=\"notes\" channel=\"/Talk/\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_NOT_OPERATOR), pMember->Line());
    // An operator deleting an unknown name gets not found, and the refused member's request left
    // the data file in place.
    pOperator->Send("deletefile filename=\"none\" channel=\"/Talk/\"");
    EXPECT_EQ(ErrorLine(HV3_ERR_FILE_NOT_FOUND), pOperator->Line());
    EXPECT_TRUE(fs::exists(StoredPath("data_put_notes.dat")));

    const std::string strRemoved = "removefile filename=\"notes\" channel=\"/Talk/\"";
    pOperator->Send("deletefile filename=\"notes\" channel=\"/Talk/\"");
    // The administrator, who never joined /Talk/, is told of the removal as well.
    for (TestClient* pClient : {pOperator.get(), pMember.get(), pAdmin.get()}) {
        EXPECT_EQ(std::vector<std::string>{strRemoved}, pClient->Sync());
    }
    EXPECT_FALSE(fs::exists(StoredPath("data_put_notes.dat")));
    // The listener learns of the removal first and then of who deleted, with the operator's user
    // ID.
    EXPECT_EQ((std::vector<std::string>{
                  "fileremoved /Talk/ notes",
                  "deleted " + std::to_string(pOperator->UserID()) + " /Talk/ notes"}),
              Listener().TakeTexts());

    pAdmin->Send("deletefile filename=\"other\" channel=\"/Talk/\"");
    EXPECT_EQ(std::vector<std::string>{"removefile filename=\"other\" channel=\"/Talk/\""},
              pMember->Sync());
    // Both stored files are gone from the directory after the two deletes.
    EXPECT_TRUE(StoredFiles().empty());
}

// The entry leaves the list even when its data had already gone.
TEST_F(FileTest, DeletingAFileWhoseDataVanishedFailsToOpen) {
    auto pAdmin = LoginAdmin();
    PutStoredFile("/", "gone", "g");
    pAdmin->Sync();
    fs::remove(StoredPath("data_put_gone.dat"));
    pAdmin->Send("deletefile filename=\"gone\" channel=\"/\"");
    // The removefile broadcast comes before the error for the data file that could not be opened.
    EXPECT_EQ((std::vector<std::string>{"removefile filename=\"gone\" channel=\"/\"",
                                        ErrorLine(HV3_ERR_OPEN_FILE_FAILED)}),
              pAdmin->Sync());
    EXPECT_TRUE(ChannelFiles("/").empty());
}

TEST_F(FileTest, RemovingAChannelDeletesItsFilesAndThoseBelow) {
    MakeChannel("/Docs/");
    MakeChannel("/Docs/Sub/");
    MakeChannel("/Keep/");
    PutStoredFile("/Docs/", "top", "t");
    PutStoredFile("/Docs/Sub/", "below", "b");
    PutStoredFile("/Keep/", "kept", "k");
    auto pAdmin = LoginAdmin();
    // Removing /Docs/ takes /Docs/Sub/ with it; only /Keep/'s data file remains and the listener
    // gets one fileremoved per deleted file.
    pAdmin->Send("removechannel channel=\"/Docs/\"");
    pAdmin->Sync();
    EXPECT_EQ(std::vector<std::string>{"data_put_kept.dat"}, StoredFiles());
    EXPECT_EQ(1, Listener().Count("fileremoved /Docs/ top"));
    EXPECT_EQ(1, Listener().Count("fileremoved /Docs/Sub/ below"));
}

// Every name the clock could give for the next seconds is taken already:
// both uploads must find the next free count, and the same count comes up
// for both.
TEST_F(FileTest, UploadsStoredInTheSameMillisecondAreBothKept) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    const uint32_t nNow = static_cast<uint32_t>(MillisecondCountNow());
    const uint32_t kWindow = 10000;
    // Marks every count from 1000 ms before now to 10 s after as taken; != instead of < lets the
    // unsigned counter wrap through zero, and the names are written signed, as the stored names
    // read back above.
    for (uint32_t n = nNow - 1000; n != nNow + kWindow; ++n) {
        WriteWholeFile(StoredPath("data_" + std::to_string(static_cast<int32_t>(n)) + ".dat"),
                       "taken");
    }
    const size_t nTaken = StoredFiles().size();
    Upload(*pOwner, "/Docs/", "first", "1st");
    Upload(*pOwner, "/Docs/", "second", "2nd");
    // If the uploads took 10 s or more the clock has left the window and the collision was never
    // met, so the test stops instead of passing.
    ASSERT_LT(static_cast<int32_t>(static_cast<uint32_t>(MillisecondCountNow()) - nNow),
              static_cast<int32_t>(kWindow))
        << "too slow to meet a taken name";

    std::vector<FileInfo> vecFiles = ChannelFiles("/Docs/");
    ASSERT_EQ(2u, vecFiles.size());
    // Both uploads got distinct names, and none of the taken files was overwritten, since every
    // one still reads taken.
    EXPECT_NE(vecFiles[0].internalName, vecFiles[1].internalName);
    EXPECT_EQ("1st", ReadWholeFile(StoredPath(vecFiles[0].internalName)));
    EXPECT_EQ("2nd", ReadWholeFile(StoredPath(vecFiles[1].internalName)));
    EXPECT_EQ(nTaken + 2, StoredFiles().size());
    size_t nStillTaken = 0;
    for (const std::string& strName : StoredFiles()) {
        nStillTaken += ReadWholeFile(StoredPath(strName)) == "taken" ? 1 : 0;
    }
    EXPECT_EQ(nTaken, nStillTaken);
    // Downloading by name returns the second upload's own bytes.
    EXPECT_EQ("2nd", Download(*pOwner, "/Docs/", "second", 3));
}

// Registrations nobody claims do not pile up: one user holds a bounded
// number, and the oldest go first.
TEST_F(FileTest, IdleRegistrationsOfOneUserAreBounded) {
    MakeChannel("/Docs/");
    auto pOwner = LoginUser("alice");
    std::vector<int> vecIDs;
    // Forty registrations, none of them claimed.
    for (int i = 0; i < 40; ++i) {
        vecIDs.push_back(RegisterUpload(*pOwner, "/Docs/", "f" + std::to_string(i), 1));
    }
    // The oldest registration is gone while f8 through f39 are still claimable, so the bound drops
    // at least one and keeps at least 32.
    EXPECT_EQ(ErrorLine(HV3_ERR_NO_SUCH_TRANSFER), Claim("sendfile", vecIDs.front())->Line());
    EXPECT_EQ("filedeliver filesize=1 filename=\"f39\"", Claim("sendfile", vecIDs.back())->Line());
    EXPECT_EQ("filedeliver filesize=1 filename=\"f8\"", Claim("sendfile", vecIDs[8])->Line());
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
