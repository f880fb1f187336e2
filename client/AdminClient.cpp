/*
 * Runs an admin client's network work on one background thread while the program's thread calls
 * the public methods. Program-side calls check state shared under m_postMutex, then enqueue
 * closures into a deque and signal an eventfd. The network thread polls the command socket and
 * every transfer job's socket, then runs the queued closures and its timers. Each connect or
 * disconnect starts a new generation, and Post forwards only messages of the current generation,
 * so a superseded connection never reaches the sink. Transfers are registered over the command
 * connection, answered in order, then claimed by a TransferJob with its own socket; the outcome is
 * posted unless the transfer was cancelled.
 */
#include "client/AdminClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "client/ClientText.h"
#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"

namespace halvoxen {
namespace client {

namespace {

using PostLock = std::lock_guard<std::recursive_mutex>;

// The name is lowercased so event matching ignores case: "Welcome" and "welcome" are handled
// alike.
std::string LowerName(const std::string& strLine) {
    std::string strName;
    GetCommandName(strLine, strName);
    std::transform(strName.begin(), strName.end(), strName.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return strName;
}

// "dir/a.txt" gives "a.txt", and "dir/" gives "", which SendFile rejects.
std::string BaseName(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

}  // namespace

AdminClient::AdminClient()
    : m_pResolver(
          new HostResolver([this](unsigned int nGeneration, bool bOk, const sockaddr_in& address) {
              Enqueue([this, nGeneration, bOk, address] { OnResolved(nGeneration, bOk, address); });
          })) {}

AdminClient::~AdminClient() {
    // The resolver goes first so no callback can enqueue into an object being destroyed. m_bStop
    // is set by a request, so only the network thread touches it.
    m_pResolver.reset();
    if (m_thread.joinable()) {
        Enqueue([this] { m_bStop = true; });
        m_thread.join();
    }
    if (m_nWakeFd >= 0) {
        ::close(m_nWakeFd);
    }
}

// A second Start only replaces the sink and returns true. If the eventfd cannot be made, no thread
// starts and the call returns false.
bool AdminClient::Start(const HV_MessageSink& sink) {
    {
        PostLock lock(m_postMutex);
        m_sink = sink;
    }
    if (m_thread.joinable()) {
        return true;
    }
    m_nWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_nWakeFd < 0) {
        return false;
    }
    m_thread = std::thread(&AdminClient::Run, this);
    return true;
}

// --- Requests and generations ------------------------------------------------------

void AdminClient::Enqueue(Request request) {
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        m_deqRequests.push_back(std::move(request));
    }
    if (m_nWakeFd >= 0) {
        const std::uint64_t nOne = 1;
        // A full counter already means "wake up"; nothing is lost.
        [[maybe_unused]] ssize_t n = ::write(m_nWakeFd, &nOne, sizeof(nOne));
    }
}

unsigned int AdminClient::NewGeneration(State nState) {
    unsigned int nGeneration = 0;
    {
        PostLock lock(m_postMutex);
        // Raising the generation under the lock drops every message still queued for the old one.
        // Transfer records vanish at once, while the network side is torn down later by
        // DropConnection.
        nGeneration = ++m_nGeneration;
        m_nState = nState;
        m_model.RemoveAllTransfers();
    }
    Enqueue([this] { DropConnection(); });
    return nGeneration;
}

bool AdminClient::ConnectedGeneration(unsigned int& nGeneration) {
    PostLock lock(m_postMutex);
    nGeneration = m_nGeneration;
    return m_nState == kConnected;
}

// --- Program thread: connection and commands ---------------------------------------

bool AdminClient::Connect(const std::string& strHost, int nPort) {
    if (!m_thread.joinable() || strHost.empty() || nPort <= 0 || nPort > 65535 ||
        m_nState != kDisconnected) {
        return false;
    }
    const unsigned int nGeneration = NewGeneration(kConnecting);
    // Requests run in order: DropConnection, then BeginAttempt, then OnResolved. OnResolved is
    // enqueued only after this line, so it sees m_nNetGeneration already set and m_bAttempting
    // true.
    Enqueue([this, nGeneration] { BeginAttempt(nGeneration); });
    m_pResolver->Resolve(nGeneration, strHost, nPort);
    return true;
}

bool AdminClient::IsConnected() const {
    return m_nState == kConnected;
}

bool AdminClient::IsConnecting() const {
    return m_nState == kConnecting;
}

void AdminClient::Disconnect() {
    NewGeneration(kDisconnected);
}

bool AdminClient::Login(const std::string& strUsername, const std::string& strPassword) {
    std::string strLine = "admin";
    AppendTextProperty(strLine, "username", strUsername);
    AppendTextProperty(strLine, "password", strPassword);
    FinishEventLine(strLine);
    if (!SendCommand(strLine)) {
        return false;
    }
    // The name is recorded once the line is queued, not when the server accepts it.
    m_model.SetLoginName(strUsername);
    return true;
}

bool AdminClient::SendCommand(const std::string& strLine) {
    unsigned int nGeneration = 0;
    if (!ConnectedGeneration(nGeneration)) {
        return false;
    }
    Enqueue([this, nGeneration, strLine] {
        // This is checked again on the network thread, since a Disconnect or reconnect may have
        // come in between. The line is then dropped although true was returned.
        if (nGeneration == m_nNetGeneration && m_bWelcomed) {
            QueueOnCommand(strLine);
        }
    });
    return true;
}

bool AdminClient::RefuseCommand(int nError) {
    unsigned int nGeneration = 0;
    if (!ConnectedGeneration(nGeneration)) {
        return false;
    }
    Enqueue([this, nGeneration, nError] {
        // The error travels through the queue, so it reaches the sink in order with the network
        // thread's other messages.
        Post(nGeneration, {HV_MSG_COMMAND_ERROR, static_cast<std::intptr_t>(nError), 0});
    });
    return true;
}

// --- Program thread: transfers -----------------------------------------------------

int AdminClient::SendFile(int nChannelID, const std::string& strLocalPath) {
    unsigned int nGeneration = 0;
    std::string strChannelPath;
    const std::string strFileName = BaseName(strLocalPath);
    // 0 means failure; transfer IDs start at 1.
    if (!ConnectedGeneration(nGeneration) || !m_model.IsLoggedIn() || strFileName.empty() ||
        !m_model.GetChannelPath(nChannelID, strChannelPath)) {
        return 0;
    }
    const int nFile = ::open(strLocalPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // Only regular files are sent, and the descriptor is closed on every rejection.
    if (nFile < 0 || ::fstat(nFile, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (nFile >= 0) {
            ::close(nFile);
        }
        return 0;
    }
    return StartTransfer(nChannelID, nFile, true, status.st_size, strFileName, strLocalPath,
                         nGeneration, strChannelPath);
}

int AdminClient::RecvFile(int nChannelID, int nFileID, const std::string& strLocalPath) {
    unsigned int nGeneration = 0;
    std::string strChannelPath;
    std::string strFileName;
    std::int64_t nFileSize = 0;
    if (!ConnectedGeneration(nGeneration) || !m_model.IsLoggedIn() || strLocalPath.empty() ||
        !m_model.GetChannelPath(nChannelID, strChannelPath) ||
        !m_model.GetFile(nChannelID, nFileID, strFileName, nFileSize)) {
        return 0;
    }
    // The local file is created or truncated now, before the server has accepted anything.
    const int nFile = ::open(strLocalPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (nFile < 0) {
        return 0;
    }
    return StartTransfer(nChannelID, nFile, false, nFileSize, strFileName, strLocalPath,
                         nGeneration, strChannelPath);
}

int AdminClient::StartTransfer(int nChannelID, int nFile, bool bUpload, std::int64_t nFileSize,
                               const std::string& strFileName, const std::string& strLocalPath,
                               unsigned int nGeneration, const std::string& strChannelPath) {
    const int nTransferID = ++m_nLastTransferID;
    FileTransferRecord record{};
    CopyTextField(record.szLocalPath, strLocalPath);
    record.nTransferID = nTransferID;
    record.bUpload = bUpload;
    CopyTextField(record.szFileName, strFileName);
    record.nFileSize = nFileSize;
    record.nChannelID = nChannelID;
    // The record exists before the job is queued, so CancelTransfer can find it at once.
    m_model.AddTransfer(record);
    JobPtr pJob = std::make_shared<TransferJob>(nTransferID, nGeneration, bUpload, nFile, nFileSize,
                                                strFileName, strChannelPath, strLocalPath);
    Enqueue([this, pJob] { StartRegistration(pJob); });
    return nTransferID;
}

bool AdminClient::CancelTransfer(int nTransferID) {
    {
        PostLock lock(m_postMutex);
        // Removing the record and marking it cancelled under the same lock as FinishTransfer means
        // either the finish sees the mark and stays silent, or the record is already gone and this
        // returns false.
        if (!m_model.RemoveTransfer(nTransferID)) {
            return false;
        }
        m_setCancelled.insert(nTransferID);
    }
    Enqueue([this, nTransferID] { AbortJob(nTransferID); });
    return true;
}

// --- Posting -------------------------------------------------------------------------

void AdminClient::Post(unsigned int nGeneration, const PostedMessage& message) {
    // The mutex is recursive because Transition, PostTransferStarted and FinishTransfer call Post
    // while already holding it.
    PostLock lock(m_postMutex);
    if (nGeneration == m_nGeneration && m_sink.pfnPost != nullptr) {
        m_sink.pfnPost(m_sink.pTarget, message.nMessage, message.wParam, message.lParam);
    }
}

void AdminClient::Transition(unsigned int nGeneration, State nState, unsigned int nMessage) {
    PostLock lock(m_postMutex);
    // An old generation's outcome changes neither the state nor the sink.
    if (nGeneration == m_nGeneration) {
        m_nState = nState;
        Post(nGeneration, {nMessage, 0, 0});
    }
}

void AdminClient::PostTransferStarted(const TransferJob& job) {
    PostLock lock(m_postMutex);
    if (m_setCancelled.count(job.TransferID()) == 0) {
        Post(job.Generation(),
             {HV_MSG_TRANSFER_STARTED, static_cast<std::intptr_t>(job.TransferID()), 0});
    }
}

// The record goes before the message, so the program never finds a
// finished transfer still listed.
void AdminClient::FinishTransfer(const TransferJob& job, int nError) {
    PostLock lock(m_postMutex);
    m_model.RemoveTransfer(job.TransferID());
    if (m_setCancelled.erase(job.TransferID()) != 0) {
        return;
    }
    if (nError == HV3_SUCCESS) {
        Post(job.Generation(),
             {HV_MSG_TRANSFER_COMPLETED, static_cast<std::intptr_t>(job.TransferID()), 0});
    } else {
        Post(job.Generation(),
             {HV_MSG_TRANSFER_FAILED, static_cast<std::intptr_t>(job.TransferID()),
              static_cast<std::intptr_t>(nError)});
    }
}

// --- Network thread: the loop --------------------------------------------------------

void AdminClient::Run() {
    std::vector<pollfd> vecFds;
    std::vector<int> vecJobIDs;
    while (!m_bStop) {
        // vecFds[0] is the eventfd, then the command socket if open, then the job sockets in
        // vecJobIDs order. Jobs without a socket are not polled.
        vecFds.assign(1, pollfd{m_nWakeFd, POLLIN, 0});
        const bool bCommand = m_command.IsOpen();
        if (bCommand) {
            vecFds.push_back(pollfd{m_command.Socket(), m_command.WantedEvents(), 0});
        }
        vecJobIDs.clear();
        for (const auto& entry : m_mJobs) {
            if (entry.second->Socket() >= 0) {
                vecFds.push_back(pollfd{entry.second->Socket(), entry.second->WantedEvents(), 0});
                vecJobIDs.push_back(entry.first);
            }
        }
        // EINTR just runs another pass; any other poll error ends the thread.
        if (::poll(vecFds.data(), vecFds.size(), PollTimeout()) < 0 && errno != EINTR) {
            break;
        }
        // Socket events first: the requests below may close and reopen them.
        std::size_t nIndex = 1;
        if (bCommand) {
            if (vecFds[nIndex].revents != 0) {
                OnCommandReady(vecFds[nIndex].revents);
            }
            ++nIndex;
        }
        // OnJobReady looks the job up again by ID, since an earlier handler in this pass may have
        // removed it.
        for (int nTransferID : vecJobIDs) {
            if (vecFds[nIndex].revents != 0) {
                OnJobReady(nTransferID, vecFds[nIndex].revents);
            }
            ++nIndex;
        }
        if (vecFds[0].revents != 0) {
            // Reading resets the eventfd counter, so the next poll blocks until a new request
            // arrives.
            std::uint64_t nCount = 0;
            [[maybe_unused]] ssize_t n = ::read(m_nWakeFd, &nCount, sizeof(nCount));
        }
        RunRequests();
        CheckTimers();
    }
    m_command.Close();
    m_mJobs.clear();
}

void AdminClient::RunRequests() {
    std::deque<Request> deqRequests;
    {
        std::lock_guard<std::mutex> lock(m_requestMutex);
        // The requests run outside the lock, so they may enqueue more. Those wait for the next
        // pass, which poll starts at once because the eventfd was written.
        deqRequests.swap(m_deqRequests);
    }
    for (Request& request : deqRequests) {
        request();
    }
}

int AdminClient::PollTimeout() const {
    Clock::time_point tNext = Clock::time_point::max();
    if (m_bAttempting) {
        tNext = m_tAttemptDeadline;
    }
    if (m_bWelcomed && m_command.IsOpen()) {
        tNext = std::min(tNext, m_tNextPing);
    }
    if (tNext == Clock::time_point::max()) {
        // -1 makes poll wait until a socket or request wakes it.
        return -1;
    }
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(tNext - Clock::now()).count();
    // The +1 rounds up past the deadline. Example: 2.7 ms left casts to 2, becomes 3, so poll does
    // not wake just early and spin.
    return static_cast<int>(std::max<std::int64_t>(0, remaining + 1));
}

void AdminClient::CheckTimers() {
    const Clock::time_point tNow = Clock::now();
    // An expired attempt ends the connection before any ping is considered.
    if (m_bAttempting && tNow >= m_tAttemptDeadline) {
        ConnectionEnded();
    } else if (m_bWelcomed && m_command.IsOpen() && tNow >= m_tNextPing) {
        m_tNextPing = tNow + kPingInterval;
        QueueOnCommand("ping\r\n");
    }
}

// --- Network thread: the command connection --------------------------------------

// Ends the command connection and every transfer without a message: the
// generation they belong to is over.
void AdminClient::DropConnection() {
    // No messages are posted here: the generation has already moved on, so Post would drop them
    // anyway.
    m_command.Close();
    m_bAttempting = false;
    m_bWelcomed = false;
    m_deqRegistrations.clear();
    while (!m_mJobs.empty()) {
        AbortJob(m_mJobs.begin()->first);
    }
}

void AdminClient::BeginAttempt(unsigned int nGeneration) {
    m_nNetGeneration = nGeneration;
    // The model starts empty for each attempt.
    m_model.Clear();
    m_bAttempting = true;
    m_tAttemptDeadline = Clock::now() + kConnectTimeout;
}

void AdminClient::OnResolved(unsigned int nGeneration, bool bOk, const sockaddr_in& address) {
    // Results for an earlier generation, or for an attempt already ended, are ignored.
    if (nGeneration != m_nNetGeneration || !m_bAttempting) {
        return;
    }
    m_serverAddress = address;
    if (!bOk || !m_command.Connect(address)) {
        ConnectionEnded();
    }
}

void AdminClient::OnCommandReady(short nEvents) {
    if (m_command.IsConnecting()) {
        // While connecting, readiness only completes or fails the connect; no data is read.
        if (!m_command.CompleteConnect()) {
            ConnectionEnded();
        }
        return;
    }
    if (nEvents & (POLLIN | POLLHUP | POLLERR)) {
        const bool bOpen = m_command.Receive();
        std::string& strInput = m_command.Input();
        std::string strLine;
        // IsOpen is checked per line because handling a line may end the connection.
        while (m_command.IsOpen() && ExtractCommandLine(strInput, strLine, strInput)) {
            HandleEventLine(StripLineEnd(strLine));
        }
        if (!m_command.IsOpen()) {
            return;
        }
        // A closed socket, or an unfinished line longer than kMaxEventLine, ends the connection.
        if (!bOpen || strInput.size() > kMaxEventLine) {
            ConnectionEnded();
            return;
        }
    }
    // Pending output is flushed on every readiness event.
    if (!m_command.Flush()) {
        ConnectionEnded();
    }
}

void AdminClient::HandleEventLine(const std::string& strLine) {
    const std::string strName = LowerName(strLine);
    PropertyMap properties;
    ParseProperties(strLine, properties);  // an event without fields has none
    if (!m_bWelcomed) {
        // Nothing counts before the welcome.
        if (strName == "welcome") {
            m_bWelcomed = true;
            m_bAttempting = false;
            // Pinging starts only after the welcome.
            m_tNextPing = Clock::now() + kPingInterval;
            m_model.ApplyEvent(strName, properties);
            Transition(m_nNetGeneration, kConnected, HV_MSG_CONNECT_SUCCESS);
        }
        return;
    }
    if (strName == "error") {
        int nError = 0;
        GetIntProperty(properties, "number", nError);
        Post(m_nNetGeneration, {HV_MSG_COMMAND_ERROR, static_cast<std::intptr_t>(nError), 0});
    } else if (strName == "fileaccepted" || strName == "filerejected") {
        int nValue = 0;
        // An accept carries the server's transfer ID; a reject carries an error number.
        GetIntProperty(properties, strName == "fileaccepted" ? "transferid" : "number", nValue);
        OnRegistrationAnswer(strName == "fileaccepted", nValue);
    } else {
        for (const PostedMessage& message : m_model.ApplyEvent(strName, properties)) {
            Post(m_nNetGeneration, message);
        }
    }
}

void AdminClient::QueueOnCommand(const std::string& strLine) {
    // A server that leaves megabytes of our commands unread is gone.
    if (!m_command.Queue(strLine)) {
        ConnectionEnded();
    }
}

void AdminClient::ConnectionEnded() {
    // Calling this again after the connection has ended does nothing.
    if (!m_command.IsOpen() && !m_bAttempting) {
        return;
    }
    const bool bWelcomed = m_bWelcomed;
    m_command.Close();
    m_bAttempting = false;
    m_bWelcomed = false;
    // Losing a welcomed connection and failing to establish one post different messages.
    Transition(m_nNetGeneration, kDisconnected,
               bWelcomed ? HV_MSG_CONNECTION_LOST : HV_MSG_CONNECT_FAILED);
    // Registrations can no longer be answered; claimed transfers run on.
    for (int nTransferID : m_deqRegistrations) {
        auto ite = m_mJobs.find(nTransferID);
        if (ite != m_mJobs.end()) {
            JobPtr pJob = ite->second;
            m_mJobs.erase(ite);
            FinishTransfer(*pJob, HV3_ERR_TRANSFER_FAILED);
        }
    }
    m_deqRegistrations.clear();
}

// --- Network thread: transfers -------------------------------------------------------

void AdminClient::StartRegistration(const JobPtr& pJob) {
    // A job queued for an earlier generation or before the welcome fails at once; its message is
    // posted only if its generation is still current.
    if (pJob->Generation() != m_nNetGeneration || !m_bWelcomed) {
        FinishTransfer(*pJob, HV3_ERR_TRANSFER_FAILED);
        return;
    }
    m_mJobs[pJob->TransferID()] = pJob;
    // The deque is filled in the same order as the lines are sent, which is what
    // OnRegistrationAnswer relies on.
    m_deqRegistrations.push_back(pJob->TransferID());
    QueueOnCommand(pJob->RegistrationLine());
}

// The server answers registrations in the order they were sent. A transfer
// cancelled meanwhile keeps its place in the queue, so the answers still
// pair up; its registration is left to the server.
void AdminClient::OnRegistrationAnswer(bool bAccepted, int nValue) {
    if (m_deqRegistrations.empty()) {
        return;
    }
    const int nTransferID = m_deqRegistrations.front();
    m_deqRegistrations.pop_front();
    auto ite = m_mJobs.find(nTransferID);
    if (ite == m_mJobs.end()) {
        return;
    }
    JobPtr pJob = ite->second;
    if (!bAccepted) {
        m_mJobs.erase(ite);
        // A rejection with no number falls back to a generic transfer failure.
        FinishTransfer(*pJob, nValue != 0 ? nValue : HV3_ERR_TRANSFER_FAILED);
        return;
    }
    m_model.SetTransferServerID(nTransferID, nValue);
    // Claim receives the server's ID and the address already used for the command connection.
    ApplyProgress(pJob, pJob->Claim(nValue, m_serverAddress));
}

void AdminClient::OnJobReady(int nTransferID, short nEvents) {
    auto ite = m_mJobs.find(nTransferID);
    if (ite != m_mJobs.end()) {
        JobPtr pJob = ite->second;
        ApplyProgress(pJob, pJob->OnReady(nEvents));
    }
}

void AdminClient::ApplyProgress(const JobPtr& pJob, const TransferJob::Progress& progress) {
    // The model is updated before any message, so the program reads current progress.
    m_model.SetTransferProgress(pJob->TransferID(), pJob->FileSize(), pJob->Transferred());
    if (progress.bStarted) {
        PostTransferStarted(*pJob);
    }
    if (progress.bFinished) {
        // The job leaves the map before FinishTransfer so no later poll includes it.
        m_mJobs.erase(pJob->TransferID());
        FinishTransfer(*pJob, progress.nError);
    }
}

// Destroying the job closes its connection and removes a partial download.
void AdminClient::AbortJob(int nTransferID) {
    // Only the cancellation mark needs the lock; m_mJobs belongs to the network thread.
    m_mJobs.erase(nTransferID);
    PostLock lock(m_postMutex);
    m_setCancelled.erase(nTransferID);
}

}  // namespace client
}  // namespace halvoxen
