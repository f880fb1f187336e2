// File transfers through the library: an upload and a download of a few MiB
// on their own connections, their progress and messages, a refused
// registration, and cancelling.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "protocol/ErrorCodes.h"
#include "tests/client/LibraryTest.h"

namespace halvoxen {
namespace test {
namespace {

namespace fs = std::filesystem;

// Bytes that are no text: zeros, line ends and every other value.
std::string Pattern(std::size_t nLength) {
    std::string strBytes(nLength, '\0');
    std::uint32_t nState = 12345u;
    for (char& ch : strBytes) {
        nState = nState * 1103515245u + 12345u;
        ch = static_cast<char>(nState >> 23);
    }
    return strBytes;
}

void WriteFile(const std::string& strPath, const std::string& strBytes) {
    std::ofstream file(strPath, std::ios::binary | std::ios::trunc);
    file.write(strBytes.data(), static_cast<std::streamsize>(strBytes.size()));
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class TransferTest : public LibraryTest {
protected:
    static constexpr int kTransferTimeoutMs = 30000;

    // Uploads strBytes as strName to the root; the file ID the library gives it.
    int Upload(const std::string& strName, const std::string& strBytes) {
        const std::string strLocal = ScratchDir() + "/" + strName;
        WriteFile(strLocal, strBytes);
        const int nTransferID = HV_Admin_DoSendFile(ChannelID("/"), strLocal.c_str());
        EXPECT_NE(0, nTransferID);
        EXPECT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nTransferID),
                  Recorder().WaitFor(HV_MSG_TRANSFER_COMPLETED, nTransferID, kTransferTimeoutMs));
        return static_cast<int>(Recorder().WaitFor(HV_MSG_FILE_ADDED).lParam);
    }
    // Every message about one transfer, in order.
    std::vector<PostedMessage> TransferMessages(int nTransferID) {
        std::vector<PostedMessage> vecMessages;
        for (const PostedMessage& message : Recorder().Messages()) {
            if (message.nMessage >= HV_MSG_TRANSFER_STARTED && message.wParam == nTransferID) {
                vecMessages.push_back(message);
            }
        }
        return vecMessages;
    }
};

TEST_F(TransferTest, AFileOfAFewMiBGoesUpAndComesBackWithProgress) {
    ASSERT_TRUE(ConnectAndLogin());
    const int nRoot = ChannelID("/");
    const std::string strBytes = Pattern(3 * 1024 * 1024 + 17);
    const std::string strLocal = ScratchDir() + "/upload.bin";
    WriteFile(strLocal, strBytes);

    const int nUpload = HV_Admin_DoSendFile(nRoot, strLocal.c_str());
    ASSERT_NE(0, nUpload);
    // While the record lasts it describes the upload, and its progress never
    // runs backwards or past the size. (A fast loopback may finish first.)
    FileTransferRecord record{};
    std::int64_t nLast = 0;
    while (HV_Admin_GetFileTransferInfo(nUpload, &record)) {
        EXPECT_STREQ("upload.bin", record.szFileName);
        EXPECT_EQ(strLocal, record.szLocalPath);
        EXPECT_EQ(static_cast<std::int64_t>(strBytes.size()), record.nFileSize);
        EXPECT_EQ(1, record.bUpload);
        EXPECT_LE(nLast, record.nTransferred);
        EXPECT_LE(record.nTransferred, record.nFileSize);
        nLast = record.nTransferred;
        std::this_thread::yield();
    }
    ASSERT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nUpload),
              Recorder().WaitFor(HV_MSG_TRANSFER_COMPLETED, nUpload));
    EXPECT_EQ((std::vector<PostedMessage>{Msg(HV_MSG_TRANSFER_STARTED, nUpload),
                                          Msg(HV_MSG_TRANSFER_COMPLETED, nUpload)}),
              TransferMessages(nUpload));

    const PostedMessage added = Recorder().WaitFor(HV_MSG_FILE_ADDED, nRoot);
    const int nFileID = static_cast<int>(added.lParam);
    FileInfoRecord info{};
    ASSERT_EQ(1, HV_Admin_GetChannelFileInfo(nFileID, &info));
    EXPECT_STREQ("upload.bin", info.szFileName);
    EXPECT_EQ(static_cast<std::int64_t>(strBytes.size()), info.nFileSize);
    int32_t nCount = 0;
    int32_t nListed = 0;
    ASSERT_EQ(1, HV_Admin_GetChannelFilesCount(nRoot, &nCount));
    EXPECT_EQ(1, nCount);
    ASSERT_EQ(1, HV_Admin_GetChannelFileID(nRoot, 0, &nListed));
    EXPECT_EQ(nFileID, nListed);

    const std::string strDownload = ScratchDir() + "/download.bin";
    const int nDownload = HV_Admin_DoRecvFile(nRoot, nFileID, strDownload.c_str());
    ASSERT_NE(0, nDownload);
    ASSERT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nDownload),
              Recorder().WaitFor(HV_MSG_TRANSFER_COMPLETED, nDownload, kTransferTimeoutMs));
    EXPECT_EQ((std::vector<PostedMessage>{Msg(HV_MSG_TRANSFER_STARTED, nDownload),
                                          Msg(HV_MSG_TRANSFER_COMPLETED, nDownload)}),
              TransferMessages(nDownload));
    EXPECT_EQ(0, HV_Admin_GetFileTransferInfo(nDownload, &record));
    EXPECT_TRUE(ReadFile(strDownload) == strBytes);

    ASSERT_EQ(1, HV_Admin_DoDeleteFile(nRoot, nFileID));
    EXPECT_EQ(Msg(HV_MSG_FILE_REMOVED, nRoot, nFileID), Recorder().WaitFor(HV_MSG_FILE_REMOVED));
    ASSERT_EQ(1, HV_Admin_GetChannelFilesCount(nRoot, &nCount));
    EXPECT_EQ(0, nCount);
}

TEST_F(TransferTest, AnEmptyFileTravelsBothWays) {
    ASSERT_TRUE(ConnectAndLogin());
    const int nFileID = Upload("empty.txt", "");
    const std::string strDownload = ScratchDir() + "/empty-copy.txt";
    const int nDownload = HV_Admin_DoRecvFile(ChannelID("/"), nFileID, strDownload.c_str());
    ASSERT_NE(0, nDownload);
    EXPECT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nDownload),
              Recorder().WaitFor(HV_MSG_TRANSFER_COMPLETED, nDownload));
    EXPECT_TRUE(fs::exists(strDownload));
    EXPECT_EQ(0u, fs::file_size(strDownload));
}

TEST_F(TransferTest, ARefusedRegistrationFailsWithTheServersNumber) {
    ASSERT_TRUE(ConnectAndLogin());
    Upload("twice.txt", "first");
    const std::string strLocal = ScratchDir() + "/twice.txt";
    const int nSecond = HV_Admin_DoSendFile(ChannelID("/"), strLocal.c_str());
    ASSERT_NE(0, nSecond);
    EXPECT_EQ(Msg(HV_MSG_TRANSFER_FAILED, nSecond, HV3_ERR_FILE_EXISTS),
              Recorder().WaitFor(HV_MSG_TRANSFER_FAILED, nSecond));
    EXPECT_EQ(
        (std::vector<PostedMessage>{Msg(HV_MSG_TRANSFER_FAILED, nSecond, HV3_ERR_FILE_EXISTS)}),
        TransferMessages(nSecond));
    FileTransferRecord record{};
    EXPECT_EQ(0, HV_Admin_GetFileTransferInfo(nSecond, &record));

    // Nothing starts for what cannot be read, written or named.
    EXPECT_EQ(0, HV_Admin_DoSendFile(ChannelID("/"), (ScratchDir() + "/missing").c_str()));
    EXPECT_EQ(0, HV_Admin_DoSendFile(ChannelID("/"), ScratchDir().c_str()));
    EXPECT_EQ(0, HV_Admin_DoSendFile(999, strLocal.c_str()));
    EXPECT_EQ(0, HV_Admin_DoRecvFile(ChannelID("/"), 999, strLocal.c_str()));
}

// After a cancel nothing more is heard of the transfer, and a download
// leaves no partial file behind. Loopback is fast, so whatever was posted
// before the cancel may stand; nothing may follow it.
TEST_F(TransferTest, ACancelledTransferEndsSilently) {
    ASSERT_TRUE(ConnectAndLogin());
    const int nRoot = ChannelID("/");
    const int nFileID = Upload("big.bin", Pattern(8 * 1024 * 1024));
    const std::string strDownload = ScratchDir() + "/big-copy.bin";

    auto cancelAndCheck = [&](int nTransferID) {
        const std::vector<PostedMessage> vecBefore = TransferMessages(nTransferID);
        const bool bCancelled = HV_Admin_CancelFileTranfer(nTransferID) == 1;
        EXPECT_EQ(0, HV_Admin_CancelFileTranfer(nTransferID));
        FileTransferRecord record{};
        EXPECT_EQ(0, HV_Admin_GetFileTransferInfo(nTransferID, &record));
        ASSERT_TRUE(Sync());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (bCancelled) {
            EXPECT_EQ(vecBefore, TransferMessages(nTransferID));
            EXPECT_TRUE(Eventually([&] { return !fs::exists(strDownload); }));
        } else {
            // Too late: it had completed, and said so.
            EXPECT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nTransferID),
                      TransferMessages(nTransferID).back());
        }
    };

    // At once, while the registration is on its way.
    const int nFirst = HV_Admin_DoRecvFile(nRoot, nFileID, strDownload.c_str());
    ASSERT_NE(0, nFirst);
    cancelAndCheck(nFirst);
    // Once the bytes flow.
    const int nSecond = HV_Admin_DoRecvFile(nRoot, nFileID, strDownload.c_str());
    ASSERT_NE(0, nSecond);
    ASSERT_EQ(nSecond, Recorder().WaitFor(HV_MSG_TRANSFER_STARTED, nSecond).wParam);
    cancelAndCheck(nSecond);

    // The library goes on: another download completes.
    const int nThird = HV_Admin_DoRecvFile(nRoot, nFileID, strDownload.c_str());
    EXPECT_EQ(Msg(HV_MSG_TRANSFER_COMPLETED, nThird),
              Recorder().WaitFor(HV_MSG_TRANSFER_COMPLETED, nThird, kTransferTimeoutMs));
    EXPECT_EQ(static_cast<std::uintmax_t>(8 * 1024 * 1024), fs::file_size(strDownload));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
