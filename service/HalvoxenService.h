// The server program's body: loads or creates the settings, ban list and
// files list in the server directory, sets up the log, creates the event
// log listener, the two reactors and the server node, applies the settings,
// restores the static channels, stored files and bans, starts hosting, runs
// each reactor's event loop on a thread of its own, waits for the stop
// request, and takes everything down again in order.
//
// Ownership: everything Run creates it also destroys before returning; the
// documents outlive the listener, the listener and reactors outlive the
// node. Threads: Run is the service thread; the TCP and UDP reactor threads
// run only between the start of hosting and the end of the loops; Stop comes
// from the control thread and only signals the stop event.
#pragma once

#include <ace/Reactor.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "server/ServerNode.h"
#include "service/NTService.h"
#include "service/ServerListener.h"
#include "service/ServiceLog.h"
#include "settings/BanList.h"
#include "settings/ChannelProp.h"
#include "settings/FilesList.h"
#include "settings/HalvoxenSettings.h"

namespace halvoxen {

class CHalvoxenService : public CNTService {
public:
    static constexpr const char* kSettingsFileName = "HalvoxenService.xml";
    static constexpr const char* kBanListFileName = "BanList.xml";
    static constexpr const char* kFilesListFileName = "FilesList.xml";
    static constexpr const char* kLogFileName = "HalvoxenService.log";
    static constexpr int kDefaultTcpPort = 10300;
    static constexpr int kDefaultUdpPort = 10301;
    static constexpr int kMaxUsers = 1000;
    // Descriptors the server needs beyond one per user.
    static constexpr int kSpareDescriptors = 64;
    static constexpr int kMaxReactorHandles = 65536;

    explicit CHalvoxenService(const std::string& strServiceName);
    ~CHalvoxenService() override;

protected:
    bool Run() override;
    // Reports stop-pending and signals the stop event; Run may not have got
    // to its wait yet, in which case the wait returns at once.
    void Stop() override;

private:
    // The settings start-up reads before it applies them.
    struct StartupSettings {
        int nTcpPort = kDefaultTcpPort;
        int nUdpPort = kDefaultUdpPort;
        bool bServerLogging = true;
        bool bAutoSave = false;
        bool bAdminEnabled = false;
        std::string strAdminUsername;
        std::string strAdminPassword;
        std::string strServerName;
        std::string strServerPassword;
        std::string strMotd;
        std::string strOpMePassword;
        bool bAllowChannelCreation = true;
        bool bAllowOperators = true;
        int nMaxUsers = kMaxUsers;
        std::string strFilesRoot;
        int64_t nRootDiskQuota = 0;
        int64_t nChannelDiskQuota = 0;
        int64_t nMaxDiskUsage = 0;
        ChannelPropMap mStaticChannels;
    };

    // How loading one of the three files went; the last two are reported.
    enum class FileState { kLoaded, kCreated, kUnreadable, kNotCreated };

    bool EnterServerDirectory();
    // Loads the document from the server directory when its file exists,
    // else creates the file; strProblem receives the report of a failure.
    FileState LoadOrCreate(XMLDocument& document, const char* szFileName, const char* szKind,
                           std::string& strProblem);
    bool LoadSettingsFile();
    void LoadBanListFile();
    void LoadFilesListFile();
    bool ReadBindAddress();
    void ReadSettings();
    void OpenLogFile();
    bool CreateReactors();
    void ApplySettings();
    void LoadBans();
    bool Launch();
    void StartReactorThreads();
    void WaitForStop();
    void EndReactorThreads();
    void Teardown();
    // Reports a start-up that cannot go on.
    bool FailStartup();
    int RaiseOpenFileLimit();

    std::string m_strDirectory;
    std::unique_ptr<HalvoxenSettings> m_pSettings;
    std::unique_ptr<BanList> m_pBanList;
    std::unique_ptr<FilesList> m_pFilesList;
    std::unique_ptr<ServiceLog> m_pLog;
    std::unique_ptr<server::ServerListener> m_pListener;
    std::unique_ptr<ACE_Reactor> m_pTcpReactor;
    std::unique_ptr<ACE_Reactor> m_pUdpReactor;
    ACE_Reactor* m_pPreviousReactor = nullptr;
    std::unique_ptr<server::ServerNode> m_pNode;
    bool m_bReactorThreads = false;
    bool m_bAceInitialised = false;

    StartupSettings m_settings;
    std::string m_strBindIp;      // empty: every interface
    uint32_t m_nBindAddress = 0;  // host byte order

    // The stop event: set by Stop, waited for by Run; never reset.
    std::mutex m_stopMutex;
    std::condition_variable m_stopCondition;
    bool m_bStopSignalled = false;
};

}  // namespace halvoxen
