// Drives the built hv3serverconf through its standard input and checks what it
// prints, its exit code and the settings file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "settings/HalvoxenSettings.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace {

// Exit code -1 stays when the pipes cannot be made or when the program ends by a signal, as it
// does after the kill at the deadline.
struct RunResult {
    int nExitCode = -1;
    std::string strOutput;
};

// Lines of input, each with its line end.
std::string Lines(const std::vector<std::string>& vLines) {
    // An empty entry is a bare Enter: {"y", ""} gives "y\n\n". No entries give an empty string,
    // and RunConfigurator answers that by closing the input at once.
    std::string strInput;
    for (const auto& strLine : vLines) {
        strInput += strLine + "\n";
    }
    return strInput;
}

// Runs the program with the arguments, feeds it the input and then the end of
// the input, and collects its output. Fails the test when it takes longer
// than ten seconds. nFileSizeLimit > 0 limits the size of files it writes.
RunResult RunConfigurator(const std::vector<std::string>& vArgs, const std::string& strInput,
                          rlim_t nFileSizeLimit = 0) {
    RunResult result;
    int inPipe[2];
    int outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) {
        ADD_FAILURE() << "pipe";
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The input pipe's read end becomes standard input and the output pipe's write end becomes
        // standard output. Standard error is not redirected, so it is not collected.
        dup2(inPipe[0], STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        // All four original descriptors are closed because a child that kept the input's write end
        // would never see its standard input reach end of input.
        close(inPipe[0]);
        close(inPipe[1]);
        close(outPipe[0]);
        close(outPipe[1]);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // program, so the program can report the failed save. The soft and hard limits are equal.
        if (nFileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {nFileSizeLimit, nFileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // execv takes non-const pointers, so the path and copies of the arguments give writable
        // buffers that live until execv runs. The path is also argument zero, and a null pointer
        // ends the list.
        std::vector<char*> vArgv;
        std::string strProgram = HV_BIN_DIR "/hv3serverconf";
        vArgv.push_back(&strProgram[0]);
        std::vector<std::string> vCopies = vArgs;
        for (auto& strArg : vCopies) {
            vArgv.push_back(&strArg[0]);
        }
        vArgv.push_back(nullptr);
        execv(strProgram.c_str(), vArgv.data());
        // execv returns only on failure. _exit ends the child without running the test's code or
        // destructors, and the parent then sees exit code 127.
        _exit(127);
    }
    // If the output's write end were not closed here, the read below would never return zero after
    // the program exits.
    close(inPipe[0]);
    close(outPipe[1]);
    // A non-blocking input end lets long input go in pieces whenever poll reports room. Without
    // it, the write could block while the program waits for its own output to be read.
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    // A write to a program that has already exited then fails and closes the input, instead of
    // killing the test process.
    signal(SIGPIPE, SIG_IGN);

    size_t nWritten = 0;
    int fdIn = inPipe[1];
    if (strInput.empty()) {
        close(fdIn);
        fdIn = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool bOpen = true;
    while (bOpen) {
        int nLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         deadline - std::chrono::steady_clock::now())
                                         .count());
        if (nLeft <= 0) {
            ADD_FAILURE() << "the configurator did not finish within ten seconds";
            // The loop then ends, and waitpid reaps the killed child, whose exit code stays -1.
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {fdIn, POLLOUT, 0}};
        // Once the input is closed, poll gets only the output entry. A failed poll is retried
        // until the deadline.
        if (poll(fds, fdIn >= 0 ? 2 : 1, nLeft) < 0) {
            continue;
        }
        // Errors and hang-ups on the input end are also handled by writing, so the failing write
        // closes that end instead of leaving it polled forever.
        if (fdIn >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fdIn, strInput.data() + nWritten, strInput.size() - nWritten);
            if (n > 0) {
                nWritten += static_cast<size_t>(n);
            }
            // Closing after the last byte gives the program end of input. Several tests use that
            // to decline a later question.
            if (n < 0 || nWritten == strInput.size()) {
                close(fdIn);
                fdIn = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = read(outPipe[0], buf, sizeof(buf));
            if (n > 0) {
                result.strOutput.append(buf, static_cast<size_t>(n));
            } else {
                // Zero bytes means every write end is closed, that is, the program ended or closed
                // its output. A read error ends the loop the same way.
                bOpen = false;
            }
        }
    }
    if (fdIn >= 0) {
        close(fdIn);
    }
    close(outPipe[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

const char kBanner[] = "Halvoxen 3 Server configurator\n\n";
const char kConfigure[] = "Do you want to configure your Halvoxen server? (Y/N) ";
const char kReady[] =
    "\nReady to configure Halvoxen server settings.\n\nPlease stick to English characters!\n\n";
const char kSaved[] =
    "Changes saved.\n\n"
    "If your Halvoxen server is currently running the settings will not take\n"
    "effect until you restart the server.\n\n"
    "If you enabled remote administration you can now use the program \n"
    "Halvoxen 3 Admin to configure your server while it's running by \n"
    "using the username and password you specified.\n";

class ConfiguratorTest : public ::testing::Test {
protected:
    std::string File() const { return m_dir.Path("HalvoxenService.xml"); }

    // A settings file with every asked value set.
    void WriteStoredSettings() {
        // The stored values differ from those of a new file, so a test can tell a kept value from
        // a default. The quotas 5 and 6 differ so that keeping one quota for both shows up.
        HalvoxenSettings settings;
        ASSERT_TRUE(settings.CreateXMLFile(File()));
        ASSERT_TRUE(settings.ResetToDefaults());
        settings.SetServerName("Old name");
        settings.SetServerPassword("oldpw");
        settings.SetMotd("Old motd");
        settings.SetRootTopic("Old topic");
        settings.SetAdminEnabled(true);
        settings.SetAdminUsername("boss");
        settings.SetAdminPassword("bosspw");
        settings.SetMaxUsers(200);
        settings.SetFilesRoot(m_dir.Path());
        settings.SetRootDiskQuota(5);
        settings.SetChannelDiskQuota(6);
        settings.SetMaxDiskUsage(9);
        settings.SetServerLogging(false);
        settings.SetAllowOperators(false);
    }

    // Loads into the same member each time and returns it, even after recording a failed load.
    HalvoxenSettings& Reread() {
        EXPECT_TRUE(m_reread.LoadFile(File()));
        return m_reread;
    }

    TempDir m_dir;
    HalvoxenSettings m_reread;
};

TEST_F(ConfiguratorTest, WithoutAFileNameItPrintsUsageAndFails) {
    RunResult r = RunConfigurator({}, "");
    EXPECT_EQ(1, r.nExitCode);
    EXPECT_EQ(std::string(kBanner) +
                  "Usage:\thv3serverconf FILENAME\n\n"
                  "\tWhere FILENAME is the name of the file to open or create.\n"
                  "\tFILENAME should probably be HalvoxenService.xml.\n",
              r.strOutput);
}

// Empty lines are passed over without asking again, so "\n\nY\n" means yes. A leading space, a
// longer word or another word means no, and every case exits with 1.
TEST_F(ConfiguratorTest, OnlyYOrYesInAnyCaseMeansYes) {
    const struct {
        const char* szInput;
        bool bYes;
    } kReplies[] = {
        {"YES\n", true},   {"Yes\n", true}, {"y\n", true},     {"\n\n Y\n", false},
        {"\n\nY\n", true}, {"ja\n", false}, {"yess\n", false}, {"", false},
    };
    for (const auto& c : kReplies) {
        RunResult r = RunConfigurator({File()}, c.szInput);
        EXPECT_EQ(1, r.nExitCode) << c.szInput;
        std::string strExpected = std::string(kBanner) + kConfigure;
        if (c.bYes) {
            // The end of the input then declines to create the file.
            strExpected += "Opening settings file: " + File() + "\nFile \"" + File() +
                           "\" does not exist. Create a new one? (Y/N) ";
        }
        EXPECT_EQ(strExpected, r.strOutput) << c.szInput;
    }
    EXPECT_EQ("", m_dir.Listing());
}

TEST_F(ConfiguratorTest, DecliningToSaveANewFileLeavesTheEmptyDocument) {
    // The replies in order are: configure, create the file, four kept texts (name, password,
    // message, topic), no remote administration, the kept user limit, no file sharing, no logging,
    // and no to saving.
    RunResult r =
        RunConfigurator({File()}, Lines({"y", "y", "", "", "", "", "n", "", "n", "n", "n"}));
    EXPECT_EQ(0, r.nExitCode);
    EXPECT_NE(std::string::npos,
              r.strOutput.find("Create a new one? (Y/N) File created.\n\n" + std::string(kReady)));
    EXPECT_EQ("Save these settings? (Y/N) Changes discarded.\n",
              r.strOutput.substr(r.strOutput.rfind("Save these")));
    // Declining still leaves the file as it was created: the empty document, readable and writable
    // by its owner only.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<halvoxen version=\"3.3\" />\n",
              ReadText(File()));
    EXPECT_EQ(0600u, FileMode(File()));
}

TEST_F(ConfiguratorTest, UnreadableFilesAreReportedAndLeftAlone) {
    // An empty file and a truncated document both fail to open. The run exits with 1 and the file
    // keeps its content.
    const char* const kContents[] = {"", "<halvoxen><hosting>"};
    for (const char* szContent : kContents) {
        WriteText(File(), szContent);
        RunResult r = RunConfigurator({File()}, Lines({"y"}));
        EXPECT_EQ(1, r.nExitCode);
        EXPECT_EQ(std::string(kBanner) + kConfigure + "Opening settings file: " + File() +
                      "\nFailed to open \"" + File() + "\".\n",
                  r.strOutput);
        EXPECT_EQ(szContent, ReadText(File()));
    }
}

TEST_F(ConfiguratorTest, EnterAtEveryTextQuestionKeepsAllButTheServerPassword) {
    WriteStoredSettings();
    // There are fifteen replies and no create question, since the file exists. They are: four
    // Enters for the texts, yes to remote administration with name, password and limit kept, yes
    // to file sharing with directory and quotas kept, no logging, and yes to save.
    RunResult r = RunConfigurator(
        {File()}, Lines({"y", "", "", "", "", "y", "", "", "", "y", "", "", "", "n", "y"}));
    EXPECT_EQ(0, r.nExitCode);
    // Stored texts appear in quotes after each question, and Y/N questions show none. The stored
    // admin password appears as asterisks, while Enter at the server password clears it.
    const std::string strExpected =
        std::string(kBanner) + kConfigure + "Opening settings file: " + File() + "\n" + kReady +
        "Halvoxen server name: (\"Old name\") "
        "Halvoxen server password: Password disabled.\n"
        "Message of the Day: (\"Old motd\") "
        "Topic of root channel: (\"Old topic\") "
        "Enable remote administration: (Y/N) "
        "Remote admin username: (\"boss\") "
        "Remote admin password: (\"********\") "
        "Maximum users allowed on server: (\"200\") "
        "Enable file sharing: (Y/N) "
        "Directory for root channel's file storage, e.g. C:\\Halvoxen: (\"" +
        m_dir.Path() +
        "\") "
        "Disk quota (in bytes) per channel, 0 = disabled: (\"5\") "
        "Maximum disk usage (in bytes) for storing files: (\"9\") "
        "Log server activity: (Y/N) \n\n"
        "Your Halvoxen server is now configured with the following settings:\n\n"
        "Halvoxen server name: Old name\n"
        "Halvoxen server password: \n"
        "Message of the Day: Old motd\n"
        "Root channel topic: Old topic\n"
        "Remote administration enabled.\n"
        "Remote admin username: boss\n"
        "Remote admin password: ********\n"
        "Maximum users allowed: 200\n"
        "File sharing enabled.\n"
        "Root directory for root channel: " +
        m_dir.Path() +
        "\n"
        "Disk quota in bytes per channel: 5\n"
        "Maximum disk usage for storing files: 9\n"
        "Server logging disabled.\n"
        "\n"
        "Save these settings? (Y/N) " +
        kSaved;
    EXPECT_EQ(strExpected, r.strOutput);

    HalvoxenSettings& s = Reread();
    EXPECT_EQ("Old name", s.GetServerName());
    EXPECT_EQ("", s.GetServerPassword());
    EXPECT_EQ("Old motd", s.GetMotd());
    EXPECT_EQ("Old topic", s.GetRootTopic());
    EXPECT_TRUE(s.GetAdminEnabled());
    EXPECT_EQ("boss", s.GetAdminUsername());
    EXPECT_EQ("bosspw", s.GetAdminPassword());
    EXPECT_EQ(200, s.GetMaxUsers());
    EXPECT_EQ(m_dir.Path(), s.GetFilesRoot());
    EXPECT_EQ(5, s.GetRootDiskQuota());
    EXPECT_EQ(5, s.GetChannelDiskQuota());  // one quota for both
    EXPECT_EQ(9, s.GetMaxDiskUsage());
    EXPECT_FALSE(s.GetServerLogging());
    EXPECT_FALSE(s.GetAllowOperators());  // not asked, not touched
    // The host port is not asked; 10300 is what the stored file held.
    EXPECT_EQ(10300, s.GetHostPort());
}

TEST_F(ConfiguratorTest, AnsweredValuesAreShownAndSaved) {
    // Thirteen replies for a new file. "12abc" is read as 12, and "yes" counts as yes.
    RunResult r =
        RunConfigurator({File()}, Lines({"y", "y", "My server", "secret", "Hello all", "Lobby talk",
                                         "yes", "admin", "adminpw", "12abc", "n", "y", "y"}));
    EXPECT_EQ(0, r.nExitCode);
    const std::string strSummary =
        "Log server activity: (Y/N) \n\n"
        "Your Halvoxen server is now configured with the following settings:\n\n"
        "Halvoxen server name: My server\n"
        "Halvoxen server password: ********\n"
        "Message of the Day: Hello all\n"
        "Root channel topic: Lobby talk\n"
        "Remote administration enabled.\n"
        "Remote admin username: admin\n"
        "Remote admin password: ********\n"
        "Maximum users allowed: 12\n"
        "File sharing disabled.\n"
        "Server logging enabled.\n"
        "\n"
        "Save these settings? (Y/N) " +
        std::string(kSaved);
    ASSERT_NE(std::string::npos, r.strOutput.find("Log server"));
    EXPECT_EQ(strSummary, r.strOutput.substr(r.strOutput.find("Log server")));
    EXPECT_EQ(std::string::npos, r.strOutput.find("secret"));
    EXPECT_EQ(std::string::npos, r.strOutput.find("adminpw"));

    HalvoxenSettings& s = Reread();
    EXPECT_EQ("My server", s.GetServerName());
    EXPECT_EQ("secret", s.GetServerPassword());
    EXPECT_EQ("Hello all", s.GetMotd());
    EXPECT_EQ("Lobby talk", s.GetRootTopic());
    EXPECT_TRUE(s.GetAdminEnabled());
    EXPECT_EQ("admin", s.GetAdminUsername());
    EXPECT_EQ("adminpw", s.GetAdminPassword());
    EXPECT_EQ(12, s.GetMaxUsers());
    // Declining file sharing clears the files root and both quotas in the saved file.
    EXPECT_EQ("", s.GetFilesRoot());
    EXPECT_EQ(0, s.GetRootDiskQuota());
    EXPECT_EQ(0, s.GetChannelDiskQuota());
    EXPECT_TRUE(s.GetServerLogging());
    EXPECT_EQ(0600u, FileMode(File()));
}

TEST_F(ConfiguratorTest, UserLimitAboveAThousandIsReducedAndLettersKeepTheStoredOne) {
    // Replies above 1000 are cut to 1000 with a notice. Letters, and a number too large for the
    // field, keep the stored 200, while zero and negative numbers are stored as given.
    const struct {
        const char* szReply;
        int32_t nStored;
        bool bReduced;
    } kCases[] = {
        {"5000", 1000, true},        {"1001", 1000, true}, {"1000", 1000, false},
        {"abc", 200, false},         {"0", 0, false},      {"-5", -5, false},
        {"99999999999", 200, false},
    };
    for (const auto& c : kCases) {
        // The file is rewritten for each case, so every reply starts from the stored 200.
        WriteStoredSettings();
        // Ten replies: configure, four Enters, no remote administration, the user limit under
        // test, no file sharing, no logging, and yes to save.
        RunResult r =
            RunConfigurator({File()}, Lines({"y", "", "", "", "", "n", c.szReply, "n", "n", "y"}));
        EXPECT_EQ(0, r.nExitCode) << c.szReply;
        const std::string strNotice =
            "Maximum users allowed on server: (\"200\") "
            "Maximum allowed users is 1000 and the value has been reduced.\n";
        EXPECT_EQ(c.bReduced, r.strOutput.find(strNotice) != std::string::npos) << c.szReply;
        EXPECT_NE(std::string::npos,
                  r.strOutput.find("Maximum users allowed: " + std::to_string(c.nStored) + "\n"))
            << c.szReply;
        EXPECT_EQ(c.nStored, Reread().GetMaxUsers()) << c.szReply;
    }
}

TEST_F(ConfiguratorTest, RemoteAdministrationNeedsBothNameAndPassword) {
    // A file with an admin name but no password, and remote administration on.
    HalvoxenSettings settings;
    ASSERT_TRUE(settings.CreateXMLFile(File()));
    settings.SetAdminUsername("kept");
    settings.SetAdminEnabled(true);
    // A new name is given but the password is left empty, so remote administration is turned off
    // and the old name stays stored.
    RunResult r = RunConfigurator(
        {File()}, Lines({"y", "", "", "", "", "y", "newname", "", "", "n", "n", "y"}));
    EXPECT_EQ(0, r.nExitCode);
    EXPECT_NE(std::string::npos,
              r.strOutput.find("Remote admin password: (\"\") "
                               "Remote administration requires both a username and password. "
                               "Remote \nadministration has therefore been disabled.\n"));
    EXPECT_NE(std::string::npos, r.strOutput.find("Root channel topic: \n"
                                                  "Remote administration disabled.\n"));
    HalvoxenSettings& s = Reread();
    EXPECT_FALSE(s.GetAdminEnabled());
    EXPECT_EQ("kept", s.GetAdminUsername());  // left as it was
}

TEST_F(ConfiguratorTest, AMissingStorageDirectoryTurnsFileSharingOff) {
    WriteStoredSettings();
    // One directory that does not exist and one empty path; both turn file sharing off without any
    // quota question being asked.
    const std::string kDirs[] = {m_dir.Path("missing"), ""};
    for (const std::string& strDir : kDirs) {
        // An empty reply keeps the stored directory, so clear it first.
        HalvoxenSettings settings;
        ASSERT_TRUE(settings.LoadFile(File()));
        settings.SetFilesRoot(strDir);
        // After the directory reply, the next question is about logging; no quota or disk usage
        // question follows a missing directory.
        RunResult r =
            RunConfigurator({File()}, Lines({"y", "", "", "", "", "n", "", "y", strDir, "n", "y"}));
        EXPECT_EQ(0, r.nExitCode);
        EXPECT_NE(std::string::npos,
                  r.strOutput.find("Directory not found for file storage. File sharing "
                                   "disabled.\nLog server activity: "));
        EXPECT_NE(std::string::npos, r.strOutput.find("\nFile sharing disabled.\n"));
        HalvoxenSettings& s = Reread();
        EXPECT_EQ("", s.GetFilesRoot());
        EXPECT_EQ(0, s.GetRootDiskQuota());
        EXPECT_EQ(0, s.GetChannelDiskQuota());
        EXPECT_EQ(9, s.GetMaxDiskUsage());
    }
}

TEST_F(ConfiguratorTest, TheEndOfTheInputDiscardsEverything) {
    WriteStoredSettings();
    const std::string strBefore = ReadText(File());
    // Input ends at the password question, so every later question, the save included, meets end
    // of input. That counts as no: the exit code is 0 and the file is unchanged byte for byte.
    RunResult r = RunConfigurator({File()}, Lines({"y", "New name"}));
    EXPECT_EQ(0, r.nExitCode);
    EXPECT_EQ("Save these settings? (Y/N) Changes discarded.\n",
              r.strOutput.substr(r.strOutput.rfind("Save these")));
    EXPECT_EQ(strBefore, ReadText(File()));
}

TEST_F(ConfiguratorTest, ASaveThatFailsIsReportedAndKeepsTheOldFile) {
    WriteStoredSettings();
    const std::string strBefore = ReadText(File());
    // A 64-byte limit on written files makes the save fail. The run reports it and exits with 1,
    // and the stored file keeps its old content.
    RunResult r =
        RunConfigurator({File()}, Lines({"y", "New name", "", "", "", "n", "", "n", "n", "y"}), 64);
    EXPECT_EQ(1, r.nExitCode);
    EXPECT_EQ("Save these settings? (Y/N) Failed to save \"" + File() + "\".\n",
              r.strOutput.substr(r.strOutput.rfind("Save these")));
    EXPECT_EQ(strBefore, ReadText(File()));
}

}  // namespace
}  // namespace halvoxen
