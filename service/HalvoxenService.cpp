/*
 * Hosts the server as a service: Run walks startup in a fixed order (directory, settings, ban
 * list, files list, bind address, copied settings, log, listener, reactors, node, stored state,
 * launch), blocks in WaitForStop until Stop is signalled from another thread, then stops the node
 * and its reactor threads. Startup failures go through FailStartup, which reports a stopped state
 * and calls Teardown. Teardown releases whatever exists in reverse order and checks each part
 * first, so it serves a half-finished startup, a normal stop and the destructor alike. Stop and
 * WaitForStop share only m_stopMutex, m_stopCondition and m_bStopSignalled.
 */
#include "service/HalvoxenService.h"

#include <ace/Dev_Poll_Reactor.h>
#include <ace/Init_ACE.h>
#include <ace/Log_Msg.h>
#include <ace/Thread_Manager.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "common/HvAssert.h"
#include "common/LogLine.h"

namespace halvoxen {

namespace {

bool FileExists(const std::string& strPath) {
    // Any stat failure, not only a missing file, counts as absent here, so LoadOrCreate then tries
    // to create the file.
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0;
}

int CountOpenDescriptors() {
    // Counts the process's open descriptors from /proc; gives 0 when the directory cannot be read,
    // which leaves the whole limit counted as free.
    DIR* pDir = ::opendir("/proc/self/fd");
    if (!pDir) {
        return 0;
    }
    int nCount = 0;
    while (const dirent* pEntry = ::readdir(pDir)) {
        // Skips the "." and ".." entries.
        if (pEntry->d_name[0] != '.') {
            ++nCount;
        }
    }
    ::closedir(pDir);
    return nCount - 1;  // the directory's own descriptor
}

ACE_THR_FUNC_RETURN RunReactorLoop(void* pArg) {
    ACE_Reactor* pReactor = static_cast<ACE_Reactor*>(pArg);
    // The spawned thread makes itself owner of the reactor before running its loop, which returns
    // once EndReactorThreads ends it.
    pReactor->owner(ACE_Thread::self());
    pReactor->run_reactor_event_loop();
    return 0;
}

void LogInfo(const std::string& strText) {
    WriteLogLine(LM_INFO, strText);
}

}  // namespace

CHalvoxenService::CHalvoxenService(const std::string& strServiceName)
    : CNTService(strServiceName) {}

CHalvoxenService::~CHalvoxenService() {
    Teardown();
}

bool CHalvoxenService::Run() {
    SetServiceState(kStartPending, 3000, 0);
    // Recorded so that Teardown calls ACE::fini only after a successful ACE::init.
    m_bAceInitialised = ACE::init() != -1;
    m_pLog = std::make_unique<ServiceLog>(GetServiceName());
    m_pLog->Attach(IsInteractive());

    // Only an unusable directory or an unreadable settings file ends startup here; problems with
    // the ban list or files list are reported and startup goes on.
    if (!EnterServerDirectory() || !LoadSettingsFile()) {
        return FailStartup();
    }
    LoadBanListFile();
    LoadFilesListFile();
    if (!ReadBindAddress()) {
        return FailStartup();
    }
    // ReadSettings must come before OpenLogFile, which depends on the logging flag it copies.
    ReadSettings();
    OpenLogFile();

    // The listener borrows the three documents, which Teardown releases only after the listener is
    // gone.
    m_pListener =
        std::make_unique<server::ServerListener>(*m_pSettings, *m_pBanList, *m_pFilesList);
    if (!CreateReactors()) {
        return FailStartup();
    }
    LogInfo("Init server");
    // The node keeps raw pointers to both reactors and the listener; Teardown destroys the node
    // before any of them.
    m_pNode = std::make_unique<server::ServerNode>(m_pTcpReactor.get(), m_pUdpReactor.get(),
                                                   m_pListener.get());
    LogInfo("Inited server");

    ApplySettings();
    server::CreateStaticChannels(*m_pNode, m_settings.mStaticChannels);
    server::RestoreFiles(*m_pNode, *m_pFilesList);
    LoadBans();
    // Only now, so that building the channels saves nothing half-restored
    // (a save then would write the ban list before the bans are loaded).
    m_pNode->SetAutoSave(m_settings.bAutoSave);

    if (!Launch()) {
        // A failed launch is torn down directly, without FailStartup's state reports.
        Teardown();
        return false;
    }
    m_pLog->EndStartupOutputs();
    // Reactor threads start only after a successful launch.
    StartReactorThreads();
    LogInfo("Started " + GetServiceName() + ".");
    SetServiceState(kRunning, 3000, 0);

    WaitForStop();

    // The node stops while the reactor threads still run; their loops end only afterwards, in
    // EndReactorThreads.
    m_pNode->StopServer();
    LogInfo("Stopped " + GetServiceName() + ".");
    EndReactorThreads();
    Teardown();
    return true;
}

void CHalvoxenService::Stop() {
    SetServiceState(kStopPending, 5000, 0);
    // Setting the flag under the mutex means WaitForStop either sees it in its predicate or is
    // woken by the notify, so a signal sent before the wait begins is not lost.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_bStopSignalled = true;
    m_stopCondition.notify_all();
}

bool CHalvoxenService::FailStartup() {
    // Reports stop-pending and then stopped with -1 before releasing what startup built.
    SetServiceState(kStopPending, 1, 0);
    SetServiceState(kStopped, 100, -1);
    Teardown();
    return false;
}

// --- Files ------------------------------------------------------------------

bool CHalvoxenService::EnterServerDirectory() {
    m_strDirectory = GetServerDirectory();
    // The failure is reported with the system's reason from errno, such as "No such file or
    // directory".
    if (::chdir(m_strDirectory.c_str()) != 0) {
        WriteErrorLine(GetServiceName() + " cannot use the directory " + m_strDirectory + ": " +
                       std::strerror(errno));
        return false;
    }
    return true;
}

bool CHalvoxenService::LoadSettingsFile() {
    m_pSettings = std::make_unique<HalvoxenSettings>();
    std::string strProblem;
    switch (LoadOrCreate(*m_pSettings, kSettingsFileName, "settings", strProblem)) {
        case FileState::kCreated:
            // A freshly created settings file gets the default values instead of staying empty.
            m_pSettings->ResetToDefaults();
            return true;
        case FileState::kUnreadable:
            WriteErrorLine(strProblem);
            return false;
        case FileState::kNotCreated:
            WriteErrorLine(strProblem);  // the built-in defaults serve
            return true;
        case FileState::kLoaded:
            break;
    }
    return true;
}

void CHalvoxenService::LoadBanListFile() {
    m_pBanList = std::make_unique<BanList>();
    std::string strProblem;
    // strProblem is filled only for kUnreadable and kNotCreated; startup continues either way.
    if (LoadOrCreate(*m_pBanList, kBanListFileName, "ban-list", strProblem) >=
        FileState::kUnreadable) {
        WriteErrorLine(strProblem);
    }
}

// Its two messages go to standard error, not to the log.
void CHalvoxenService::LoadFilesListFile() {
    m_pFilesList = std::make_unique<FilesList>();
    std::string strProblem;
    if (LoadOrCreate(*m_pFilesList, kFilesListFileName, "files-list", strProblem) >=
        FileState::kUnreadable) {
        std::fprintf(stderr, "%s\n", strProblem.c_str());
    }
}

CHalvoxenService::FileState CHalvoxenService::LoadOrCreate(XMLDocument& document,
                                                           const char* szFileName,
                                                           const char* szKind,
                                                           std::string& strProblem) {
    // Built from m_strDirectory, which EnterServerDirectory sets, so that must run first.
    const std::string strPath = m_strDirectory + "/" + szFileName;
    const std::string strFailed = GetServiceName() + " failed to ";
    // A missing file is created, not loaded; the caller decides what the new document holds.
    if (!FileExists(strPath)) {
        if (document.CreateXMLFile(strPath)) {
            return FileState::kCreated;
        }
        strProblem = strFailed + "create " + szKind + " file: " + strPath + ".";
        return FileState::kNotCreated;
    }
    // A file that fails to load without a parse error (an empty one) is
    // used as loaded: the getters give their defaults.
    if (!document.LoadFile(strPath) && document.HasErrors()) {
        strProblem =
            strFailed + "read " + szKind + " file: " + strPath + ". " + document.GetError();
        return FileState::kUnreadable;
    }
    return FileState::kLoaded;
}

// --- Settings -----------------------------------------------------------------

bool CHalvoxenService::ReadBindAddress() {
    m_strBindIp = m_pSettings->GetBindIp();
    m_nBindAddress = 0;
    // An empty BindIp leaves m_nBindAddress at 0, which StartServer receives as is.
    if (m_strBindIp.empty()) {
        return true;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, m_strBindIp.c_str(), &address) != 1) {
        WriteErrorLine("This specified IP-address to bind to is invalid.");
        return false;
    }
    m_nBindAddress = ntohl(address.s_addr);
    return true;
}

void CHalvoxenService::ReadSettings() {
    HalvoxenSettings& settings = *m_pSettings;
    const int32_t nTcpPort = settings.GetHostPort();
    const int32_t nUdpPort = settings.GetSoundPort();
    // -1 in the file means the built-in port is used; any other number is passed on to Launch,
    // which checks its range.
    m_settings.nTcpPort = nTcpPort == -1 ? kDefaultTcpPort : nTcpPort;
    m_settings.nUdpPort = nUdpPort == -1 ? kDefaultUdpPort : nUdpPort;
    m_settings.bServerLogging = settings.GetServerLogging();
    m_settings.bAutoSave = settings.GetAutoSave();
    m_settings.bAdminEnabled = settings.GetAdminEnabled();
    m_settings.strAdminUsername = settings.GetAdminUsername();
    m_settings.strAdminPassword = settings.GetAdminPassword();
    m_settings.strServerName = settings.GetServerName();
    m_settings.strServerPassword = settings.GetServerPassword();
    m_settings.strMotd = settings.GetMotd();
    m_settings.strOpMePassword = settings.GetOpMePassword();
    m_settings.bAllowChannelCreation = settings.GetAllowChannelCreation();
    m_settings.bAllowOperators = settings.GetAllowOperators();
    const int32_t nMaxUsers = settings.GetMaxUsers();
    // The same -1 convention; only -1 is replaced here.
    m_settings.nMaxUsers = nMaxUsers == -1 ? kMaxUsers : nMaxUsers;
    m_settings.strFilesRoot = settings.GetFilesRoot();
    m_settings.nRootDiskQuota = settings.GetRootDiskQuota();
    m_settings.nChannelDiskQuota = settings.GetChannelDiskQuota();
    m_settings.nMaxDiskUsage = settings.GetMaxDiskUsage();
    settings.GetStaticChannels(m_settings.mStaticChannels);
}

void CHalvoxenService::OpenLogFile() {
    // With logging off no file is opened and the ACE priority mask is left unchanged.
    if (!m_settings.bServerLogging) {
        return;
    }
    const std::string strPath = m_strDirectory + "/" + kLogFileName;
    if (!m_pLog->OpenFile(strPath)) {
        WriteErrorLine(GetServiceName() + " failed to open log file: " + strPath + ". " +
                       std::strerror(errno));
        return;
    }
    // The mask is widened only once the log file is open.
    ACE_Log_Msg::instance()->priority_mask(LM_DEBUG | LM_INFO | LM_ERROR, ACE_Log_Msg::PROCESS);
}

// Administrator, properties, file sharing and quotas; auto-save follows once
// the stored state is back.
void CHalvoxenService::ApplySettings() {
    server::ServerNode& node = *m_pNode;
    if (m_settings.bAdminEnabled) {
        node.SetAdminAccount(m_settings.strAdminUsername, m_settings.strAdminPassword);
    } else {
        // Disabled administration is passed as an empty username and password.
        node.SetAdminAccount("", "");
    }
    node.SetServerName(m_settings.strServerName);
    node.SetServerPassword(m_settings.strServerPassword);
    node.SetRootDiskQuota(m_settings.nRootDiskQuota);
    node.SetMessageOfTheDay(m_settings.strMotd);
    node.SetAllowChannelCreation(m_settings.bAllowChannelCreation);
    node.SetAllowOperators(m_settings.bAllowOperators);
    node.SetMaxUsers(m_settings.nMaxUsers);
    node.SetOpMePassword(m_settings.strOpMePassword);
    // File sharing is attempted only with a configured root; its failure is logged and startup
    // continues.
    if (!m_settings.strFilesRoot.empty() && !node.SetFileSharing(m_settings.strFilesRoot)) {
        WriteErrorLine("File sharing failed to initialize properly.");
    }
    node.SetDefaultDiskQuota(m_settings.nChannelDiskQuota);
    node.SetMaxDiskUsage(m_settings.nMaxDiskUsage);
}

void CHalvoxenService::LoadBans() {
    for (const BanInfo& info : m_pBanList->GetBans()) {
        server::BannedUser ban;
        ban.userID = info.nUserID;
        ban.nickname = info.strNickname;
        ban.ipAddress = info.strAddress;
        ban.channelPath = info.strChannelPath;
        // The stored ban time is taken as seconds; each ban is keyed by its address.
        ban.banTime = ACE_Time_Value(info.nBanTime);
        m_pNode->AddBannedUser(info.strAddress, ban);
    }
}

// --- Reactors and hosting -----------------------------------------------------

// Raises the soft open-file limit to the hard one and warns when the
// descriptors left cannot hold every user; returns the TCP reactor's size:
// the limit, which a reactor may not exceed, up to kMaxReactorHandles.
int CHalvoxenService::RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        // Without the limit, the reactor size falls back to ACE's own handle count, capped the
        // same way.
        return std::min(ACE::max_handles(), kMaxReactorHandles);
    }
    // A failed raise leaves the old soft limit, which is then used.
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const int nLimit =
        static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(kMaxReactorHandles)));
    // Example: a limit of 1024 with 30 descriptors already open leaves 994; the warning appears
    // when nMaxUsers plus kSpareDescriptors exceeds that.
    const int nLeft = nLimit - CountOpenDescriptors();
    // The configured user count is capped at kMaxUsers for this check.
    const int nMaxUsers = std::min(m_settings.nMaxUsers, kMaxUsers);
    const int nNeeded = nMaxUsers + kSpareDescriptors;
    if (nLeft < nNeeded) {
        WriteErrorLine("Warning: the open-file limit leaves " + std::to_string(nLeft) +
                       " file descriptors for " + std::to_string(nMaxUsers) + " users; at least " +
                       std::to_string(nNeeded) + " are needed.");
    }
    return nLimit;
}

bool CHalvoxenService::CreateReactors() {
    const int nHandles = RaiseOpenFileLimit();
    // The ACE_Reactor is given ownership of the dev-poll implementation, which is sized to the
    // handle count from RaiseOpenFileLimit.
    m_pTcpReactor = std::make_unique<ACE_Reactor>(
        new ACE_Dev_Poll_Reactor(static_cast<size_t>(nHandles), true), true);
    // Installs the TCP reactor as the process-wide ACE_Reactor::instance and keeps the previous
    // one for Teardown to put back.
    m_pPreviousReactor = ACE_Reactor::instance(m_pTcpReactor.get());
    // The UDP reactor uses ACE's default implementation.
    m_pUdpReactor = std::make_unique<ACE_Reactor>();
    // A reactor that failed to initialise fails the startup; Teardown then restores the previous
    // singleton.
    if (!m_pTcpReactor->initialized() || !m_pUdpReactor->initialized()) {
        WriteErrorLine(GetServiceName() + " failed to create its reactors for " +
                       std::to_string(nHandles) + " handles.");
        return false;
    }
    return true;
}

bool CHalvoxenService::Launch() {
    const int nTcpPort = m_settings.nTcpPort;
    const int nUdpPort = m_settings.nUdpPort;
    // A port beyond 16 bits would be cut to another port; it is refused.
    const bool bPortsValid = nTcpPort > 0 && nTcpPort <= 65535 && nUdpPort > 0 && nUdpPort <= 65535;
    if (bPortsValid && m_pNode->StartServer(nTcpPort, nUdpPort, m_nBindAddress)) {
        return true;
    }
    // snprintf cuts the text at 511 characters, so a long bind address cannot overrun the buffer.
    char szText[512];
    if (m_strBindIp.empty()) {
        std::snprintf(szText, sizeof(szText),
                      "Unable to launch server using TCP port %d UDP port %d.\r\n"
                      "Make sure the ports are not currently in use.",
                      nTcpPort, nUdpPort);
    } else {
        std::snprintf(szText, sizeof(szText),
                      "Unable to launch server using IP-address %s TCP port %d UDP port %d.\r\n"
                      "Make sure the ports are not currently in use.",
                      m_strBindIp.c_str(), nTcpPort, nUdpPort);
    }
    WriteErrorLine(szText);
    return false;
}

void CHalvoxenService::StartReactorThreads() {
    ACE_Thread_Manager* pThreads = ACE_Thread_Manager::instance();
    for (ACE_Reactor* pReactor : {m_pTcpReactor.get(), m_pUdpReactor.get()}) {
        // Each reactor gets its own joinable thread, so EndReactorThreads can wait for both.
        const int nRet = pThreads->spawn(&RunReactorLoop, pReactor, THR_NEW_LWP | THR_JOINABLE);
        HV_VERIFY(nRet >= 0, "nRet>=0");
    }
    // Set only after both spawns, so EndReactorThreads does nothing if startup never got here.
    m_bReactorThreads = true;
}

// Meanwhile the service thread hands memory back to the system that bursts
// of event lines left free (a login storm of 1000 users queues about a
// million lines): the allocator would otherwise keep it for good. The
// reactor threads never do this themselves.
void CHalvoxenService::WaitForStop() {
    // Example: with no stop for a minute, the loop trims about twelve times.
    constexpr std::chrono::seconds kTrimInterval(5);
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // wait_for with a predicate returns true only once m_bStopSignalled is set, so timeouts and
    // spurious wakeups both lead to a trim.
    while (!m_stopCondition.wait_for(lock, kTrimInterval, [this] { return m_bStopSignalled; })) {
        // The mutex is released around malloc_trim so that Stop is never held up by it.
        lock.unlock();
        malloc_trim(0);
        lock.lock();
    }
}

void CHalvoxenService::EndReactorThreads() {
    // Guards against a second call, from Teardown after Run's own call or from the destructor.
    if (!m_bReactorThreads) {
        return;
    }
    m_bReactorThreads = false;
    HV_VERIFY(m_pTcpReactor->end_reactor_event_loop() >= 0, "endloop >= 0");
    m_pUdpReactor->end_reactor_event_loop();
    // Waits for every thread of the ACE thread manager, the two reactor threads among them.
    HV_VERIFY(ACE_Thread_Manager::instance()->wait() >= 0, "threadwait >= 0");
}

// Whatever exists goes, in the reverse order of creation.
void CHalvoxenService::Teardown() {
    // Reactor threads end before anything they dispatch into is destroyed.
    EndReactorThreads();
    m_pNode.reset();
    m_pUdpReactor.reset();
    if (m_pTcpReactor) {
        // The previous singleton is put back before the TCP reactor is deleted, so the singleton
        // never points to a freed reactor.
        ACE_Reactor::instance(m_pPreviousReactor);
        m_pPreviousReactor = nullptr;
        m_pTcpReactor.reset();
    }
    m_pListener.reset();
    if (m_pLog) {
        m_pLog->Detach();
        m_pLog.reset();
    }
    if (m_bAceInitialised) {
        // ACE::fini runs after every ACE object above it is gone.
        ACE::fini();
        m_bAceInitialised = false;
    }
    // The documents go last because the listener borrowed them.
    m_pFilesList.reset();
    m_pBanList.reset();
    m_pSettings.reset();
}

}  // namespace halvoxen
