// Where the server program's log lines go. Installed as ACE's custom logging
// back end, so every line written through ACE's logging facility (the event
// lines, the start-up errors and the assertion reports) passes through here
// and reaches, each while switched on:
//   - the log file, opened for appending with owner-only permissions: every line;
//   - syslog under the service's identity: every line, until the server has
//     started (the log file alone takes over from then on);
//   - standard error: error-level lines only, while a console run starts.
// Each record is written as one line: a record that lost its line end to
// ACE's message length limit gets one back.
//
// Ownership and threads: owned by the run of the service, which attaches it
// before the first line and detaches it after the last. ACE calls Log from
// any thread; a mutex serialises the sinks, and the switches may be changed
// from any thread.
#pragma once

#include <ace/Log_Msg_Backend.h>

#include <mutex>
#include <string>

namespace halvoxen {

class ServiceLog : public ACE_Log_Msg_Backend {
public:
    // strIdentity names the program in syslog; it must outlive this object.
    explicit ServiceLog(const std::string& strIdentity);
    ~ServiceLog() override;

    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // Makes this ACE's only output: syslog on, standard error for
    // error-level lines when bErrorsToStderr.
    void Attach(bool bErrorsToStderr);
    // Gives ACE its previous back end back and closes the log file.
    void Detach();

    // Opens (creating with mode 0600) the log file for appending; false with
    // errno set when it cannot be opened.
    bool OpenFile(const std::string& strPath);
    bool IsFileOpen() const;
    // From now on only the log file receives lines.
    void EndStartupOutputs();

    // --- ACE_Log_Msg_Backend ---
    int open(const ACE_TCHAR* szLoggerKey) override;
    int reset() override;
    int close() override;
    ssize_t log(ACE_Log_Record& record) override;

private:
    void CloseFile();

    const std::string& m_strIdentity;
    mutable std::mutex m_mutex;
    int m_fdFile = -1;
    bool m_bSyslog = false;
    bool m_bErrorsToStderr = false;
    bool m_bAttached = false;
    ACE_Log_Msg_Backend* m_pPreviousBackend = nullptr;
    unsigned long m_nPreviousFlags = 0;
};

// Writes an error-level message as its text alone, without a time stamp.
void WriteErrorLine(const std::string& strText);

}  // namespace halvoxen
