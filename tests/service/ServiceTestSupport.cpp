/*
 * Runs the built server program as a child process for tests and reads back what it leaves behind.
 * Start builds argv and an environment, sends the child's standard output and error to files in
 * the object's own scratch directory, and forks. Wait, Stop, WaitForStdout, WaitForLogMessage and
 * WaitForPort all get their answers by polling through PollUntil every 20 ms, up to a time-out.
 * SettingsDocument writes a settings file from the default key list plus overrides. LogMessages
 * splits the log into lines with any leading time stamp cut off, and the counting and waiting
 * helpers build on it.
 */
#include "tests/service/ServiceTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

extern char** environ;

namespace halvoxen {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// Calls done before it looks at the clock, so even a time-out of 0 gets one check, and each 20 ms
// sleep is followed by another check; with 100 ms the predicate runs about six times before false
// comes back.
bool PollUntil(int nTimeoutMs, const std::function<bool()>& done) {
    const auto tEnd = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        if (done()) {
            return true;
        }
        if (Clock::now() >= tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The environment of the child: this process's, changed by vecEnv.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& vecEnv) {
    // Keyed by variable name, so an entry from vecEnv replaces the inherited one of the same name,
    // and the result comes out sorted by name.
    std::map<std::string, std::string> mEnv;
    for (char** pp = environ; *pp; ++pp) {
        const std::string strEntry = *pp;
        // The whole "NAME=value" string is kept as the value, ready to be handed to execve as it
        // stands.
        mEnv[strEntry.substr(0, strEntry.find('='))] = strEntry;
    }
    for (const std::string& strEntry : vecEnv) {
        const size_t nEquals = strEntry.find('=');
        const std::string strName = strEntry.substr(0, nEquals);
        // Only an entry that ends right after its first '=' removes the variable, so this path
        // can't give a variable an empty value; "TZ=UTC" replaces TZ, while "HOME=" drops HOME.
        if (nEquals + 1 == strEntry.size()) {
            mEnv.erase(strName);
        } else {
            mEnv[strName] = strEntry;
        }
    }
    std::vector<std::string> vecResult;
    for (const auto& entry : mEnv) {
        vecResult.push_back(entry.second);
    }
    return vecResult;
}

// The pointers point into the strings' buffers, so vecStrings must stay alive and unchanged until
// execve has used them; the final nullptr ends the array, as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& vecStrings) {
    std::vector<char*> vecPointers;
    for (std::string& str : vecStrings) {
        vecPointers.push_back(&str[0]);
    }
    vecPointers.push_back(nullptr);
    return vecPointers;
}

// Binds a fresh socket to the port on every interface and closes it at once, so the answer holds
// only for that moment.
bool CanBind(int nType, int nPort) {
    const int fd = ::socket(AF_INET, nType, 0);
    int nOne = 1;
    // For TCP, SO_REUSEADDR lets a port still in TIME_WAIT from an earlier connection count as
    // free.
    if (nType == SOCK_STREAM) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bOk = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return bOk;
}

// The stamp and its trailing space fill exactly the first 32 characters, which LogMessages cuts
// off when these separators match.
bool LooksLikeTimeStamp(const std::string& strLine) {
    // "Tue Mar  4 2008 21:05:09.687000 "
    return strLine.size() >= 32 && strLine[3] == ' ' && strLine[7] == ' ' && strLine[15] == ' ' &&
           strLine[18] == ':' && strLine[21] == ':' && strLine[24] == '.' && strLine[31] == ' ';
}

// Keys and defaults in the order SettingsDocument writes them under hosting; a caller's value
// replaces the default in its place.
const char* const kDefaultKeys[][2] = {
    {"server-name", "Halvoxen Server"},
    {"server-password", ""},
    {"root-topic", ""},
    {"root-diskquota", "0"},
    {"root-oppassword", ""},
    {"motd", ""},
    {"hostport", "10300"},
    {"soundport", "10301"},
    {"bind-ip", ""},
    {"max-users", "1000"},
    {"allow-channel-creation", "true"},
    {"allow-operators", "true"},
    {"server-logging", "true"},
    {"op-me-password", ""},
    {"admin-enabled", "false"},
    {"admin-username", ""},
    {"admin-password", ""},
    {"files-root", ""},
    {"channel-diskquota", "0"},
    {"max-diskusage", "0"},
};

}  // namespace

// Joined at compile time from the HV_BIN_DIR macro and the program's file name.
std::string ProgramPath() {
    return HV_BIN_DIR "/Halvoxen3Svc";
}

// --- ServerProcess ------------------------------------------------------------

ServerProcess::ServerProcess() = default;

// Reaps the child after SIGKILL so no zombie stays behind; once Wait has seen the end, m_pid is -1
// and nothing is sent.
ServerProcess::~ServerProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool ServerProcess::Start(const std::vector<std::string>& vecArgs,
                          const std::vector<std::string>& vecEnv) {
    std::vector<std::string> vecArgv{ProgramPath()};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<std::string> vecChildEnv = ChildEnvironment(vecEnv);
    std::vector<char*> argv = Pointers(vecArgv);
    std::vector<char*> envp = Pointers(vecChildEnv);
    // Both files are truncated on each Start, so output from an earlier run of the same object is
    // lost.
    const std::string strOut = m_outputDir.Path("stdout");
    const std::string strErr = m_outputDir.Path("stderr");
    const int fdOut = ::open(strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int fdErr = ::open(strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(fdOut, STDOUT_FILENO);
        ::dup2(fdErr, STDERR_FILENO);
        // Sockets and files of the test stay with the test.
        ::close_range(3, ~0U, 0);
        // The signal mask carries through fork and execve, so a mask that blocks SIGTERM in the
        // calling thread would otherwise keep Stop's signal pending in the server.
        sigset_t setEmpty;
        sigemptyset(&setEmpty);
        ::sigprocmask(SIG_SETMASK, &setEmpty, nullptr);
        // A hard limit of 0 leaves this process's limits; otherwise both are set, the soft one
        // from m_nSoftFileLimit.
        if (m_nHardFileLimit > 0) {
            const rlimit limit{static_cast<rlim_t>(m_nSoftFileLimit),
                               static_cast<rlim_t>(m_nHardFileLimit)};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(fdOut);
    ::close(fdErr);
    // fork gives -1 on failure and false comes back; a child whose execve fails still counts as
    // started and ends with 127, which Wait reports.
    return m_pid > 0;
}

// Polls waitpid without blocking; on a time-out m_pid stays set, so a later Wait, Stop or the
// destructor still deals with the child.
int ServerProcess::Wait(int nTimeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    int nStatus = 0;
    const bool bEnded =
        PollUntil(nTimeoutMs, [&] { return ::waitpid(m_pid, &nStatus, WNOHANG) == m_pid; });
    if (!bEnded) {
        return -1;
    }
    m_pid = -1;
    // A normal exit gives its code, and a death by signal gives 128 plus the signal number, e.g.
    // 137 after SIGKILL (9).
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128 + WTERMSIG(nStatus);
}

// With no child running, no signal is sent and Wait returns -1 at once.
int ServerProcess::Stop(int nTimeoutMs) {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
    }
    return Wait(nTimeoutMs);
}

// Reads the file as it is now, so while the child runs this may be only part of its output.
std::string ServerProcess::Stdout() const {
    return ReadText(m_outputDir.Path("stdout"));
}

std::string ServerProcess::Stderr() const {
    return ReadText(m_outputDir.Path("stderr"));
}

bool ServerProcess::WaitForStdout(const std::string& strText, int nTimeoutMs) const {
    return PollUntil(nTimeoutMs, [&] { return Stdout().find(strText) != std::string::npos; });
}

// nExitCode stays -1 when Start fails or the run passes 30 seconds; the output is read either way,
// and the destructor kills a program still running.
ProgramResult RunProgram(const std::vector<std::string>& vecArgs,
                         const std::vector<std::string>& vecEnv) {
    ServerProcess process;
    ProgramResult result;
    if (process.Start(vecArgs, vecEnv)) {
        result.nExitCode = process.Wait(30000);
    }
    result.strStdout = process.Stdout();
    result.strStderr = process.Stderr();
    return result;
}

// --- Files and ports ---------------------------------------------------------------

std::string SettingsDocument(const std::map<std::string, std::string>& mValues,
                             const std::string& strStaticChannels) {
    // A copy from which matched defaults are erased, so what remains are the keys the default list
    // lacks.
    std::map<std::string, std::string> mRest = mValues;
    std::string strHosting;
    auto addValue = [&](const std::string& strKey, const std::string& strValue) {
        strHosting += "        <" + strKey + ">" + strValue + "</" + strKey + ">\n";
    };
    for (const auto& key : kDefaultKeys) {
        auto ite = mRest.find(key[0]);
        addValue(key[0], ite != mRest.end() ? ite->second : key[1]);
        if (ite != mRest.end()) {
            mRest.erase(ite);
        }
    }
    // Leftover keys follow all the defaults in the map's key order; an unknown key "x" lands after
    // max-diskusage.
    for (const auto& entry : mRest) {
        addValue(entry.first, entry.second);
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<halvoxen version=\"3.3\">\n"
           "    <hosting>\n" +
           strHosting + "        <static-channels>" + strStaticChannels +
           "</static-channels>\n    </hosting>\n</halvoxen>\n";
}

// Splits on '\n' only: a final line end yields no empty last message, blank lines within stay as
// empty strings, and a '\r' stays at the end of its line.
std::vector<std::string> LogMessages(const std::string& strLogPath) {
    std::vector<std::string> vecMessages;
    const std::string strText = ReadText(strLogPath);
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strText.size();
        }
        const std::string strLine = strText.substr(nStart, nEnd - nStart);
        // A line shorter than 32 characters or without the stamp's separators is kept whole.
        vecMessages.push_back(LooksLikeTimeStamp(strLine) ? strLine.substr(32) : strLine);
        nStart = nEnd + 1;
    }
    return vecMessages;
}

int CountLogMessages(const std::string& strLogPath, const std::string& strMessage) {
    const std::vector<std::string> vecMessages = LogMessages(strLogPath);
    return static_cast<int>(std::count(vecMessages.begin(), vecMessages.end(), strMessage));
}

// Passing the count taken before an action as nBefore waits for a new occurrence rather than one
// already logged.
bool WaitForLogMessage(const std::string& strLogPath, const std::string& strMessage, int nBefore,
                       int nTimeoutMs) {
    return PollUntil(nTimeoutMs,
                     [&] { return CountLogMessages(strLogPath, strMessage) > nBefore; });
}

bool WaitForPort(int nPort, int nTimeoutMs) {
    return PollUntil(nTimeoutMs, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bOk = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        return bOk;
    });
}

bool PortsFree(int nTcpPort, int nUdpPort) {
    // The UDP port is tried only if the TCP bind worked.
    return CanBind(SOCK_STREAM, nTcpPort) && CanBind(SOCK_DGRAM, nUdpPort);
}

}  // namespace test
}  // namespace halvoxen
