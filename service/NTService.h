// The service framework of the server program on Linux: the command line,
// the install, remove, start and stop actions on the systemd unit
// "halvoxen.service" (through systemctl), and the three ways of running the
// server body: in the console (-d), as a daemon (-f), or as the systemd
// service (no action given, NOTIFY_SOCKET set), which hears the service
// states through sd_notify.
//
// While the body runs, SIGINT and SIGTERM are blocked in every thread and no
// handler runs: the control thread reads them from a signalfd and calls Stop,
// which must only signal the body (Run waits for it).
//
// Ownership and threads: one object per process, made by main. Everything
// but Stop runs on the thread that calls ProcessCommandLine (the service
// thread); Stop and SetServiceState also run on the control thread.
#pragma once

#include <string>

namespace halvoxen {

class Systemctl;

class CNTService {
public:
    enum ServiceState { kStartPending, kRunning, kStopPending, kStopped };

    // The display name is the service name when none is given.
    explicit CNTService(const std::string& strServiceName, const std::string& strDisplayName = "");
    virtual ~CNTService();

    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // Does what the command line asks and returns the exit code: 0 after a
    // clean stop, a successful action or the help, 1 after a fatal start-up
    // error or a failed action.
    int ProcessCommandLine(int argc, char** argv);

    // Reports the body's state: to systemd when running as its service, to
    // the waiting parent when running as a daemon; nothing in the console.
    // A report systemd refuses is logged ("SetServiceStatus() failed").
    bool SetServiceState(ServiceState eState, int nWaitHintMs, int nExitCode);

    // Writes one message to syslog under the service name (a syslog
    // priority such as LOG_ERR).
    void LogEvent(const std::string& strText, int nPriority);

    const std::string& GetServiceName() const { return m_strServiceName; }
    const std::string& GetDisplayName() const { return m_strDisplayName; }
    // True when running under -d or -f rather than under systemd.
    bool IsConsoleMode() const { return m_bConsoleMode; }
    // True under -d: the console is the operator's.
    bool IsInteractive() const { return m_bConsoleMode && !m_bHidden; }
    // The server's own directory: -w DIR when given, else the executable's.
    std::string GetServerDirectory() const;

    // The unit the actions manage, and where its file goes (the directory
    // is HALVOXEN_UNIT_DIR when set, else /etc/systemd/system).
    static const char* const kUnitName;
    static std::string GetUnitPath();

protected:
    // The server body: true after a clean stop, false after a fatal start-up
    // error.
    virtual bool Run() = 0;
    // A stop request, from the control thread: it must only signal.
    virtual void Stop() = 0;

    // No action given: run as the systemd service, or explain why not.
    virtual bool RunDispatcher();
    virtual bool InstallService();
    virtual bool RemoveService();
    virtual bool EndRunningService();
    virtual bool StartInstalledService();
    // -d (bHidden false) runs in this console, -f (true) as a daemon.
    virtual bool DebugService(bool bHidden);

private:
    bool ServiceMain();
    // Run with the control thread listening for the stop signals.
    bool RunControlled();
    void ControlThread(int fdSignals, int fdQuit);
    // Detaches from the terminal; only the daemon returns (true), while the
    // starting process ends with the daemon's start-up result.
    bool Daemonize();
    void ReportDaemonReady(bool bStarted);

    bool OpenServiceManager(Systemctl& ctl);
    bool OpenService();
    bool StopUnit(Systemctl& ctl);
    bool WriteUnitFile(const std::string& strExecutable, std::string& strError);

    std::string m_strServiceName;
    std::string m_strDisplayName;
    bool m_bConsoleMode = false;
    bool m_bHidden = false;
    bool m_bSystemd = false;
    int m_fdDaemonReady = -1;    // the daemon's report pipe to its starter
    std::string m_strAccount;    // -l
    std::string m_strPassword;   // -p: accepted, systemd needs none
    std::string m_strDirectory;  // -w
};

}  // namespace halvoxen
