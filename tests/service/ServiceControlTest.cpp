// The command line and the ways the program runs: the systemd unit actions
// against a fake systemctl first on PATH (it records its arguments and
// answers from files), the systemd service mode against a notification
// socket of the test's own, the daemon mode and the console mode.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/service/ServerRunTest.h"
#include "tests/support/TestServer.h"

namespace halvoxen {
namespace test {
namespace {

using Strings = std::vector<std::string>;

// Answers "is-active" with the file "state" (default inactive); "start"
// and "stop" wait "<cmd>-delay" seconds, then copy "<cmd>-state" to
// "state"; every command exits with "<cmd>-exit" (default 0), printing
// "<cmd>-message" on standard error when that is not 0.
const char kFakeSystemctl[] = R"SH(#!/bin/sh
d="$HV_FAKE_DIR"
echo "$*" >> "$d/calls"
get() { cat "$d/$1" 2>/dev/null || echo "$2"; }
case "$1" in
  is-active) s=$(get state inactive); echo "$s"; [ "$s" = active ] && exit 0; exit 3 ;;
  start|stop) sleep "$(get "$1-delay" 0)"; [ -f "$d/$1-state" ] && cp "$d/$1-state" "$d/state" ;;
esac
code=$(get "$1-exit" 0)
[ "$code" != 0 ] && get "$1-message" failed >&2
exit "$code"
)SH";

// Adds the systemd pieces to the fixture: a fake systemctl placed first on PATH, a unit directory
// the program is pointed at, and a directory of fake answers that also logs every call.
class ServiceControlTest : public ServerRunTest {
protected:
    void SetUp() override {
        ServerRunTest::SetUp();
        // bin holds the fake systemctl, units receives the unit file through HALVOXEN_UNIT_DIR,
        // fake holds the answers and the call log, and server is the directory named with -w on
        // installs.
        for (const char* szDir : {"bin", "units", "fake", "server"}) {
            std::filesystem::create_directory(Path(szDir));
        }
        WriteText(Path("bin/systemctl"), kFakeSystemctl);
        ::chmod(Path("bin/systemctl").c_str(), 0755);
        // bin goes before the inherited PATH, so the fake wins over any real systemctl;
        // /usr/bin:/bin stands in when PATH is unset. NOTIFY_SOCKET is left empty and kept last,
        // so only a test that replaces it looks like a systemd start.
        const char* szPath = std::getenv("PATH");
        m_vecEnv = {"PATH=" + Path("bin") + ":" + (szPath ? szPath : "/usr/bin:/bin"),
                    "HALVOXEN_UNIT_DIR=" + Path("units"), "HV_FAKE_DIR=" + Path("fake"),
                    "NOTIFY_SOCKET="};
    }

    ProgramResult Run(const Strings& vecArgs) { return RunProgram(vecArgs, m_vecEnv); }
    void SetFake(const std::string& strName, const std::string& strValue) {
        // The script reads the value with cat inside $(...), which strips the trailing newline.
        WriteText(Path("fake/" + strName), strValue + "\n");
    }
    // Forgets every earlier answer and call, then sets these answers.
    void ResetFake(const std::vector<std::pair<std::string, std::string>>& vecAnswers) {
        // Removing the whole directory also clears the call log, so Calls() sees only the runs
        // that follow.
        std::filesystem::remove_all(Path("fake"));
        std::filesystem::create_directory(Path("fake"));
        for (const auto& [strName, strValue] : vecAnswers) {
            SetFake(strName, strValue);
        }
    }
    Strings Calls() {
        Strings vecCalls;
        // Each systemctl call appends its arguments as one line, so each entry is one call.
        std::istringstream in(ReadText(Path("fake/calls")));
        for (std::string strLine; std::getline(in, strLine);) {
            vecCalls.push_back(strLine);
        }
        return vecCalls;
    }
    std::string UnitPath() { return Path("units/halvoxen.service"); }
    // A minimal unit, enough for actions that need the unit file to exist.
    void InstallUnit() { WriteText(UnitPath(), "[Service]\n"); }

    Strings m_vecEnv;
};

// The program's canonical path and the directory are both quoted in ExecStart. A User line appears
// only when an account name was given.
std::string ExpectedUnit(const std::string& strDirectory, const std::string& strUser) {
    return "[Unit]\nDescription=Halvoxen Service\nAfter=network.target\n\n[Service]\n"
           "Type=notify\nExecStart=\"" +
           std::filesystem::canonical(ProgramPath()).string() + "\" -w \"" + strDirectory + "\"\n" +
           (strUser.empty() ? "" : "User=" + strUser + "\n") +
           "\n[Install]\nWantedBy=multi-user.target\n";
}

TEST_F(ServiceControlTest, InstallWritesANotifyUnitAndEnablesIt) {
    // The cases are a separate -l argument, a joined -lbob, and ".\bob" with -p, which must still
    // give User=bob and keep the password out of the unit.
    const std::pair<Strings, std::string> aCases[] = {
        {{}, ""},
        {{"-l", "bob"}, "bob"},
        {{"-lbob"}, "bob"},
        {{"-l", ".\\bob", "-p", "secret"}, "bob"},
    };
    for (const auto& [vecAccount, strUser] : aCases) {
        SCOPED_TRACE(strUser);
        // Each case starts with no unit and no calls. A leftover unit would make the next install
        // fail with "File exists".
        std::filesystem::remove(UnitPath());
        std::filesystem::remove(Path("fake/calls"));
        Strings vecArgs{"-w", Path("server")};
        vecArgs.insert(vecArgs.end(), vecAccount.begin(), vecAccount.end());
        vecArgs.push_back("-i");
        const ProgramResult result = Run(vecArgs);
        EXPECT_EQ(0, result.nExitCode);
        EXPECT_EQ("Halvoxen Service installed.\n", result.strStdout);
        EXPECT_EQ(ExpectedUnit(Path("server"), strUser), ReadText(UnitPath()));
        EXPECT_EQ((Strings{"daemon-reload", "enable halvoxen.service"}), Calls());
    }
}

TEST_F(ServiceControlTest, InstallFailuresLeaveNoUnit) {
    struct Case {
        const char* szName;
        Strings vecArgs;
        std::function<void()> prepare;
        std::string strStdout;
        bool bUnitRemains;
    };
    const Case aCases[] = {
        {"unit exists",
         {"-i"},
         [&] { InstallUnit(); },
         "CreateService failed - " + UnitPath() + ": File exists\n",
         true},
        {"account with a line end",
         {"-l", "bob\nExecStartPre=/bin/sh", "-i"},
         [] {},
         "CreateService failed - the account name \"bob\nExecStartPre=/bin/sh\" is not valid\n",
         false},
        {"enable refused",
         {"-i"},
         [&] {
             // A nonzero enable-exit makes the fake print enable-message on standard error, and
             // the program's output is expected to carry that text.
             SetFake("enable-exit", "1");
             SetFake("enable-message", "Failed to enable unit: Access denied");
         },
         "CreateService failed - Failed to enable unit: Access denied\n",
         false},
    };
    for (const Case& test : aCases) {
        SCOPED_TRACE(test.szName);
        std::filesystem::remove(UnitPath());
        test.prepare();
        const ProgramResult result = Run(test.vecArgs);
        EXPECT_EQ(1, result.nExitCode);
        EXPECT_EQ(test.strStdout, result.strStdout);
        // When the unit existed beforehand it stays; in the other two cases nothing is left
        // behind.
        EXPECT_EQ(test.bUnitRemains, std::filesystem::exists(UnitPath()));
    }

    // Only the units directory, which has no systemctl, is on PATH, so launching systemctl itself
    // fails.
    m_vecEnv[0] = "PATH=" + Path("units");  // no systemctl anywhere
    const ProgramResult result = Run({"-i"});
    EXPECT_EQ(1, result.nExitCode);
    EXPECT_EQ("OpenSCManager failed - systemctl: No such file or directory\n", result.strStdout);
}

TEST_F(ServiceControlTest, StartPrintsADotPerSecondAndItsOutcome) {
    struct Case {
        const char* szName;
        std::vector<std::pair<std::string, std::string>> vecFake;
        std::string strPattern;
        int nExitCode;
    };
    // The pattern is one literal dot followed by one to three more, giving 2 to 4 dots in all;
    // this lets a 2.3-second delay land on either side of a second.
    const Case aCases[] = {
        {"started after two seconds",
         {{"start-delay", "2.3"}, {"start-state", "active"}},
         "Starting up Halvoxen Service\\.\\.{1,3}\nHalvoxen Service started\\.\n",
         0},
        {"start request refused",
         {{"start-exit", "5"}, {"start-message", "Unit halvoxen.service not found."}},
         "Starting up Halvoxen Service\\.\nHalvoxen Service failed to start: Unit "
         "halvoxen\\.service not found\\.\n",
         1},
        {"service failed",
         {{"start-exit", "1"}, {"start-state", "failed"}},
         "Starting up Halvoxen Service\\.\nHalvoxen Service failed to start\\.\n",
         1},
    };
    InstallUnit();
    for (const Case& test : aCases) {
        SCOPED_TRACE(test.szName);
        // Resetting per case stops one case's state or exit code from leaking into the next.
        ResetFake(test.vecFake);
        const ProgramResult result = Run({"-s"});
        EXPECT_EQ(test.nExitCode, result.nExitCode);
        EXPECT_TRUE(std::regex_match(result.strStdout, std::regex(test.strPattern)))
            << result.strStdout;
    }
}

TEST_F(ServiceControlTest, OnlyTheLastActionCounts) {
    InstallUnit();
    SetFake("start-state", "active");
    // Both -i and -s are given, but the calls hold only start and is-active, with no daemon-reload
    // or enable.
    const ProgramResult result = Run({"-i", "-s"});
    EXPECT_EQ(0, result.nExitCode);
    EXPECT_EQ((Strings{"start halvoxen.service", "is-active halvoxen.service"}), Calls());
}

TEST_F(ServiceControlTest, RemoveStopsARunningServiceFirst) {
    InstallUnit();
    SetFake("state", "active");
    SetFake("stop-delay", "1.2");
    SetFake("stop-state", "inactive");
    ProgramResult result = Run({"-u"});
    EXPECT_EQ(0, result.nExitCode);
    // A 1.2-second stop gives one or two dots after the first. The calls show the stop and its
    // check coming before disable and daemon-reload.
    EXPECT_TRUE(std::regex_match(
        result.strStdout,
        std::regex("Stopping Halvoxen Service\\.\\.{1,2}\nHalvoxen Service stopped\\.\n"
                   "Halvoxen Service removed\\.\n")))
        << result.strStdout;
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
    EXPECT_EQ((Strings{"is-active halvoxen.service", "stop halvoxen.service",
                       "is-active halvoxen.service", "disable halvoxen.service", "daemon-reload"}),
              Calls());

    // The unit is gone now, so a second removal fails when opening it.
    result = Run({"-u"});
    EXPECT_EQ(1, result.nExitCode);
    EXPECT_EQ("OpenService failed - " + UnitPath() + ": No such file or directory\n",
              result.strStdout);
}

TEST_F(ServiceControlTest, EndStopsOnlyARunningService) {
    InstallUnit();
    struct Case {
        const char* szName;
        std::vector<std::pair<std::string, std::string>> vecFake;
        std::string strStdout;
        int nExitCode;
    };
    // In "not running", stop is never requested. In "does not stop", stop-exit 1 with no
    // stop-state leaves the state active.
    const Case aCases[] = {
        {"running",
         {{"state", "active"}, {"stop-state", "inactive"}},
         "Stopping Halvoxen Service.\nHalvoxen Service stopped.\n",
         0},
        {"not running", {{"state", "inactive"}}, "Halvoxen Service is not running.\n", 1},
        {"does not stop",
         {{"state", "active"}, {"stop-exit", "1"}},
         "Stopping Halvoxen Service.\nHalvoxen Service failed to stop.\n",
         1},
    };
    for (const Case& test : aCases) {
        SCOPED_TRACE(test.szName);
        ResetFake(test.vecFake);
        const ProgramResult result = Run({"-e"});
        EXPECT_EQ(test.nExitCode, result.nExitCode);
        EXPECT_EQ(test.strStdout, result.strStdout);
    }
}

TEST_F(ServiceControlTest, HelpAndAStartOutsideTheServiceManager) {
    for (const char* szHelp : {"-h", "/?"}) {
        // A help option wins over a later -i: usage is printed with exit code 0.
        const ProgramResult result = Run({szHelp, "-i"});
        EXPECT_EQ(0, result.nExitCode) << szHelp;
        EXPECT_EQ(0u, result.strStdout.find("Usage: Halvoxen3Svc")) << szHelp;
    }
    // With no mode option and an empty NOTIFY_SOCKET, the program refuses to run. It writes no
    // settings file and calls no systemctl.
    const ProgramResult result = Run({"-w", Path("server")});
    EXPECT_EQ(1, result.nExitCode);
    EXPECT_NE(std::string::npos,
              result.strStderr.find("Halvoxen Service was not started by the service manager"));
    EXPECT_FALSE(std::filesystem::exists(Path("server/HalvoxenService.xml")));
    EXPECT_FALSE(std::filesystem::exists(Path("fake/calls")));
}

TEST_F(ServiceControlTest, ConsoleModeIgnoresTheOptionsAfterIt) {
    WriteSettings();
    m_pProcess = std::make_unique<ServerProcess>();
    // -d comes first, so the -i and -u after it are ignored; the checks below show that no unit is
    // written and systemctl is never called.
    ASSERT_TRUE(m_pProcess->Start({"-w", m_dir.Path(), "-d", "-i", "-u"}, m_vecEnv));
    ASSERT_TRUE(WaitForLogMessage(LogPath(), kStarted));
    EXPECT_EQ(0, StopServer());
    EXPECT_FALSE(std::filesystem::exists(Path("fake/calls")));
    EXPECT_FALSE(std::filesystem::exists(UnitPath()));
}

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    // Bound at a path in the scratch directory. The test hands that path to the program through
    // NOTIFY_SOCKET.
    explicit NotifySocket(const std::string& strPath) : m_strPath(strPath) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", strPath.c_str());
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
        // A 10-second receive time-out keeps Next from blocking forever when no notification
        // comes.
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~NotifySocket() { ::close(m_fd); }
    // The next notification, "<none>" after the time-out.
    std::string Next() {
        char aBuffer[4096];
        const ssize_t n = ::recv(m_fd, aBuffer, sizeof(aBuffer), 0);
        return n > 0 ? std::string(aBuffer, static_cast<size_t>(n)) : "<none>";
    }

private:
    std::string m_strPath;
    int m_fd;
};

TEST_F(ServiceControlTest, UnderSystemdTheStatesAreNotified) {
    WriteSettings();
    NotifySocket notify(Path("notify"));
    // back() is the NOTIFY_SOCKET entry, which SetUp put last.
    m_vecEnv.back() = "NOTIFY_SOCKET=" + Path("notify");
    m_pProcess = std::make_unique<ServerProcess>();
    // Without -d or -f, and with NOTIFY_SOCKET set, the program runs in systemd service mode.
    ASSERT_TRUE(m_pProcess->Start({"-w", m_dir.Path()}, m_vecEnv));
    // Start-pending comes from the framework and again from the body.
    EXPECT_EQ("STATUS=Starting Halvoxen Service.", notify.Next());
    EXPECT_EQ("STATUS=Starting Halvoxen Service.", notify.Next());
    EXPECT_EQ("READY=1\nSTATUS=Halvoxen Service is running.", notify.Next());
    EXPECT_EQ(1, CountLogMessages(LogPath(), kStarted));
    // A login between READY and the stop shows the server serves clients in this mode.
    LoginUser("Ann");
    EXPECT_EQ(0, StopServer());
    EXPECT_EQ("STOPPING=1\nSTATUS=Stopping Halvoxen Service.", notify.Next());
    EXPECT_EQ("STATUS=Halvoxen Service stopped.", notify.Next());
    EXPECT_EQ("", Process().Stdout());

    // A start-up that fails never reports ready.
    WriteSettings({{"bind-ip", "localhost"}});
    // A bind-ip of localhost makes start-up fail here, so the run ends with exit code 1.
    m_pProcess = std::make_unique<ServerProcess>();
    ASSERT_TRUE(m_pProcess->Start({"-w", m_dir.Path()}, m_vecEnv));
    EXPECT_EQ(1, m_pProcess->Wait());
    Strings vecStates;
    // Notifications are collected until the failure status arrives. ASSERT_NE stops the test on a
    // time-out instead of looping forever.
    for (std::string strState = notify.Next();
         strState != "STATUS=Halvoxen Service failed to start."; strState = notify.Next()) {
        ASSERT_NE("<none>", strState);
        vecStates.push_back(strState);
    }
    EXPECT_EQ((Strings{"STATUS=Starting Halvoxen Service.", "STATUS=Starting Halvoxen Service.",
                       "STOPPING=1\nSTATUS=Stopping Halvoxen Service."}),
              vecStates);
}

// The daemon's process: the one whose command line names the server
// directory; 0 when none.
pid_t FindDaemon(const std::string& strDirectory) {
    // Only the all-digit entries of /proc are processes; the others are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string strName = entry.path().filename();
        if (strName.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string strCmdline = ReadText(entry.path() / "cmdline");
        // cmdline separates its arguments with NUL bytes. Turning them into blanks lets " -w DIR
        // -f" be found as one string.
        std::replace(strCmdline.begin(), strCmdline.end(), '\0', ' ');
        if (strCmdline.find(" -w " + strDirectory + " -f") != std::string::npos) {
            return static_cast<pid_t>(std::stoi(strName));
        }
    }
    return 0;
}

TEST_F(ServiceControlTest, DaemonStarterEndsWithTheStartUpResult) {
    WriteSettings();
    // With -f, the starter ends with the start-up result once the daemon is running, and it prints
    // nothing.
    ProgramResult result = Run({"-w", m_dir.Path(), "-f"});
    EXPECT_EQ(0, result.nExitCode);
    EXPECT_EQ("", result.strStdout);
    ASSERT_EQ(1, CountLogMessages(LogPath(), kStarted));
    // The daemon outlives the starter, so it is found through /proc and stopped with SIGTERM.
    const pid_t pidDaemon = FindDaemon(m_dir.Path());
    ASSERT_NE(0, pidDaemon);
    EXPECT_TRUE(Connect()->Hello());
    ASSERT_EQ(0, ::kill(pidDaemon, SIGTERM));
    EXPECT_TRUE(WaitForLogMessage(LogPath(), kStopped));

    // When start-up fails, the starter exits with 1 and no new start line is logged, so the count
    // stays at 1.
    WriteSettings({{"bind-ip", "localhost"}});
    result = Run({"-w", m_dir.Path(), "-f"});
    EXPECT_EQ(1, result.nExitCode);
    EXPECT_EQ(1, CountLogMessages(LogPath(), kStarted));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
