// The engine behind the library's C functions: one administrator connection
// to a server, the model built from its events, and the file transfers.
//
// Threads. The program calls the public functions from its own thread; they
// never block on the network. They hand work to the network thread through a
// request queue woken by an eventfd, and read the model directly (it has its
// own lock). The network thread, owned here, alone touches the sockets, the
// transfer jobs and the local files of running transfers; it polls the wake
// descriptor, the command connection and every transfer connection, and
// does a bounded amount of work per readiness. A HostResolver thread looks
// host names up and queues the answer as a request.
//
// Posting. Messages go to the program's sink from the network thread only,
// under the post lock, which also guards the connection generation and the
// set of cancelled transfers. Disconnect, a new Connect and CancelTransfer
// take the same lock, so once they return no stale message can follow. The
// model's lock is never held while posting.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "client/AdminModel.h"
#include "client/ClientConnection.h"
#include "client/Halvoxen3.h"
#include "client/HostResolver.h"
#include "client/PostedMessage.h"
#include "client/TransferJob.h"

namespace halvoxen {
namespace client {

class AdminClient {
public:
    // An attempt that has not brought the welcome by then has failed.
    static constexpr std::chrono::seconds kConnectTimeout{15};
    // The server drops a session that has not pinged for a minute.
    static constexpr std::chrono::seconds kPingInterval{20};
    // An event line longer than this without its line end ends the connection.
    static constexpr std::size_t kMaxEventLine = 1024 * 1024;

    AdminClient();
    // Stops the network thread; running transfers end without a message.
    ~AdminClient();
    AdminClient(const AdminClient&) = delete;
    AdminClient& operator=(const AdminClient&) = delete;

    // Sets the sink and starts the network thread (once); false when the
    // thread or its wake descriptor cannot be created.
    bool Start(const HV_MessageSink& sink);

    // --- Program thread ---
    bool Connect(const std::string& strHost, int nPort);
    bool IsConnected() const;
    bool IsConnecting() const;
    void Disconnect();
    bool Login(const std::string& strUsername, const std::string& strPassword);
    // Queues a complete command line (with CR LF); false when not connected.
    bool SendCommand(const std::string& strLine);
    // Reports nError as a refused command at once, for commands the library
    // refuses before sending (an unknown channel or file ID). False when not
    // connected.
    bool RefuseCommand(int nError);
    // The new transfer ID, or 0 when nothing was started.
    int SendFile(int nChannelID, const std::string& strLocalPath);
    int RecvFile(int nChannelID, int nFileID, const std::string& strLocalPath);
    bool CancelTransfer(int nTransferID);

    const AdminModel& Model() const { return m_model; }

private:
    enum State { kDisconnected, kConnecting, kConnected };
    using Clock = std::chrono::steady_clock;
    using Request = std::function<void()>;
    using JobPtr = std::shared_ptr<TransferJob>;

    // --- Either thread ---
    void Enqueue(Request request);
    // Starts a new generation in nState: the messages of the old one stop,
    // its transfers are forgotten; the network thread is told to drop them.
    unsigned int NewGeneration(State nState);
    // The current generation while connected; false otherwise.
    bool ConnectedGeneration(unsigned int& nGeneration);
    int StartTransfer(int nChannelID, int nFile, bool bUpload, std::int64_t nFileSize,
                      const std::string& strFileName, const std::string& strLocalPath,
                      unsigned int nGeneration, const std::string& strChannelPath);

    // --- Network thread ---
    void Run();
    void RunRequests();
    int PollTimeout() const;
    void CheckTimers();
    void DropConnection();
    void BeginAttempt(unsigned int nGeneration);
    void OnResolved(unsigned int nGeneration, bool bOk, const sockaddr_in& address);
    void OnCommandReady(short nEvents);
    void HandleEventLine(const std::string& strLine);
    void QueueOnCommand(const std::string& strLine);
    // The command connection ended: 1476 before the welcome, 1477 after it.
    void ConnectionEnded();
    void StartRegistration(const JobPtr& pJob);
    void OnRegistrationAnswer(bool bAccepted, int nValue);
    void OnJobReady(int nTransferID, short nEvents);
    void ApplyProgress(const JobPtr& pJob, const TransferJob::Progress& progress);
    void AbortJob(int nTransferID);

    // Post-lock holders.
    void Post(unsigned int nGeneration, const PostedMessage& message);
    void Transition(unsigned int nGeneration, State nState, unsigned int nMessage);
    void PostTransferStarted(const TransferJob& job);
    void FinishTransfer(const TransferJob& job, int nError);

    AdminModel m_model;

    std::recursive_mutex m_postMutex;
    HV_MessageSink m_sink{};
    unsigned int m_nGeneration = 0;
    std::set<int> m_setCancelled;
    std::atomic<int> m_nState{kDisconnected};
    std::atomic<int> m_nLastTransferID{0};

    std::mutex m_requestMutex;
    std::deque<Request> m_deqRequests;
    int m_nWakeFd = -1;

    // Network thread only.
    bool m_bStop = false;
    unsigned int m_nNetGeneration = 0;
    bool m_bAttempting = false;
    bool m_bWelcomed = false;
    Clock::time_point m_tAttemptDeadline;
    Clock::time_point m_tNextPing;
    sockaddr_in m_serverAddress{};
    ClientConnection m_command;
    std::map<int, JobPtr> m_mJobs;
    std::deque<int> m_deqRegistrations;  // transfer IDs awaiting the server's answer

    std::thread m_thread;
    // Last: destroyed first, so its callback never outlives the queue.
    std::unique_ptr<HostResolver> m_pResolver;
};

}  // namespace client
}  // namespace halvoxen
