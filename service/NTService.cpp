/*
 * Parses the command line and then either acts on the systemd unit through Systemctl (writing or
 * removing its unit file and running systemctl) or runs the derived class's Run body in one of
 * three modes. Every mode goes through RunControlled, which blocks SIGINT and SIGTERM, starts a
 * control thread that turns each such signal into a Stop call, and wakes that thread through a
 * quit pipe once Run returns. Start-up progress goes out through SetServiceState. It reaches
 * systemd by sd_notify when m_bSystemd is set, and after -f it reaches the waiting starter process
 * through m_fdDaemonReady, which carries one byte and is closed after the first report.
 */
#include "service/NTService.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "service/Systemctl.h"

namespace halvoxen {

const char* const CNTService::kUnitName = "halvoxen.service";

namespace {

// The same set is blocked and read through the signalfd, so every signal that is kept from ending
// the process is one the control thread sees.
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// readlink adds no terminating NUL, so the string is built from the returned length. An empty
// result makes InstallService give up and makes GetServerDirectory fall back to ".".
std::string ExecutablePath() {
    char szPath[4096];
    const ssize_t nLength = ::readlink("/proc/self/exe", szPath, sizeof(szPath) - 1);
    if (nLength <= 0) {
        return std::string();
    }
    return std::string(szPath, static_cast<size_t>(nLength));
}

// Resolves a relative -w directory against the current directory at the time of the call. Example:
// "data" run from /opt/hv gives "/opt/hv/data". An empty path or a getcwd failure returns the path
// unchanged.
std::string AbsolutePath(const std::string& strPath) {
    if (strPath.empty() || strPath[0] == '/') {
        return strPath;
    }
    char szCwd[4096];
    if (!::getcwd(szCwd, sizeof(szCwd))) {
        return strPath;
    }
    return std::string(szCwd) + "/" + strPath;
}

bool FileExists(const std::string& strPath) {
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0;
}

// A running unit accepts a stop request.
bool IsRunningState(const std::string& strState) {
    return strState == "active" || strState == "activating" || strState == "reloading" ||
           strState == "deactivating";
}

// The only ActiveState values that StopUnit counts as a successful stop.
bool IsStoppedState(const std::string& strState) {
    return strState == "inactive" || strState == "failed";
}

// One word of a unit file: quoted, with systemd's escapes, specifiers and
// variable references made literal. False for a control character, which
// no unit line can hold.
bool QuoteUnitWord(const std::string& strWord, std::string& strQuoted) {
    // Doubling % and $ is systemd's way of writing them literally, and a backslash or double quote
    // gains a leading backslash. Example: the word a%b becomes "a%%b" with the outer quotes added.
    strQuoted = "\"";
    for (const char c : strWord) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return false;
        }
        if (c == '\\' || c == '"') {
            strQuoted += '\\';
        } else if (c == '%' || c == '$') {
            strQuoted += c;
        }
        strQuoted += c;
    }
    strQuoted += "\"";
    return true;
}

// The account of -l: a "DOMAIN\user" form names the user after the
// backslash. Only the characters of a Linux account name are accepted.
bool UnitAccount(const std::string& strAccount, std::string& strUser) {
    // rfind splits at the last backslash, so DOMAIN\halvoxen gives halvoxen. A name ending in a
    // backslash leaves an empty user and is refused, as is one starting with '-'.
    const size_t nSlash = strAccount.rfind('\\');
    strUser = nSlash == std::string::npos ? strAccount : strAccount.substr(nSlash + 1);
    if (strUser.empty() || strUser[0] == '-') {
        return false;
    }
    for (const char c : strUser) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// One dot per second while systemctl starts or stops the unit.
void PrintDot() {
    std::printf(".");
    std::fflush(stdout);
}

// The two %s take the display name and kUnitName.
void PrintHelp(const std::string& strName) {
    std::printf(
        "Usage: Halvoxen3Svc [-w DIR] [option]\n"
        "\t-i\tInstall %s as the systemd unit %s, started at boot.\n"
        "\t-l USER\tAccount the installed service runs as, e.g. -l halvoxen (only useful\n"
        "\t\twith -i). The account needs read and write access to the server directory;\n"
        "\t\tthe form DOMAIN\\USER is accepted and the domain ignored.\n"
        "\t-p PASSWORD\tAccepted and ignored: systemd needs no password (only useful\n"
        "\t\twith -i and -l).\n"
        "\t-u\tRemove the installed service, stopping it first.\n"
        "\t-d\tRun in this console; Ctrl+C stops the server.\n"
        "\t-f\tRun in the background as a daemon; SIGTERM stops the server.\n"
        "\t-e\tStop the running service.\n"
        "\t-s\tStart the installed service.\n"
        "\t-w DIR\tUse DIR as the server directory instead of the program's directory\n"
        "\t\t(give it before -d or -f).\n"
        "\t-h\tShow this help.\n"
        "A service is normally started by the service manager (systemd), not from the\n"
        "command line.\n",
        strName.c_str(), CNTService::kUnitName);
}

}  // namespace

CNTService::CNTService(const std::string& strServiceName, const std::string& strDisplayName)
    : m_strServiceName(strServiceName),
      m_strDisplayName(strDisplayName.empty() ? strServiceName : strDisplayName) {}

// Reports failure to a daemon's starter that has heard nothing yet. After any earlier report the
// descriptor is -1 and this does nothing.
CNTService::~CNTService() {
    ReportDaemonReady(false);
}

std::string CNTService::GetServerDirectory() const {
    if (!m_strDirectory.empty()) {
        return AbsolutePath(m_strDirectory);
    }
    const std::string strExecutable = ExecutablePath();
    const size_t nSlash = strExecutable.rfind('/');
    return nSlash == std::string::npos ? std::string(".") : strExecutable.substr(0, nSlash);
}

// An empty HALVOXEN_UNIT_DIR counts as unset.
std::string CNTService::GetUnitPath() {
    const char* szDir = std::getenv("HALVOXEN_UNIT_DIR");
    return std::string(szDir && *szDir ? szDir : "/etc/systemd/system") + "/" + kUnitName;
}

// --- Command line -------------------------------------------------------------

int CNTService::ProcessCommandLine(int argc, char** argv) {
    // Options are handled left to right in one pass. -h, -d and -f act and return at once, so -w
    // and -l count only when given before them. -i, -u, -e and -s only record the action, and the
    // last one given wins. Non-options and unknown letters are skipped, and with no action the
    // dispatcher runs.
    enum Action { kNone, kInstall, kRemove, kEnd, kStart } eAction = kNone;
    for (int i = 1; i < argc; ++i) {
        const std::string strArg = argv[i];
        // "/x" selects an option only in its two-character form, so that a
        // stray path is never read as one.
        const bool bOption =
            strArg.size() >= 2 && (strArg[0] == '-' || (strArg[0] == '/' && strArg.size() == 2));
        if (!bOption) {
            continue;
        }
        // -l, -p and -w take the rest of the argument, else the next one.
        auto valueOf = [&]() -> std::string {
            // "-wDIR" gives DIR, while "-w DIR" consumes the next argument by advancing i so the
            // loop skips it. A trailing "-w" yields an empty string, which for -w means the
            // executable's directory again.
            if (strArg.size() > 2) {
                return strArg.substr(2);
            }
            return i + 1 < argc ? std::string(argv[++i]) : std::string();
        };
        switch (strArg[1]) {
            case 'h':
            case '?':
                PrintHelp(m_strDisplayName);
                return 0;
            case 'd':
            case 'f':
                m_bConsoleMode = true;
                return DebugService(strArg[1] == 'f') ? 0 : 1;
            case 'i':
                eAction = kInstall;
                break;
            case 'u':
                eAction = kRemove;
                break;
            case 'e':
                eAction = kEnd;
                break;
            case 's':
                eAction = kStart;
                break;
            case 'l':
                m_strAccount = valueOf();
                break;
            case 'p':
                valueOf();  // accepted and dropped: systemd needs no password
                break;
            case 'w':
                m_strDirectory = valueOf();
                break;
            default:
                break;
        }
    }
    bool bResult = false;
    switch (eAction) {
        case kInstall:
            bResult = InstallService();
            break;
        case kRemove:
            bResult = RemoveService();
            break;
        case kEnd:
            bResult = EndRunningService();
            break;
        case kStart:
            bResult = StartInstalledService();
            break;
        case kNone:
            bResult = RunDispatcher();
            break;
    }
    return bResult ? 0 : 1;
}

// --- Running the body -----------------------------------------------------------

bool CNTService::RunDispatcher() {
    // systemd sets NOTIFY_SOCKET for a Type=notify unit such as the one WriteUnitFile writes.
    // Without it a start from a shell is refused with exit code 1.
    if (!std::getenv("NOTIFY_SOCKET")) {
        const std::string strText = m_strDisplayName +
                                    " was not started by the service manager (NOTIFY_SOCKET is "
                                    "not set); use -d to run it in this console.";
        LogEvent(strText, LOG_ERR);
        std::fprintf(stderr, "%s\n", strText.c_str());
        return false;
    }
    return ServiceMain();
}

bool CNTService::ServiceMain() {
    // Set before the first report so that SetServiceState sends it through sd_notify. If systemd
    // refuses the start-pending report, Run is never entered. An exit code of -1 in the stopped
    // report selects the "failed to start." status text.
    m_bSystemd = true;
    if (!SetServiceState(kStartPending, 3000, 0)) {
        return false;
    }
    const bool bResult = RunControlled();
    SetServiceState(kStopped, 3000, bResult ? 0 : -1);
    return bResult;
}

bool CNTService::DebugService(bool bHidden) {
    m_bHidden = bHidden;
    if (bHidden) {
        // Only the daemon returns from Daemonize; the starter exits inside it with the daemon's
        // result.
        if (!Daemonize()) {
            return false;
        }
    } else {
        std::printf("Debugging %s.\n", m_strDisplayName.c_str());
        std::fflush(stdout);
    }
    const bool bResult = RunControlled();
    // If Run never reported kRunning or kStopped, this tells a -f starter that the start failed.
    // Otherwise, and always under -d, the descriptor is -1 and nothing happens.
    ReportDaemonReady(false);
    return bResult;
}

bool CNTService::RunControlled() {
    // A peer that resets its connection must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    // Blocked in this thread and so in every thread made from here on: the
    // stop signals stay pending until the control thread reads them. They
    // stay blocked to the end, so that a late one cannot end the process.
    const sigset_t setStop = StopSignals();
    pthread_sigmask(SIG_BLOCK, &setStop, nullptr);
    // The pending stop signals are read from this descriptor as signalfd_siginfo records.
    // Close-on-exec keeps it out of any program the process executes.
    const int fdSignals = ::signalfd(-1, &setStop, SFD_CLOEXEC);
    // The quit pipe. A byte on aQuit[1] after Run returns makes the control thread's poll return
    // on aQuit[0].
    int aQuit[2] = {-1, -1};
    // If signalfd failed, the || skips pipe2, so only fdSignals can need closing here. The signals
    // stay blocked either way.
    if (fdSignals < 0 || ::pipe2(aQuit, O_CLOEXEC) != 0) {
        const std::string strText =
            m_strDisplayName + " cannot watch for stop signals: " + std::strerror(errno);
        LogEvent(strText, LOG_ERR);
        std::fprintf(stderr, "%s\n", strText.c_str());
        if (fdSignals >= 0) {
            ::close(fdSignals);
        }
        return false;
    }
    // Started only after the mask is set, so the thread inherits the block and no stop signal is
    // delivered to any thread as an ordinary signal.
    std::thread control(&CNTService::ControlThread, this, fdSignals, aQuit[0]);

    const bool bResult = Run();

    // The byte's value does not matter, since any readable data ends the control loop. The join
    // waits for the thread before the descriptors it polls are closed.
    const char cQuit = 0;
    [[maybe_unused]] ssize_t n = ::write(aQuit[1], &cQuit, 1);
    control.join();
    ::close(fdSignals);
    ::close(aQuit[0]);
    ::close(aQuit[1]);
    return bResult;
}

void CNTService::ControlThread(int fdSignals, int fdQuit) {
    // Waits with no timeout for a signal or the quit byte. A poll interrupted by EINTR is retried,
    // and any other poll error ends the thread, after which no further Stop calls come.
    pollfd aFds[2] = {{fdSignals, POLLIN, 0}, {fdQuit, POLLIN, 0}};
    for (;;) {
        if (::poll(aFds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The quit pipe is checked first, so a signal arriving together with the quit byte no
        // longer calls Stop.
        if (aFds[1].revents != 0) {
            break;
        }
        signalfd_siginfo info;
        // A short or failed read is skipped and polling resumes.
        if (::read(fdSignals, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
            continue;
        }
        if (IsInteractive()) {
            std::printf("Stopping %s.\n", m_strDisplayName.c_str());
            std::fflush(stdout);
        }
        // Each signal read calls Stop, so a second Ctrl+C or SIGTERM calls it again.
        Stop();
    }
}

bool CNTService::Daemonize() {
    // Flushed before fork so that buffered output is not written twice, once by each process.
    std::fflush(stdout);
    std::fflush(stderr);
    int aReady[2];
    // The ready pipe links the daemon to its starter: the daemon keeps the write end until
    // ReportDaemonReady writes one byte.
    if (::pipe2(aReady, O_CLOEXEC) != 0) {
        std::perror("pipe");
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        return false;
    }
    if (pid > 0) {
        // The starter: its exit code is the daemon's start-up result.
        ::close(aReady[1]);
        // The starter waits for the daemon's byte, retrying on EINTR. A '1' exits 0. A '0', or end
        // of file when the daemon closes the pipe or dies without reporting, exits 1. waitpid
        // reaps only the intermediate child, which exits right after the second fork.
        unsigned char byte = 0;
        ssize_t nRead;
        do {
            nRead = ::read(aReady[0], &byte, 1);
        } while (nRead < 0 && errno == EINTR);
        ::waitpid(pid, nullptr, 0);
        ::_exit(nRead == 1 && byte == '1' ? 0 : 1);
    }
    ::close(aReady[0]);
    ::setsid();
    // setsid made the intermediate child a session leader, and this second fork leaves the daemon
    // as a non-leader that cannot take a controlling terminal. The intermediate child exits 0. If
    // this fork fails, exiting 1 closes the write end, which the starter reads as end of file.
    const pid_t pidDaemon = ::fork();
    if (pidDaemon < 0) {
        ::_exit(1);
    }
    if (pidDaemon > 0) {
        ::_exit(0);
    }
    // The standard streams are pointed at /dev/null. fdNull is closed only when it is not itself
    // one of descriptors 0 to 2, which it is when those were already closed.
    const int fdNull = ::open("/dev/null", O_RDWR);
    if (fdNull >= 0) {
        ::dup2(fdNull, STDIN_FILENO);
        ::dup2(fdNull, STDOUT_FILENO);
        ::dup2(fdNull, STDERR_FILENO);
        if (fdNull > STDERR_FILENO) {
            ::close(fdNull);
        }
    }
    // Kept for ReportDaemonReady; the read end was closed above, so the daemon holds only the
    // write end.
    m_fdDaemonReady = aReady[1];
    return true;
}

void CNTService::ReportDaemonReady(bool bStarted) {
    if (m_fdDaemonReady < 0) {
        return;
    }
    // One byte, then close. Later calls see -1 and return at once, so the starter hears exactly
    // one report.
    const unsigned char byte = bStarted ? '1' : '0';
    [[maybe_unused]] ssize_t n = ::write(m_fdDaemonReady, &byte, 1);
    ::close(m_fdDaemonReady);
    m_fdDaemonReady = -1;
}

bool CNTService::SetServiceState(ServiceState eState, int nWaitHintMs, int nExitCode) {
    // Checked before m_bSystemd so that -f, which is not under systemd, still reports. kRunning
    // sends '1', kStopped sends '0', and the pending states send nothing.
    if (m_fdDaemonReady >= 0 && (eState == kRunning || eState == kStopped)) {
        ReportDaemonReady(eState == kRunning);
    }
    // In the console and daemon modes there is nothing more to tell, so the call succeeds.
    if (!m_bSystemd) {
        return true;
    }
    std::string strState;
    switch (eState) {
        case kStartPending:
            strState = "STATUS=Starting " + m_strDisplayName + ".";
            break;
        case kRunning:
            strState = "READY=1\nSTATUS=" + m_strDisplayName + " is running.";
            break;
        case kStopPending:
            strState = "STOPPING=1\nSTATUS=Stopping " + m_strDisplayName + ".";
            break;
        case kStopped:
            strState =
                "STATUS=" + m_strDisplayName + (nExitCode == 0 ? " stopped." : " failed to start.");
            break;
    }
    // sd_notify returns a positive value only when the message was sent. Zero (no NOTIFY_SOCKET)
    // and negative errors both count as failure here and are logged.
    if (sd_notify(0, strState.c_str()) > 0) {
        return true;
    }
    LogEvent("SetServiceStatus() failed", LOG_ERR);
    return false;
}

void CNTService::LogEvent(const std::string& strText, int nPriority) {
    ::openlog(m_strServiceName.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(nPriority, "%s", strText.c_str());
}

// --- The unit actions ---------------------------------------------------------------

bool CNTService::OpenServiceManager(Systemctl& ctl) {
    std::string strError;
    // Find must locate systemctl before any unit action changes anything.
    if (!ctl.Find(strError)) {
        std::printf("OpenSCManager failed - %s\n", strError.c_str());
        return false;
    }
    return true;
}

bool CNTService::OpenService() {
    const std::string strUnitPath = GetUnitPath();
    // The unit counts as installed when its file exists at GetUnitPath; the errno left by stat
    // fills the message.
    if (!FileExists(strUnitPath)) {
        std::printf("OpenService failed - %s: %s\n", strUnitPath.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool CNTService::WriteUnitFile(const std::string& strExecutable, std::string& strError) {
    std::string strExecWord;
    std::string strDirWord;
    // Both paths become quoted ExecStart words. The server directory resolved now is passed as -w,
    // so the installed service uses the same directory.
    if (!QuoteUnitWord(strExecutable, strExecWord) ||
        !QuoteUnitWord(GetServerDirectory(), strDirWord)) {
        strError = "a path holds a control character";
        return false;
    }
    std::string strUser;
    // Without -l no User= line is written and systemd's default account applies.
    if (!m_strAccount.empty() && !UnitAccount(m_strAccount, strUser)) {
        strError = "the account name \"" + m_strAccount + "\" is not valid";
        return false;
    }
    // Type=notify makes systemd wait for the READY=1 that SetServiceState sends on kRunning.
    std::string strText =
        "[Unit]\nDescription=" + m_strDisplayName +
        "\nAfter=network.target\n\n[Service]\nType=notify\nExecStart=" + strExecWord + " -w " +
        strDirWord + "\n";
    if (!strUser.empty()) {
        strText += "User=" + strUser + "\n";
    }
    strText += "\n[Install]\nWantedBy=multi-user.target\n";

    const std::string strUnitPath = GetUnitPath();
    // O_EXCL makes the open fail when a unit file already exists, so an install never overwrites
    // one.
    const int fd = ::open(strUnitPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        strError = strUnitPath + ": " + std::strerror(errno);
        return false;
    }
    const bool bWritten =
        ::write(fd, strText.data(), strText.size()) == static_cast<ssize_t>(strText.size()) &&
        ::fsync(fd) == 0;
    // errno is saved before close, which may change it. A short write or a failed fsync removes
    // the partly written file.
    const int nErrno = errno;
    ::close(fd);
    if (!bWritten) {
        ::unlink(strUnitPath.c_str());
        strError = strUnitPath + ": " + std::strerror(nErrno);
        return false;
    }
    return true;
}

bool CNTService::InstallService() {
    const std::string strExecutable = ExecutablePath();
    if (strExecutable.empty()) {
        std::printf("Unable to install %s - %s\n", m_strDisplayName.c_str(), std::strerror(errno));
        return false;
    }
    Systemctl ctl;
    if (!OpenServiceManager(ctl)) {
        return false;
    }
    std::string strError;
    if (!WriteUnitFile(strExecutable, strError)) {
        std::printf("CreateService failed - %s\n", strError.c_str());
        return false;
    }
    std::string strOutput;
    // daemon-reload makes systemd read the new file before enable. If either step fails, the file
    // is removed and a second reload undoes the first. That reload writes into strError, so
    // strOutput still holds the failed command's output for ErrorText.
    int nStatus = ctl.Run({"daemon-reload"}, strOutput);
    if (nStatus == 0) {
        nStatus = ctl.Run({"enable", kUnitName}, strOutput);
    }
    if (nStatus != 0) {
        ::unlink(GetUnitPath().c_str());
        ctl.Run({"daemon-reload"}, strError);
        std::printf("CreateService failed - %s\n",
                    Systemctl::ErrorText(strOutput, nStatus).c_str());
        return false;
    }
    std::printf("%s installed.\n", m_strDisplayName.c_str());
    LogEvent("Service installed", LOG_INFO);
    return true;
}

bool CNTService::StopUnit(Systemctl& ctl) {
    std::printf("Stopping %s.", m_strDisplayName.c_str());
    std::fflush(stdout);
    std::string strOutput;
    // PrintDot is the callback that prints the dots during the wait. Success is judged by the
    // ActiveState afterwards, not by systemctl's exit status.
    ctl.Run({"stop", kUnitName}, strOutput, PrintDot);
    const bool bStopped = IsStoppedState(ctl.ActiveState(kUnitName));
    std::printf(bStopped ? "\n%s stopped.\n" : "\n%s failed to stop.\n", m_strDisplayName.c_str());
    return bStopped;
}

bool CNTService::RemoveService() {
    Systemctl ctl;
    if (!OpenServiceManager(ctl) || !OpenService()) {
        return false;
    }
    // A running unit is stopped first, but a failed stop does not prevent removal.
    if (IsRunningState(ctl.ActiveState(kUnitName))) {
        StopUnit(ctl);
    }
    std::string strOutput;
    const int nStatus = ctl.Run({"disable", kUnitName}, strOutput);
    if (nStatus != 0) {
        std::printf("DeleteService failed - %s\n",
                    Systemctl::ErrorText(strOutput, nStatus).c_str());
        return false;
    }
    const std::string strUnitPath = GetUnitPath();
    if (::unlink(strUnitPath.c_str()) != 0) {
        std::printf("DeleteService failed - %s: %s\n", strUnitPath.c_str(), std::strerror(errno));
        return false;
    }
    // The reload makes systemd forget the removed unit; its status is not checked.
    ctl.Run({"daemon-reload"}, strOutput);
    std::printf("%s removed.\n", m_strDisplayName.c_str());
    return true;
}

bool CNTService::EndRunningService() {
    Systemctl ctl;
    if (!OpenServiceManager(ctl) || !OpenService()) {
        return false;
    }
    // A unit that is not running counts as a failed action, giving exit code 1.
    if (!IsRunningState(ctl.ActiveState(kUnitName))) {
        std::printf("%s is not running.\n", m_strDisplayName.c_str());
        return false;
    }
    return StopUnit(ctl);
}

bool CNTService::StartInstalledService() {
    Systemctl ctl;
    if (!OpenServiceManager(ctl) || !OpenService()) {
        return false;
    }
    std::printf("Starting up %s.", m_strDisplayName.c_str());
    std::fflush(stdout);
    std::string strOutput;
    const int nStatus = ctl.Run({"start", kUnitName}, strOutput, PrintDot);
    const std::string strState = ctl.ActiveState(kUnitName);
    // Only "active" counts as started; a unit still "activating" when start returns is reported as
    // a failure.
    if (strState == "active") {
        std::printf("\n%s started.\n", m_strDisplayName.c_str());
        return true;
    }
    // systemctl's own error text is shown only when systemctl failed without the unit reaching
    // "failed"; otherwise the plain message is printed.
    if (nStatus != 0 && strState != "failed") {
        std::printf("\n%s failed to start: %s\n", m_strDisplayName.c_str(),
                    Systemctl::ErrorText(strOutput, nStatus).c_str());
    } else {
        std::printf("\n%s failed to start.\n", m_strDisplayName.c_str());
    }
    return false;
}

}  // namespace halvoxen
