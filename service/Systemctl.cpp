/*
 * Finds systemctl along PATH once and caches its path, then runs it with fork and execv. Its
 * standard output and error are joined into one pipe, which the parent reads with a one-second
 * poll so the caller's tick can run while it waits. Output beyond kMaxOutput is still read and
 * thrown away, so the child never blocks on a full pipe. waitpid then collects the exit status,
 * and ActiveState and ErrorText reduce the output to one word or one line.
 */
#include "service/Systemctl.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "settings/StoredText.h"

namespace halvoxen {

namespace {

// The poll timeout, which is also the interval between onTick calls while the child prints
// nothing.
const int kTickMs = 1000;

bool IsExecutableFile(const std::string& strPath) {
    // A directory, or a file without execute permission, named systemctl is passed over and the
    // search goes on.
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(strPath.c_str(), X_OK) == 0;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const char* szPath, char* const* argv, int fdOutput) {
    ::dup2(fdOutput, STDOUT_FILENO);
    ::dup2(fdOutput, STDERR_FILENO);
    // Standard input comes from /dev/null, so the child reads end of file rather than the parent's
    // input; if the open fails, it keeps the inherited one.
    const int fdNull = ::open("/dev/null", O_RDONLY);
    if (fdNull >= 0) {
        ::dup2(fdNull, STDIN_FILENO);
    }
    // The signal mask and an ignored SIGPIPE survive exec, so both are reset first. If execv
    // fails, the child exits with status 127.
    sigset_t setEmpty;
    ::sigemptyset(&setEmpty);
    ::sigprocmask(SIG_SETMASK, &setEmpty, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(szPath, argv);
    ::_exit(127);
}

int WaitForChild(pid_t pid) {
    int nStatus = 0;
    // waitpid is retried when a signal interrupts it; any other failure gives -1.
    while (::waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(nStatus)) {
        return WEXITSTATUS(nStatus);
    }
    // For example, a child ended by SIGTERM (15) gives 143.
    return WIFSIGNALED(nStatus) ? 128 + WTERMSIG(nStatus) : -1;
}

}  // namespace

bool Systemctl::Find(std::string& strError) {
    const char* szPath = std::getenv("PATH");
    // With PATH unset, the search uses /usr/bin and then /bin; the first directory holding an
    // executable regular file wins.
    for (const std::string& strDir : SplitText(szPath ? szPath : "/usr/bin:/bin", ":")) {
        const std::string strCandidate = strDir + "/systemctl";
        if (IsExecutableFile(strCandidate)) {
            m_strPath = strCandidate;
            return true;
        }
    }
    strError = "systemctl: " + std::string(std::strerror(ENOENT));
    return false;
}

int Systemctl::Run(const std::vector<std::string>& vecArgs, std::string& strOutput,
                   const std::function<void()>& onTick) {
    strOutput.clear();
    // Find runs only while no path is cached, and its reason lands in strOutput.
    if (m_strPath.empty() && !Find(strOutput)) {
        return -1;
    }
    // vecPointers points into these strings, so vecArgv must live until execv. argv[0] is the full
    // path.
    std::vector<std::string> vecArgv{m_strPath};
    vecArgv.insert(vecArgv.end(), vecArgs.begin(), vecArgs.end());
    std::vector<char*> vecPointers;
    for (std::string& strArg : vecArgv) {
        vecPointers.push_back(&strArg[0]);
    }
    vecPointers.push_back(nullptr);

    int aPipe[2];
    // With O_CLOEXEC the original pipe ends close at exec. The child's dup2 copies on standard
    // output and error stay open, so the pipe reaches end of file when systemctl exits.
    if (::pipe2(aPipe, O_CLOEXEC) != 0) {
        strOutput = std::strerror(errno);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        strOutput = std::strerror(errno);
        ::close(aPipe[0]);
        ::close(aPipe[1]);
        return -1;
    }
    if (pid == 0) {
        ExecChild(vecPointers[0], vecPointers.data(), aPipe[1]);
    }
    ::close(aPipe[1]);
    // The parent's write end was closed just above; without that, read would never see end of
    // file.
    for (;;) {
        pollfd pfd{aPipe[0], POLLIN, 0};
        const int nReady = ::poll(&pfd, 1, kTickMs);
        if (nReady < 0 && errno == EINTR) {
            continue;
        }
        // When the child prints nothing for a whole second, the tick runs and waiting goes on.
        if (nReady == 0) {
            if (onTick) {
                onTick();
            }
            continue;
        }
        char aBuffer[4096];
        // A poll failure other than EINTR gives -1 here and ends the loop, as end of file does.
        const ssize_t nRead = nReady > 0 ? ::read(aPipe[0], aBuffer, sizeof(aBuffer)) : -1;
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            break;
        }
        // For example, with 65000 bytes kept and 4096 read, 536 are appended. Once the buffer is
        // full, nKeep is 0 but reading goes on until end of file.
        const size_t nKeep = std::min(static_cast<size_t>(nRead), kMaxOutput - strOutput.size());
        strOutput.append(aBuffer, nKeep);
    }
    ::close(aPipe[0]);
    return WaitForChild(pid);
}

std::string Systemctl::ActiveState(const std::string& strUnit) {
    std::string strOutput;
    // The exit status is ignored, since is-active also ends with a nonzero status for states other
    // than active; the printed word carries the state.
    Run({"is-active", strUnit}, strOutput);
    const std::vector<std::string> vecWords = SplitText(strOutput, " \t\r\n");
    return vecWords.empty() ? "unknown" : vecWords.front();
}

std::string Systemctl::ErrorText(const std::string& strOutput, int nStatus) {
    for (const std::string& strLine : SplitText(strOutput, "\r\n")) {
        // Lines made only of spaces or tabs are skipped.
        if (strLine.find_first_not_of(" \t") != std::string::npos) {
            return strLine;
        }
    }
    return "systemctl ended with status " + std::to_string(nStatus);
}

}  // namespace halvoxen
