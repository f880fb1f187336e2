/*
 * Implements the log back end. Attach makes ACE hand every record to log, which writes it under
 * the mutex to whichever of the file, syslog and standard error are switched on. OpenFile and
 * EndStartupOutputs change those switches while lines keep flowing, and Detach gives ACE back the
 * back end and output flags saved by Attach. The mutex guards the descriptor and the switches, so
 * no line is written to a descriptor that another thread is closing.
 */
#include "service/ServiceLog.h"

#include <ace/Log_Msg.h>
#include <ace/Log_Record.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvoxen {

namespace {

// All of ACE's output destinations. Attach clears every one but CUSTOM, so ACE itself prints
// nothing. Detach masks the saved flags with this set, so it restores only output bits.
const unsigned long kOutputFlags = ACE_Log_Msg::STDERR | ACE_Log_Msg::LOGGER |
                                   ACE_Log_Msg::OSTREAM | ACE_Log_Msg::MSG_CALLBACK |
                                   ACE_Log_Msg::SYSLOG | ACE_Log_Msg::CUSTOM;

// ACE's priority values grow with severity, so this range covers error, critical, alert and
// emergency, and excludes warning and below.
bool IsErrorLevel(ACE_UINT32 nType) {
    return nType >= LM_ERROR && nType <= LM_EMERGENCY;
}

int SyslogPriority(ACE_UINT32 nType) {
    switch (nType) {
        case LM_EMERGENCY:
            return LOG_EMERG;
        case LM_ALERT:
            return LOG_ALERT;
        case LM_CRITICAL:
            return LOG_CRIT;
        case LM_ERROR:
            return LOG_ERR;
        case LM_WARNING:
            return LOG_WARNING;
        case LM_NOTICE:
            return LOG_NOTICE;
        case LM_INFO:
            return LOG_INFO;
        // Any other ACE type, such as LM_DEBUG or LM_TRACE, goes to syslog at debug priority.
        default:
            return LOG_DEBUG;
    }
}

// Writes all of the bytes unless the descriptor fails.
void WriteAll(int fd, const std::string& strData) {
    size_t nDone = 0;
    while (nDone < strData.size()) {
        const ssize_t nWritten = ::write(fd, strData.data() + nDone, strData.size() - nDone);
        // A signal that interrupts the write before any byte goes out makes it retry; a short
        // write carries on from nDone.
        if (nWritten < 0 && errno == EINTR) {
            continue;
        }
        // On an error or a zero-byte write, the rest of the line is dropped rather than retried
        // forever.
        if (nWritten <= 0) {
            return;
        }
        nDone += static_cast<size_t>(nWritten);
    }
}

}  // namespace

ServiceLog::ServiceLog(const std::string& strIdentity) : m_strIdentity(strIdentity) {}

ServiceLog::~ServiceLog() {
    Detach();
}

void ServiceLog::Attach(bool bErrorsToStderr) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second Attach is ignored, so the saved back end and flags stay those from before the
        // first.
        if (m_bAttached) {
            return;
        }
        m_bAttached = true;
        m_bSyslog = true;
        m_bErrorsToStderr = bErrorsToStderr;
    }
    ::openlog(m_strIdentity.c_str(), LOG_PID, LOG_DAEMON);
    ACE_Log_Msg* pLog = ACE_Log_Msg::instance();
    m_nPreviousFlags = pLog->flags();
    // msg_backend returns the back end it replaces, which Detach puts back.
    m_pPreviousBackend = ACE_Log_Msg::msg_backend(this);
    // Opening with CUSTOM routes records to the back end just installed. The flag changes after it
    // leave CUSTOM as the only output.
    pLog->open(m_strIdentity.c_str(), ACE_Log_Msg::CUSTOM);
    pLog->clr_flags(kOutputFlags & ~ACE_Log_Msg::CUSTOM);
    pLog->set_flags(ACE_Log_Msg::CUSTOM);
}

void ServiceLog::Detach() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bAttached) {
            return;
        }
        // Cleared first, so a concurrent second Detach returns at once.
        m_bAttached = false;
    }
    ACE_Log_Msg* pLog = ACE_Log_Msg::instance();
    pLog->clr_flags(kOutputFlags);
    ACE_Log_Msg::msg_backend(m_pPreviousBackend);
    pLog->set_flags(m_nPreviousFlags & kOutputFlags);
    // The file and syslog are closed under the mutex, so a log call on another thread finishes its
    // write first.
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseFile();
    if (m_bSyslog) {
        ::closelog();
        m_bSyslog = false;
    }
    m_bErrorsToStderr = false;
}

bool ServiceLog::OpenFile(const std::string& strPath) {
    // The file is opened before the mutex is taken. The old file is closed only once the new one
    // has opened, so a failed open leaves the old file in use.
    const int fd = ::open(strPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseFile();
    m_fdFile = fd;
    return true;
}

bool ServiceLog::IsFileOpen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fdFile >= 0;
}

void ServiceLog::EndStartupOutputs() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bErrorsToStderr = false;
    if (m_bSyslog) {
        ::closelog();
        m_bSyslog = false;
    }
}

// The caller holds m_mutex.
void ServiceLog::CloseFile() {
    if (m_fdFile >= 0) {
        ::close(m_fdFile);
        m_fdFile = -1;
    }
}

// ACE's open, reset and close hooks do nothing; Attach, OpenFile and Detach manage the outputs.
int ServiceLog::open(const ACE_TCHAR*) {
    return 0;
}

int ServiceLog::reset() {
    return 0;
}

int ServiceLog::close() {
    return 0;
}

ssize_t ServiceLog::log(ACE_Log_Record& record) {
    std::string strLine = record.msg_data();
    // For example, "started" becomes "started\n", "ok\n" stays as it is, and an empty record
    // becomes a lone "\n".
    if (strLine.empty() || strLine.back() != '\n') {
        strLine += '\n';
    }
    const ACE_UINT32 nType = record.type();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_fdFile >= 0) {
        WriteAll(m_fdFile, strLine);
    }
    // Syslog gets the line without its final newline. For "started\n" (8 bytes), the precision 7
    // stops before it.
    if (m_bSyslog) {
        ::syslog(SyslogPriority(nType), "%.*s", static_cast<int>(strLine.size() - 1),
                 strLine.c_str());
    }
    if (m_bErrorsToStderr && IsErrorLevel(nType)) {
        WriteAll(STDERR_FILENO, strLine);
    }
    // The count includes any newline added above.
    return static_cast<ssize_t>(strLine.size());
}

// The text goes through "%s", so a percent sign inside it is printed as it is rather than read as
// a directive.
void WriteErrorLine(const std::string& strText) {
    ACE_Log_Msg::instance()->log(LM_ERROR, ACE_TEXT("%s\n"), strText.c_str());
}

}  // namespace halvoxen
