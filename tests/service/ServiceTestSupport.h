// Helpers of the server program's tests: the program run as a child process
// in a scratch directory (its output kept in files beside it, every wait
// bounded), settings documents written from a list of values, and the log
// file read back as messages without their time stamps.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace test {

// One run of the built program.
class ServerProcess {
public:
    static constexpr int kTimeoutMs = 10000;

    ServerProcess();
    // Kills a child still running.
    ~ServerProcess();

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Starts the program with the arguments; vecEnv adds or replaces
    // environment variables ("NAME=value"; "NAME=" with nothing after the
    // "=" removes NAME).
    bool Start(const std::vector<std::string>& vecArgs,
               const std::vector<std::string>& vecEnv = {});
    // The exit code once the program has ended, -1 on a time-out.
    int Wait(int nTimeoutMs = kTimeoutMs);
    // SIGTERM, then Wait.
    int Stop(int nTimeoutMs = kTimeoutMs);
    pid_t Pid() const { return m_pid; }
    // The open-file limit (soft and hard) the next Start gives the program;
    // 0 leaves this process's.
    void SetOpenFileLimit(int nSoft, int nHard) {
        m_nSoftFileLimit = nSoft;
        m_nHardFileLimit = nHard;
    }

    std::string Stdout() const;
    std::string Stderr() const;
    // True once the text appears on standard output within the time-out.
    bool WaitForStdout(const std::string& strText, int nTimeoutMs = kTimeoutMs) const;

private:
    TempDir m_outputDir;
    pid_t m_pid = -1;
    int m_nSoftFileLimit = 0;
    int m_nHardFileLimit = 0;
};

// Runs the program to its end: its exit code and output.
struct ProgramResult {
    int nExitCode = -1;
    std::string strStdout;
    std::string strStderr;
};
ProgramResult RunProgram(const std::vector<std::string>& vecArgs,
                         const std::vector<std::string>& vecEnv = {});

// The path of the built program.
std::string ProgramPath();

// A settings document: the default document with the given values replaced
// or added under hosting, and the given channel elements in
// static-channels.
std::string SettingsDocument(const std::map<std::string, std::string>& mValues,
                             const std::string& strStaticChannels = "");

// The log file's messages, each without its time stamp and line end.
std::vector<std::string> LogMessages(const std::string& strLogPath);
// How often the log holds a message equal to strMessage.
int CountLogMessages(const std::string& strLogPath, const std::string& strMessage);
// True once the log holds more than nBefore messages equal to strMessage
// within the time-out.
bool WaitForLogMessage(const std::string& strLogPath, const std::string& strMessage,
                       int nBefore = 0, int nTimeoutMs = ServerProcess::kTimeoutMs);
// True once a TCP connection to the port on 127.0.0.1 succeeds.
bool WaitForPort(int nPort, int nTimeoutMs = ServerProcess::kTimeoutMs);
// True when nothing holds the TCP port on any interface nor the UDP port.
bool PortsFree(int nTcpPort, int nUdpPort);

}  // namespace test
}  // namespace halvoxen
