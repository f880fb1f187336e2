// One file transfer of the administrator. It is registered on the command
// connection (regsendfile or regrecvfile, answered there by fileaccepted or
// filerejected); once accepted it opens a connection of its own to the same
// server, claims the registration there (sendfile or recvfile) and moves the
// file's raw bytes: an upload after filedeliver until filecompleted, a
// download after fileready and our filedeliver until the announced size.
//
// Created on the program's thread with its local file already open, then
// handed to the network thread, which owns it in the AdminClient's job map
// and alone calls it from then on. Owns the local file descriptor and the
// transfer connection. Destroying an unfinished download removes the local
// file it was writing.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "client/ClientConnection.h"

namespace halvoxen {
namespace client {

class TransferJob {
public:
    // What one step of the job brought about.
    struct Progress {
        bool bStarted = false;   // the server handed the transfer to our connection
        bool bFinished = false;  // the job is over...
        int nError = 0;          // ...completed when 0, else failed with this number
    };

    TransferJob(int nTransferID, unsigned int nGeneration, bool bUpload, int nFile,
                std::int64_t nFileSize, const std::string& strFileName,
                const std::string& strChannelPath, const std::string& strLocalPath);
    ~TransferJob();
    TransferJob(const TransferJob&) = delete;
    TransferJob& operator=(const TransferJob&) = delete;

    int TransferID() const { return m_nTransferID; }
    unsigned int Generation() const { return m_nGeneration; }
    std::int64_t FileSize() const { return m_nFileSize; }
    std::int64_t Transferred() const;

    // The command that registers the transfer, with its CR LF.
    std::string RegistrationLine() const;
    // The registration was accepted under nServerTransferID: connect to
    // address and claim it there.
    Progress Claim(int nServerTransferID, const sockaddr_in& address);

    // -1 before the claim connection exists.
    int Socket() const { return m_connection.Socket(); }
    short WantedEvents() const;
    // The connection reported the poll events nEvents.
    Progress OnReady(short nEvents);

private:
    enum class Phase {
        kRegistering,
        kConnecting,
        kAwaitWelcome,
        kAwaitClaimAnswer,
        kSending,
        kAwaitCompleted,
        kReceiving,
        kDone,
    };

    void HandleLines(Progress& progress);
    void HandleLine(const std::string& strLine, Progress& progress);
    void WriteDownloadData(Progress& progress);
    void FillUploadOutput(Progress& progress);
    void Finish(Progress& progress, int nError);

    const int m_nTransferID;
    const unsigned int m_nGeneration;
    const bool m_bUpload;
    int m_nFile;
    std::int64_t m_nFileSize;
    const std::string m_strFileName;
    const std::string m_strChannelPath;
    const std::string m_strLocalPath;
    int m_nServerTransferID = 0;
    Phase m_ePhase = Phase::kRegistering;
    std::int64_t m_nFileBytes = 0;  // read from the file (upload) or written to it (download)
    ClientConnection m_connection;
};

}  // namespace client
}  // namespace halvoxen
