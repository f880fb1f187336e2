// The second connection of a file transfer as a client drives it: command
// lines until the claim, raw file bytes after it. One TCP socket bound to a
// chosen local address; every wait is bounded by a time-out. Lines are
// returned without their line end. Used on one thread only.
#pragma once

#include <string>

namespace halvoxen {
namespace test {

class TransferClient {
public:
    static constexpr int kTimeoutMs = 10000;

    explicit TransferClient(const std::string& strLocalIp = "127.0.0.1");
    ~TransferClient();

    TransferClient(const TransferClient&) = delete;
    TransferClient& operator=(const TransferClient&) = delete;

    // Connects and reads the welcome; nReceiveBuffer > 0 sets a small
    // SO_RCVBUF first, so that a download stalls sooner when not read.
    bool Connect(int nTcpPort, int nReceiveBuffer = 0);
    // The user ID the welcome gave this connection.
    int UserID() const { return m_nUserID; }
    // Sends strLine followed by CR LF.
    bool Send(const std::string& strLine);
    bool SendBytes(const char* pData, size_t nLength);
    bool SendBytes(const std::string& strBytes) {
        return SendBytes(strBytes.data(), strBytes.size());
    }
    // The next line, or "<no line>" on a time-out or close.
    std::string Line(int nTimeoutMs = kTimeoutMs);
    // Exactly nLength raw bytes into strBytes; false on a time-out or close.
    bool ReadBytes(size_t nLength, std::string& strBytes, int nTimeoutMs = kTimeoutMs);
    // Exactly nLength raw bytes into pBuffer, straight from the socket once
    // the bytes already read are used up.
    bool ReadInto(char* pBuffer, size_t nLength, int nTimeoutMs = kTimeoutMs);
    // True when nothing arrives within nMs.
    bool Silent(int nMs = 300);
    // Reads and discards until the server closes the connection.
    bool WaitClosed(int nTimeoutMs = kTimeoutMs);
    void Close();

private:
    // Appends what the socket has within the time-out: 1 when bytes came,
    // 0 when the server closed, -1 on a time-out.
    int Fill(int nTimeoutMs);

    std::string m_strLocalIp;
    int m_nSocket = -1;
    int m_nUserID = 0;
    std::string m_strBuffer;
};

}  // namespace test
}  // namespace halvoxen
