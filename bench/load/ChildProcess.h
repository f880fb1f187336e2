// One program under measurement, run as a child process: the server or the
// bare relay. Reads the child's CPU time and resident memory from /proc and
// stops it with SIGTERM (SIGKILL after a time-out).
// Owned by the benchmark on its one thread; the destructor stops a child
// that is still running.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvoxen {
namespace bench {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Runs vecArgs[0] with the arguments; standard output and error go to
    // strLogPath. False when the program could not be started.
    bool Start(const std::vector<std::string>& vecArgs, const std::string& strLogPath);
    bool IsRunning();
    pid_t GetPid() const { return m_nPid; }

    // CPU time of all the child's threads so far, in nanoseconds.
    uint64_t GetCpuNs() const;
    // Resident set size in KiB; -1 when unknown.
    int64_t GetRssKiB() const;
    // Threads of the child, one line each: name and CPU nanoseconds.
    std::string DescribeThreads() const;

    // SIGTERM, then waits up to nTimeoutMs before SIGKILL. The exit status
    // as waitpid gives it, or -1 when there was no child.
    int Stop(int nTimeoutMs);

private:
    bool Reap(int nOptions, int& nStatus);

    pid_t m_nPid = -1;
};

// Waits until a TCP connection to 127.0.0.1:nPort succeeds (and closes it),
// or until nTimeoutMs has passed, or until the child has ended.
bool WaitForTcpPort(ChildProcess& child, int nPort, int nTimeoutMs);

// A port that was free for both TCP and UDP on 127.0.0.1 a moment ago; 0
// when none was found.
int FindFreePort();

}  // namespace bench
}  // namespace halvoxen
