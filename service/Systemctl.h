// Runs the service manager's control program, systemctl, found along PATH,
// without a shell: the arguments go to it as they are. Used by the
// command-line actions that install, remove, start and stop the server's
// unit; these run on the program's only thread, before any server thread
// exists, and may wait for systemctl to finish.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halvoxen {

class Systemctl {
public:
    // Looks "systemctl" up along PATH; false with the reason in strError
    // when there is none.
    bool Find(std::string& strError);

    // Runs systemctl with the arguments and waits for it, collecting what it
    // prints on standard output and error (at most kMaxOutput bytes);
    // onTick, when given, runs once per second while it runs. Returns its
    // exit status, 128 plus the signal when a signal ended it, or -1 when it
    // could not be started (strOutput then holds the reason).
    int Run(const std::vector<std::string>& vecArgs, std::string& strOutput,
            const std::function<void()>& onTick = {});

    // The unit's state as "systemctl is-active" prints it ("active",
    // "inactive", "activating", "deactivating", "failed", ...); "unknown"
    // when it prints nothing.
    std::string ActiveState(const std::string& strUnit);

    // The first non-empty line of systemctl's output, or a text naming its
    // exit status when it printed nothing.
    static std::string ErrorText(const std::string& strOutput, int nStatus);

    static constexpr size_t kMaxOutput = 65536;

private:
    std::string m_strPath;
};

}  // namespace halvoxen
