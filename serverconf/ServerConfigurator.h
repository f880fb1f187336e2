// The configurator's one pass: open or create the settings file, ask for the
// settings a first installation needs, show them and save them on request.
// Settings it does not ask about stay as they are in the file.
// Owns its settings document; borrows its streams; single-threaded.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "serverconf/ConsoleDialog.h"
#include "settings/HalvoxenSettings.h"

namespace halvoxen {

class ServerConfigurator {
public:
    ServerConfigurator(std::istream& in, std::ostream& out, int nTerminalFd);

    // Runs the whole dialogue; returns the exit code: 0 once the last
    // question is answered, 1 when there is no file name, the operator stops
    // early, or the file cannot be opened, created or saved.
    int Run(int argc, const char* const argv[]);

private:
    // The answers, which start as the file's current values.
    struct Answers {
        std::string strServerName;
        std::string strServerPassword;
        std::string strMotd;
        std::string strRootTopic;
        bool bAdminEnabled = false;
        std::string strAdminUsername;
        std::string strAdminPassword;
        int32_t nMaxUsers = 0;
        std::string strFilesRoot;
        int64_t nDiskQuota = 0;
        int64_t nMaxDiskUsage = 0;
        bool bServerLogging = true;
    };

    bool OpenOrCreate(const std::string& strFileName);
    void ReadCurrentValues();
    void AskServer();
    void AskRemoteAdministration();
    void AskMaxUsers();
    void AskFileSharing();
    void PrintSummary();
    bool Save();
    void PrintSaved();

    std::ostream& m_out;
    ConsoleDialog m_dialog;
    HalvoxenSettings m_settings;
    Answers m_answers;
};

}  // namespace halvoxen
