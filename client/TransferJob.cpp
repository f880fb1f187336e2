/*
 * Drives one transfer as a phase machine fed by the network thread's poll loop. Claim opens the
 * transfer connection. OnReady then reads input, handles protocol lines until the raw bytes begin,
 * writes download data or queues upload data, and flushes. WantedEvents tells the poll loop what
 * to wait for, and each step reports through a Progress value. Finish closes the connection and
 * the file on any outcome but marks the phase done only on success, which the destructor uses to
 * decide whether to delete a download.
 */
#include "client/TransferJob.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "client/ClientText.h"
#include "protocol/CommandLine.h"
#include "protocol/ErrorCodes.h"

namespace halvoxen {
namespace client {

namespace {

// Upload data is read from the file while less than this waits for the socket.
constexpr std::size_t kUploadLowWater = 256 * 1024;
constexpr std::size_t kUploadChunk = 65536;
// Lines on a transfer connection are short; a peer that sends more without a
// line end is not our server.
constexpr std::size_t kMaxTransferLine = 65536;

}  // namespace

TransferJob::TransferJob(int nTransferID, unsigned int nGeneration, bool bUpload, int nFile,
                         std::int64_t nFileSize, const std::string& strFileName,
                         const std::string& strChannelPath, const std::string& strLocalPath)
    : m_nTransferID(nTransferID),
      m_nGeneration(nGeneration),
      m_bUpload(bUpload),
      m_nFile(nFile),
      m_nFileSize(nFileSize),
      m_strFileName(strFileName),
      m_strChannelPath(strChannelPath),
      m_strLocalPath(strLocalPath) {}

TransferJob::~TransferJob() {
    m_connection.Close();
    if (m_nFile >= 0) {
        ::close(m_nFile);
    }
    // A download that did not complete leaves no partial file behind.
    if (!m_bUpload && m_ePhase != Phase::kDone) {
        ::unlink(m_strLocalPath.c_str());
    }
}

// For an upload, bytes read from the file but still waiting in the connection's queue do not
// count: with 1000 bytes read and 300 queued it reports 700. Before sending starts it reports 0.
std::int64_t TransferJob::Transferred() const {
    if (!m_bUpload) {
        return m_nFileBytes;
    }
    if (m_ePhase == Phase::kSending || m_ePhase == Phase::kAwaitCompleted) {
        return m_nFileBytes - static_cast<std::int64_t>(m_connection.QueuedBytes());
    }
    return m_ePhase == Phase::kDone ? m_nFileBytes : 0;
}

std::string TransferJob::RegistrationLine() const {
    std::string strLine = m_bUpload ? "regsendfile" : "regrecvfile";
    AppendTextProperty(strLine, "channel", m_strChannelPath);
    AppendTextProperty(strLine, "filename", m_strFileName);
    if (m_bUpload) {
        AppendProperty(strLine, "filesize", m_nFileSize);
    }
    FinishEventLine(strLine);
    return strLine;
}

TransferJob::Progress TransferJob::Claim(int nServerTransferID, const sockaddr_in& address) {
    Progress progress;
    m_nServerTransferID = nServerTransferID;
    // A failed connect finishes the job at once with the transfer error, so the caller sees it in
    // the returned Progress.
    if (!m_connection.Connect(address)) {
        Finish(progress, HV3_ERR_TRANSFER_FAILED);
        return progress;
    }
    m_ePhase = m_connection.IsConnecting() ? Phase::kConnecting : Phase::kAwaitWelcome;
    return progress;
}

short TransferJob::WantedEvents() const {
    short nEvents = m_connection.WantedEvents();
    // While sending, POLLOUT keeps OnReady coming so FillUploadOutput can read more of the file as
    // the queue drains.
    if (m_ePhase == Phase::kSending) {
        nEvents |= POLLOUT;  // more of the file to read and queue
    }
    return nEvents;
}

TransferJob::Progress TransferJob::OnReady(short nEvents) {
    Progress progress;
    // The first readiness after a pending connect only completes it; the welcome is handled on a
    // later call.
    if (m_ePhase == Phase::kConnecting) {
        if (!m_connection.CompleteConnect()) {
            Finish(progress, HV3_ERR_TRANSFER_FAILED);
        } else {
            m_ePhase = Phase::kAwaitWelcome;
        }
        return progress;
    }
    if (nEvents & (POLLIN | POLLHUP | POLLERR)) {
        const bool bOpen = m_connection.Receive();
        // HandleLines stops at the line that switches to kReceiving, so whatever follows that line
        // in the same buffer goes to WriteDownloadData as file data.
        HandleLines(progress);
        if (m_ePhase == Phase::kReceiving) {
            WriteDownloadData(progress);
        }
        if (progress.bFinished) {
            return progress;
        }
        // A closed connection counts as a failure only if the lines and data just read did not
        // already finish the job.
        if (!bOpen) {
            Finish(progress, HV3_ERR_TRANSFER_FAILED);
            return progress;
        }
    }
    if (m_ePhase == Phase::kSending) {
        FillUploadOutput(progress);
        if (progress.bFinished) {
            return progress;
        }
    }
    if (!m_connection.Flush()) {
        Finish(progress, HV3_ERR_TRANSFER_FAILED);
        return progress;
    }
    // Once the whole file has been read and the queue fully flushed, only filecompleted remains,
    // and WantedEvents stops adding POLLOUT.
    if (m_ePhase == Phase::kSending && m_nFileBytes == m_nFileSize &&
        m_connection.QueuedBytes() == 0) {
        m_ePhase = Phase::kAwaitCompleted;
    }
    return progress;
}

// Line mode lasts until the raw bytes begin.
void TransferJob::HandleLines(Progress& progress) {
    std::string& strInput = m_connection.Input();
    std::string strLine;
    // strInput is passed as both source and rest, so each pass removes one line from the input.
    while (!progress.bFinished && m_ePhase != Phase::kReceiving &&
           ExtractCommandLine(strInput, strLine, strInput)) {
        HandleLine(StripLineEnd(strLine), progress);
    }
    // Outside kReceiving, an unterminated remainder longer than kMaxTransferLine fails the job
    // instead of letting the buffer grow without end.
    if (!progress.bFinished && m_ePhase != Phase::kReceiving &&
        strInput.size() > kMaxTransferLine) {
        Finish(progress, HV3_ERR_TRANSFER_FAILED);
    }
}

void TransferJob::HandleLine(const std::string& strLine, Progress& progress) {
    std::string strName;
    if (!GetCommandName(strLine, strName)) {
        return;
    }
    if (strName == "error") {
        int nError = HV3_ERR_TRANSFER_FAILED;
        GetIntProperty(strLine, "number", nError);
        Finish(progress, nError);
        return;
    }
    switch (m_ePhase) {
        case Phase::kAwaitWelcome:
            if (strName == "welcome") {
                std::string strClaim = m_bUpload ? "sendfile" : "recvfile";
                AppendProperty(strClaim, "transferid", m_nServerTransferID);
                FinishEventLine(strClaim);
                m_connection.Queue(strClaim);
                m_ePhase = Phase::kAwaitClaimAnswer;
            }
            break;
        case Phase::kAwaitClaimAnswer:
            if (m_bUpload && strName == "filedeliver") {
                progress.bStarted = true;
                m_ePhase = Phase::kSending;
            } else if (!m_bUpload && strName == "fileready") {
                // The download size comes from the filesize field of fileready, and
                // WriteDownloadData never writes past it.
                GetInt64Property(strLine, "filesize", m_nFileSize);
                progress.bStarted = true;
                std::string strDeliver = "filedeliver";
                FinishEventLine(strDeliver);
                m_connection.Queue(strDeliver);
                m_ePhase = Phase::kReceiving;
            }
            break;
        case Phase::kSending:
        case Phase::kAwaitCompleted:
            if (strName == "filecompleted") {
                // Success needs every byte of the file to have been read and queued; a
                // filecompleted that comes earlier fails the job.
                Finish(progress,
                       m_nFileBytes == m_nFileSize ? HV3_SUCCESS : HV3_ERR_TRANSFER_FAILED);
            }
            break;
        default:
            break;
    }
}

void TransferJob::WriteDownloadData(Progress& progress) {
    std::string& strInput = m_connection.Input();
    // Only the bytes still owed are taken: with a size of 100, 90 already written and 30 buffered,
    // nTake is 10 and the other 20 are dropped.
    const std::size_t nTake = static_cast<std::size_t>(std::min<std::int64_t>(
        static_cast<std::int64_t>(strInput.size()), m_nFileSize - m_nFileBytes));
    std::size_t nWritten = 0;
    while (nWritten < nTake) {
        const ssize_t n = ::write(m_nFile, strInput.data() + nWritten, nTake - nWritten);
        // A write interrupted by a signal is retried; an error or a zero-byte write fails the job.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Finish(progress, HV3_ERR_TRANSFER_FAILED);
            return;
        }
        nWritten += static_cast<std::size_t>(n);
    }
    // Bytes beyond the announced size are not part of the file.
    strInput.clear();
    m_nFileBytes += static_cast<std::int64_t>(nTake);
    if (m_nFileBytes == m_nFileSize) {
        Finish(progress, HV3_SUCCESS);
    }
}

void TransferJob::FillUploadOutput(Progress& progress) {
    char buffer[kUploadChunk];
    // Reading stops once 256 KiB wait in the queue: with 200 KiB queued, one more 64 KiB chunk is
    // read, leaving 264 KiB.
    while (m_nFileBytes < m_nFileSize && m_connection.QueuedBytes() < kUploadLowWater) {
        const std::size_t nWant = static_cast<std::size_t>(
            std::min<std::int64_t>(sizeof(buffer), m_nFileSize - m_nFileBytes));
        const ssize_t n = ::read(m_nFile, buffer, nWant);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The file shrank or cannot be read: the server must not store
            // a short file, and closing the connection tells it so.
            Finish(progress, HV3_ERR_TRANSFER_FAILED);
            return;
        }
        m_connection.Queue(std::string_view(buffer, static_cast<std::size_t>(n)));
        m_nFileBytes += n;
    }
}

void TransferJob::Finish(Progress& progress, int nError) {
    progress.bFinished = true;
    progress.nError = nError;
    // Only success moves to kDone, so a failed download keeps its phase and the destructor deletes
    // the partial file.
    if (nError == HV3_SUCCESS) {
        m_ePhase = Phase::kDone;
    }
    m_connection.Close();
    if (m_nFile >= 0) {
        ::close(m_nFile);
        // Resetting the descriptor keeps the destructor from closing it a second time.
        m_nFile = -1;
    }
}

}  // namespace client
}  // namespace halvoxen
