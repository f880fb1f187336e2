// Faults from outside: a process killed while it saves its settings, and a
// disk that fills up during an upload. Neither may leave a file that is
// half-written: the settings load, and a stored upload is whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "protocol/ErrorCodes.h"
#include "settings/HalvoxenSettings.h"
#include "tests/reliability/ReliabilityTest.h"

namespace halvoxen {
namespace test {
namespace {

namespace fs = std::filesystem;

// The value the saving child writes in round n: long, so that a save takes
// a while, and with an end marker a torn write would lose.
std::string ServerName(long nRound) {
    return "name-" + std::to_string(nRound) + "-" + std::string(20000, 'p') + "-end";
}

// Saves in a loop until killed; never returns.
[[noreturn]] void SaveForever(const std::string& strPath) {
    HalvoxenSettings settings;
    settings.LoadFile(strPath);
    ChannelPropMap mChannels;
    mChannels[1] = ChannelProp{1, "", "", "root topic", 0, 0, ""};
    for (int32_t nID = 2; nID <= 40; ++nID) {
        mChannels[nID] = ChannelProp{nID, "channel" + std::to_string(nID), "pw", "topic", 1, 0, ""};
    }
    for (long nRound = 0;; ++nRound) {
        settings.SetServerName(ServerName(nRound));
        settings.SetStaticChannels(mChannels);
    }
}

TEST(CrashSafetyTest, SettingsSaveKilledMidWayLeavesAReadableFile) {
    constexpr int kKills = 25;
    char szDir[] = "/tmp/hvkill.XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(szDir));
    const std::string strPath = std::string(szDir) + "/HalvoxenService.xml";
    {
        HalvoxenSettings settings;
        ASSERT_TRUE(settings.CreateXMLFile(strPath));
        ASSERT_TRUE(settings.ResetToDefaults());
    }
    std::mt19937 random(7);
    int nWritten = 0;
    for (int nKill = 0; nKill < kKills; ++nKill) {
        const pid_t pid = ::fork();
        ASSERT_NE(-1, pid);
        if (pid == 0) {
            SaveForever(strPath);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 80));
        ::kill(pid, SIGKILL);
        int nStatus = 0;
        ASSERT_EQ(pid, ::waitpid(pid, &nStatus, 0));
        ASSERT_TRUE(WIFSIGNALED(nStatus));

        HalvoxenSettings settings;
        EXPECT_TRUE(settings.LoadFile(strPath)) << "after kill " << nKill;
        EXPECT_FALSE(settings.HasErrors()) << settings.GetError();
        const std::string strName = settings.GetServerName();
        // Either the default or one whole value the child wrote.
        EXPECT_TRUE(strName == "Halvoxen Server" ||
                    (strName.rfind("name-", 0) == 0 && strName.size() > 20000 &&
                     strName.compare(strName.size() - 4, 4, "-end") == 0))
            << strName.substr(0, 40);
        nWritten += strName.rfind("name-", 0) == 0 ? 1 : 0;
        ChannelPropMap mChannels;
        settings.GetStaticChannels(mChannels);
        EXPECT_TRUE(mChannels.size() == 1 || mChannels.size() == 40) << mChannels.size();
    }
    // The kills came while the child was saving, not before it started.
    EXPECT_GT(nWritten, kKills / 2);
    // A kill between creating the temporary file and renaming it leaves that
    // file behind; it is never the settings file itself.
    int nLeftovers = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(szDir)) {
        nLeftovers += entry.path().filename() != "HalvoxenService.xml" ? 1 : 0;
    }
    std::cout << "[ figures  ] " << kKills << " kills mid-save, " << nWritten
              << " after the child had saved; " << nLeftovers
              << " temporary files left beside the settings\n";
    fs::remove_all(szDir);
}

// The files directory on a small disk: a tmpfs of 1 MiB when this process
// may mount one (it needs root), else an ordinary directory with the file
// size limit of the process at 1 MiB while the upload runs.
class FullDiskTest : public ReliabilityTest {
protected:
    static constexpr size_t kDiskBytes = 1 << 20;

    std::string MakeFilesRoot() override {
        const std::string strRoot = ReliabilityTest::MakeFilesRoot();
        m_bMounted = !strRoot.empty() &&
                     ::mount("tmpfs", strRoot.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        return strRoot;
    }

    void TearDown() override {
        RestoreFileSizeLimit();
        ReliabilityTest::TearDown();
        if (m_bMounted) {
            ::umount(FilesRoot().c_str());
            ::rmdir(FilesRoot().c_str());
        }
    }

    // Without the tmpfs, the disk fills up at the file size limit.
    void LimitDisk() {
        if (m_bMounted) {
            return;
        }
        ::getrlimit(RLIMIT_FSIZE, &m_previousLimit);
        m_previousSignal = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previousLimit;
        limit.rlim_cur = kDiskBytes;
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limit));
        m_bLimited = true;
    }

    void RestoreFileSizeLimit() {
        if (m_bLimited) {
            ::setrlimit(RLIMIT_FSIZE, &m_previousLimit);
            ::signal(SIGXFSZ, m_previousSignal);
            m_bLimited = false;
        }
    }

    bool m_bMounted = false;
    bool m_bLimited = false;
    rlimit m_previousLimit{};
    sighandler_t m_previousSignal = SIG_DFL;
};

TEST_F(FullDiskTest, UploadThatFillsTheDiskFailsWithoutAStoredFile) {
    std::cout << "[ figures  ] full disk by "
              << (m_bMounted ? "a 1 MiB tmpfs" : "a 1 MiB file size limit") << "\n";
    Locked([&] { Node().MakeChannel("/Lobby/", "", "", "", true, int64_t(1) << 40); });
    auto pOwner = JoinedUser("owner", "/Lobby/");
    LimitDisk();

    const std::string strTooBig = Pattern(3 * kDiskBytes, 5);
    const int nID = RegisterUpload(*pOwner, "/Lobby/", "big.bin", strTooBig.size());
    ASSERT_NE(0, nID);
    std::string strAnswer;
    auto pTransfer = Claim("sendfile", nID, strAnswer);
    ASSERT_EQ(0u, strAnswer.find("filedeliver ")) << strAnswer;
    pTransfer->SendRaw(strTooBig);
    // The transfer ends in a refusal or a closed connection, never in
    // "filecompleted".
    std::string strLine;
    const bool bLine = pTransfer->ReadLine(strLine, 5000);
    if (bLine) {
        EXPECT_EQ(ErrorLine(HV3_ERR_OPEN_FILE_FAILED), strLine);
    } else {
        EXPECT_TRUE(pTransfer->WaitClosed(100)) << "the transfer neither failed nor closed";
    }
    pTransfer->Close();
    ASSERT_TRUE(WaitForSessions({pOwner->UserID()}));
    EXPECT_EQ(std::vector<std::string>{}, StoredFiles());
    std::vector<FileInfo> vecFiles;
    Locked([&] { vecFiles = Node().GetChannel("/Lobby/")->GetFiles(); });
    EXPECT_TRUE(vecFiles.empty());

    // The disk has room again: a file that fits is stored whole.
    const std::string strFits = Pattern(kDiskBytes / 2, 6);
    const int nFitsID = RegisterUpload(*pOwner, "/Lobby/", "fits.bin", strFits.size());
    auto pSecond = Claim("sendfile", nFitsID, strAnswer);
    ASSERT_EQ(0u, strAnswer.find("filedeliver ")) << strAnswer;
    pSecond->SendRaw(strFits);
    EXPECT_EQ("filecompleted", pSecond->Line());
    RestoreFileSizeLimit();
    const std::vector<std::string> vecStored = StoredFiles();
    ASSERT_EQ(1u, vecStored.size());
    EXPECT_EQ(strFits, ReadWholeFile(FilesRoot() + "/" + vecStored[0]));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
