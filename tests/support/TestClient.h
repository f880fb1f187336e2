// A client of the server as a test drives it: one TCP connection for the
// command lines and one UDP socket for datagrams, both on a chosen local
// address, every wait bounded by a time-out. Lines are returned without
// their line end. Used on the test thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvoxen {
namespace test {

class TestClient {
public:
    static constexpr int kTimeoutMs = 5000;

    // Both sockets are bound to strLocalIp (any 127.x.y.z works on loopback).
    explicit TestClient(const std::string& strLocalIp = "127.0.0.1");
    ~TestClient();

    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Connects to the server and reads its welcome; nReceiveBuffer > 0 sets
    // a small SO_RCVBUF first (a client that stops reading fills up sooner).
    bool Connect(int nTcpPort, int nUdpPort, int nReceiveBuffer = 0);
    int UserID() const { return m_nUserID; }
    const std::string& Welcome() const { return m_strWelcome; }

    // Sends strLine followed by CR LF.
    bool Send(const std::string& strLine);
    bool SendRaw(const std::string& strBytes);
    bool SendRaw(const char* pData, size_t nLength);
    // Exactly nLength raw bytes (a download's data) into strBytes or
    // pBuffer: first what was read already, then straight from the socket;
    // false on a time-out or close.
    static constexpr int kBytesTimeoutMs = 20000;
    bool ReadBytes(size_t nLength, std::string& strBytes, int nTimeoutMs = kBytesTimeoutMs);
    bool ReadInto(char* pBuffer, size_t nLength, int nTimeoutMs = kBytesTimeoutMs);
    // The next line; false when none arrives within the time-out.
    bool ReadLine(std::string& strLine, int nTimeoutMs = kTimeoutMs);
    // The next line, or "<no line>" on a time-out.
    std::string Line(int nTimeoutMs = kTimeoutMs);
    // The lines up to and including the first one starting with one of the
    // given prefixes (or until a time-out).
    std::vector<std::string> LinesThrough(const std::vector<std::string>& vecLast,
                                          int nTimeoutMs = kTimeoutMs);
    // The lines up to and including "done" or the first "error".
    std::vector<std::string> LinesThroughDone(int nTimeoutMs = kTimeoutMs);
    // Sends "ping" and returns the lines that arrive before its "pong": every
    // event the server queued for this client before it read the ping.
    std::vector<std::string> Sync();
    // True when no byte arrives within nMs (a closed connection is silent).
    bool Silent(int nMs = 300);
    // Reads and discards until the server closes the connection.
    bool WaitClosed(int nTimeoutMs = kTimeoutMs);
    void Close();

    // --- UDP ---
    bool SendDatagram(const std::string& strBytes);
    bool ReceiveDatagram(std::string& strBytes, int nTimeoutMs = kTimeoutMs);
    // True when no datagram arrives within nMs.
    bool NoDatagram(int nMs = 300);
    // Sends a hello for this client's user ID and waits for the answer.
    bool Hello(int nPacketProtocol = 3);
    int UdpPort() const;
    // Moves the UDP socket to a new local port.
    bool RebindUdp();

    // --- Sequences ---
    // hello, then login; the lines through "done" or "error".
    std::vector<std::string> Login(const std::string& strNickname,
                                   const std::string& strPassword = "");
    // login alone (after a hello of the test's own).
    std::vector<std::string> LoginAfterHello(const std::string& strNickname,
                                             const std::string& strPassword = "");
    // admin; the lines through "done" or "error".
    std::vector<std::string> LoginAdmin(const std::string& strUsername,
                                        const std::string& strPassword);

    // A datagram header: kind, packet protocol, size field, user ID.
    static std::string Header(int nKind, int nProtocol, int nSize, int nUserID);
    // An audio datagram of nLength bytes (kind 5 or 8) from nUserID to
    // nDestUserID, the payload filled with a counting pattern.
    static std::string Audio(int nKind, int nLength, int nUserID, int nDestUserID);

private:
    bool OpenUdp();

    std::string m_strLocalIp;
    int m_nTcp = -1;
    int m_nUdp = -1;
    int m_nServerUdpPort = 0;
    int m_nUserID = 0;
    std::string m_strWelcome;
    std::string m_strBuffer;
};

}  // namespace test
}  // namespace halvoxen
