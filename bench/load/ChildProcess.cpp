/*
 * Starts a program as a child process with fork and execv, and tracks it by a pid that is greater
 * than zero only until the child has been reaped. Reap is the one place that clears the pid, and
 * IsRunning, Stop and the destructor all go through it. Once the pid is cleared, the queries
 * return 0, an empty string or -1. CPU time is summed from the per-thread /proc schedstat files
 * and memory is read from /proc status. WaitForTcpPort and FindFreePort help a benchmark start a
 * child on a fresh port and wait until it is serving.
 */
#include "bench/load/ChildProcess.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bench/load/BenchWire.h"

namespace halvoxen {
namespace bench {

namespace {

// The port bound, or 0.
int BindPort(int nType, int nPort) {
    // The socket is always closed before returning, so a reported port is free again afterwards
    // and another process can take it.
    const int fd = ::socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr = LoopbackAddress(nPort);
    int nBound = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        socklen_t nLength = sizeof(addr);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLength);
        nBound = ntohs(addr.sin_port);
    }
    ::close(fd);
    return nBound;
}

std::string ReadFile(const std::string& strPath) {
    std::ifstream file(strPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Lists every thread of the process; if the process is gone the directory cannot be opened and the
// list is empty.
std::vector<std::string> TaskDirectories(pid_t nPid) {
    std::vector<std::string> vecDirs;
    const std::string strTasks = "/proc/" + std::to_string(nPid) + "/task";
    DIR* pDir = ::opendir(strTasks.c_str());
    if (pDir == nullptr) {
        return vecDirs;
    }
    // Skipping names that start with a dot drops "." and "..", because thread IDs never start with
    // one.
    while (dirent* pEntry = ::readdir(pDir)) {
        if (pEntry->d_name[0] != '.') {
            vecDirs.push_back(strTasks + "/" + pEntry->d_name);
        }
    }
    ::closedir(pDir);
    return vecDirs;
}

// The first field of schedstat: time spent running, in nanoseconds.
uint64_t TaskCpuNs(const std::string& strTaskDir) {
    // An unreadable file gives an empty string, which strtoull turns into 0.
    return std::strtoull(ReadFile(strTaskDir + "/schedstat").c_str(), nullptr, 10);
}

}  // namespace

ChildProcess::~ChildProcess() {
    Stop(5000);
}

// The argv pointers point into vecArgs' strings, which the forked child has its own copy of, so
// they stay valid up to execv.
bool ChildProcess::Start(const std::vector<std::string>& vecArgs, const std::string& strLogPath) {
    // Refuses to start while an earlier child is still tracked.
    if (vecArgs.empty() || m_nPid > 0) {
        return false;
    }
    std::vector<char*> vecArgv;
    for (const std::string& strArg : vecArgs) {
        vecArgv.push_back(const_cast<char*>(strArg.c_str()));
    }
    vecArgv.push_back(nullptr);
    const pid_t nPid = ::fork();
    if (nPid < 0) {
        return false;
    }
    if (nPid == 0) {
        // If either file cannot be opened, the child keeps the parent's standard streams.
        const int fdLog = ::open(strLogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fdNull = ::open("/dev/null", O_RDONLY);
        if (fdLog >= 0 && fdNull >= 0) {
            ::dup2(fdNull, 0);
            ::dup2(fdLog, 1);
            ::dup2(fdLog, 2);
        }
        ::closefrom(3);
        ::execv(vecArgv[0], vecArgv.data());
        // Only reached when execv fails; exit status 127 then tells the parent the program never
        // ran.
        std::perror(vecArgv[0]);
        ::_exit(127);
    }
    m_nPid = nPid;
    return true;
}

bool ChildProcess::Reap(int nOptions, int& nStatus) {
    if (m_nPid <= 0) {
        return false;
    }
    // Only a return equal to the pid means the child was reaped. 0 (still running under WNOHANG)
    // and -1 leave the pid in place.
    if (::waitpid(m_nPid, &nStatus, nOptions) == m_nPid) {
        m_nPid = -1;
        return true;
    }
    return false;
}

bool ChildProcess::IsRunning() {
    int nStatus = 0;
    // A child that has exited is reaped here, which clears m_nPid, so IsRunning stays false from
    // then on.
    Reap(WNOHANG, nStatus);
    return m_nPid > 0;
}

uint64_t ChildProcess::GetCpuNs() const {
    uint64_t nTotal = 0;
    if (m_nPid > 0) {
        for (const std::string& strTask : TaskDirectories(m_nPid)) {
            nTotal += TaskCpuNs(strTask);
        }
    }
    return nTotal;
}

std::string ChildProcess::DescribeThreads() const {
    std::string strText;
    if (m_nPid > 0) {
        for (const std::string& strTask : TaskDirectories(m_nPid)) {
            std::string strName = ReadFile(strTask + "/comm");
            while (!strName.empty() && strName.back() == '\n') {
                strName.pop_back();
            }
            strText += strName + " " + std::to_string(TaskCpuNs(strTask)) + "\n";
        }
    }
    return strText;
}

int64_t ChildProcess::GetRssKiB() const {
    if (m_nPid <= 0) {
        return -1;
    }
    // VmRSS is given in kB. A process without that line, or a status file that cannot be read,
    // gives -1.
    std::istringstream status(ReadFile("/proc/" + std::to_string(m_nPid) + "/status"));
    std::string strLine;
    while (std::getline(status, strLine)) {
        if (strLine.compare(0, 6, "VmRSS:") == 0) {
            return std::strtoll(strLine.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

// The destructor calls Stop(5000). A child that has already exited is only reaped, and no signal
// is sent.
int ChildProcess::Stop(int nTimeoutMs) {
    if (m_nPid <= 0) {
        return -1;
    }
    int nStatus = 0;
    if (Reap(WNOHANG, nStatus)) {
        return nStatus;
    }
    ::kill(m_nPid, SIGTERM);
    // Polls every 10 ms until the deadline, so a 5000 ms time-out means about 500 checks.
    const int64_t nDeadline = NowNs() + nTimeoutMs * kNsPerMs;
    while (NowNs() < nDeadline) {
        if (Reap(WNOHANG, nStatus)) {
            return nStatus;
        }
        ::usleep(10000);
    }
    ::kill(m_nPid, SIGKILL);
    // A blocking wait after SIGKILL, so the child is always reaped before Stop returns.
    Reap(0, nStatus);
    return nStatus;
}

// Each probe connection is closed straight away. Probes repeat every 20 ms and stop early once the
// child has ended.
bool WaitForTcpPort(ChildProcess& child, int nPort, int nTimeoutMs) {
    const int64_t nDeadline = NowNs() + nTimeoutMs * kNsPerMs;
    while (NowNs() < nDeadline && child.IsRunning()) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr = LoopbackAddress(nPort);
        const bool bConnected =
            fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        if (bConnected) {
            return true;
        }
        ::usleep(20000);
    }
    return false;
}

// Takes an ephemeral TCP port and then tries to bind the same number for UDP, with at most 100
// attempts.
int FindFreePort() {
    for (int i = 0; i < 100; ++i) {
        const int nPort = BindPort(SOCK_STREAM, 0);
        if (nPort != 0 && BindPort(SOCK_DGRAM, nPort) == nPort) {
            return nPort;
        }
    }
    return 0;
}

}  // namespace bench
}  // namespace halvoxen
