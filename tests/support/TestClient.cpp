/*
 * Drives the server as a client over a TCP socket for CR LF command lines and a UDP socket for
 * datagrams, both bound to m_strLocalIp. The UDP socket is opened in the constructor, while
 * Connect opens TCP, reads the welcome and takes the user ID from it, which Hello then puts into
 * its datagram. ReadLine, ReadInto and Silent share m_strBuffer: bytes received past a line stay
 * there, so a download's data that follows a command line is read first from the buffer and then
 * from the socket. Each wait is bounded by a deadline turned into poll time-outs.
 */
#include "tests/support/TestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace halvoxen {
namespace test {

namespace {

sockaddr_in Address(const std::string& strIp, int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is converted to network byte order; port 0 lets the kernel choose the local port.
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    ::inet_pton(AF_INET, strIp.c_str(), &addr.sin_addr);
    return addr;
}

bool WaitReadable(int fd, int nTimeoutMs) {
    pollfd pfd{fd, POLLIN, 0};
    // poll gives 0 on a time-out and -1 on an error, both false here; a hang-up also counts as
    // readable, after which recv gives 0 and the callers treat that as the end.
    return ::poll(&pfd, 1, nTimeoutMs) > 0;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0 once the deadline has passed, because a negative time-out would make poll wait
    // without limit.
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

}  // namespace

TestClient::TestClient(const std::string& strLocalIp) : m_strLocalIp(strLocalIp) {
    OpenUdp();
}

TestClient::~TestClient() {
    Close();
    if (m_nUdp >= 0) {
        ::close(m_nUdp);
    }
}

bool TestClient::OpenUdp() {
    // Closes any earlier socket first, so RebindUdp gets a new port at the same local address.
    if (m_nUdp >= 0) {
        ::close(m_nUdp);
    }
    m_nUdp = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Address(m_strLocalIp, 0);
    return ::bind(m_nUdp, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
}

bool TestClient::Connect(int nTcpPort, int nUdpPort, int nReceiveBuffer) {
    // Kept for SendDatagram and Hello, which send to this port.
    m_nServerUdpPort = nUdpPort;
    m_nTcp = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, since the receive buffer size is taken into account when the connection
    // is set up.
    if (nReceiveBuffer > 0) {
        ::setsockopt(m_nTcp, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof(nReceiveBuffer));
    }
    sockaddr_in local = Address(m_strLocalIp, 0);
    sockaddr_in server = Address("127.0.0.1", nTcpPort);
    if (::bind(m_nTcp, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(m_nTcp, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
        return false;
    }
    if (!ReadLine(m_strWelcome)) {
        return false;
    }
    const size_t nPos = m_strWelcome.find("userid=");
    // rfind at position 0 is a prefix test: the line must begin with "welcome ".
    if (m_strWelcome.rfind("welcome ", 0) != 0 || nPos == std::string::npos) {
        return false;
    }
    // For "welcome userid=7 ..." the offset skips the 7 characters of "userid=", and stoi stops at
    // the first non-digit, giving 7.
    m_nUserID = std::stoi(m_strWelcome.substr(nPos + 7));
    return true;
}

bool TestClient::Send(const std::string& strLine) {
    return SendRaw(strLine + "\r\n");
}

bool TestClient::SendRaw(const std::string& strBytes) {
    return SendRaw(strBytes.data(), strBytes.size());
}

bool TestClient::SendRaw(const char* pData, size_t nLength) {
    size_t nSent = 0;
    while (nSent < nLength) {
        // Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a closed peer
        // into a false result instead of SIGPIPE.
        const ssize_t n = ::send(m_nTcp, pData + nSent, nLength - nSent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        nSent += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::ReadBytes(size_t nLength, std::string& strBytes, int nTimeoutMs) {
    // Sizing the string first lets ReadInto write straight into its storage.
    strBytes.assign(nLength, '\0');
    return ReadInto(&strBytes[0], nLength, nTimeoutMs);
}

bool TestClient::ReadInto(char* pBuffer, size_t nLength, int nTimeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    // With 10 bytes buffered and nLength 4, 4 are copied and 6 stay buffered, and the socket is
    // not read at all. One deadline covers every recv that follows.
    size_t nDone = std::min(nLength, m_strBuffer.size());
    m_strBuffer.copy(pBuffer, nDone);
    m_strBuffer.erase(0, nDone);
    while (nDone < nLength) {
        if (m_nTcp < 0 || !WaitReadable(m_nTcp, RemainingMs(deadline))) {
            return false;
        }
        const ssize_t n = ::recv(m_nTcp, pBuffer + nDone, nLength - nDone, 0);
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool TestClient::ReadLine(std::string& strLine, int nTimeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        const size_t nEnd = m_strBuffer.find('\n');
        // A complete buffered line is returned without touching the socket; any bytes after its LF
        // stay for the next read.
        if (nEnd != std::string::npos) {
            strLine = m_strBuffer.substr(0, nEnd);
            // The CR is dropped only right before the LF, so lines ending in a bare LF are read
            // too.
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.pop_back();
            }
            m_strBuffer.erase(0, nEnd + 1);
            return true;
        }
        if (m_nTcp < 0 || !WaitReadable(m_nTcp, RemainingMs(deadline))) {
            return false;
        }
        char aBuffer[65536];
        // Reads up to 64 KiB at a time, which may take in several lines or data bytes; whatever
        // lies past the next line stays in m_strBuffer.
        const ssize_t n = ::recv(m_nTcp, aBuffer, sizeof(aBuffer), 0);
        if (n <= 0) {
            return false;
        }
        m_strBuffer.append(aBuffer, static_cast<size_t>(n));
    }
}

std::string TestClient::Line(int nTimeoutMs) {
    std::string strLine;
    return ReadLine(strLine, nTimeoutMs) ? strLine : "<no line>";
}

std::vector<std::string> TestClient::LinesThrough(const std::vector<std::string>& vecLast,
                                                  int nTimeoutMs) {
    std::vector<std::string> vecLines;
    std::string strLine;
    while (ReadLine(strLine, nTimeoutMs)) {
        vecLines.push_back(strLine);
        for (const std::string& strLast : vecLast) {
            // A prefix match: with {"done", "error "}, a line that begins "error " ends the list.
            // The time-out applies to each line, not to the whole list.
            if (strLine.rfind(strLast, 0) == 0) {
                return vecLines;
            }
        }
    }
    // The marker makes a time-out visible in the lines an assertion prints.
    vecLines.push_back("<no line>");
    return vecLines;
}

std::vector<std::string> TestClient::LinesThroughDone(int nTimeoutMs) {
    return LinesThrough({"done", "error "}, nTimeoutMs);
}

std::vector<std::string> TestClient::Sync() {
    Send("ping");
    std::vector<std::string> vecLines = LinesThrough({"pong"});
    // Drops the last line, the "pong" itself, leaving only what came before it.
    vecLines.pop_back();
    return vecLines;
}

bool TestClient::Silent(int nMs) {
    // Bytes already buffered but not yet read count as not silent.
    if (!m_strBuffer.empty()) {
        return false;
    }
    if (m_nTcp < 0 || !WaitReadable(m_nTcp, nMs)) {
        return true;
    }
    // Readable: bytes, or the end of the connection (no bytes either).
    char cByte = 0;
    // MSG_PEEK leaves the byte for later reads; recv gives 0 on an orderly close, which therefore
    // counts as silent.
    return ::recv(m_nTcp, &cByte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

bool TestClient::WaitClosed(int nTimeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    for (;;) {
        if (!WaitReadable(m_nTcp, RemainingMs(deadline))) {
            return false;
        }
        char aBuffer[65536];
        const ssize_t n = ::recv(m_nTcp, aBuffer, sizeof(aBuffer), 0);
        // An orderly close (0) or a reset ends the wait with true; received data is discarded and
        // other errors keep looping until the deadline gives false.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            return true;
        }
    }
}

void TestClient::Close() {
    if (m_nTcp >= 0) {
        ::close(m_nTcp);
        // Set to -1 so that later reads fail at once and a second Close does nothing.
        m_nTcp = -1;
    }
}

bool TestClient::SendDatagram(const std::string& strBytes) {
    sockaddr_in server = Address("127.0.0.1", m_nServerUdpPort);
    // True only when the whole datagram was handed over in one send.
    return ::sendto(m_nUdp, strBytes.data(), strBytes.size(), 0,
                    reinterpret_cast<sockaddr*>(&server),
                    sizeof(server)) == static_cast<ssize_t>(strBytes.size());
}

bool TestClient::ReceiveDatagram(std::string& strBytes, int nTimeoutMs) {
    if (!WaitReadable(m_nUdp, nTimeoutMs)) {
        return false;
    }
    char aBuffer[2048];
    // A datagram longer than 2048 bytes is cut to 2048 by recv.
    const ssize_t n = ::recv(m_nUdp, aBuffer, sizeof(aBuffer), 0);
    if (n < 0) {
        return false;
    }
    strBytes.assign(aBuffer, static_cast<size_t>(n));
    return true;
}

bool TestClient::NoDatagram(int nMs) {
    std::string strBytes;
    return !ReceiveDatagram(strBytes, nMs);
}

bool TestClient::Hello(int nPacketProtocol) {
    std::string strAnswer;
    // The hello carries the user ID taken from the welcome, so Connect must come first; the answer
    // must equal a fixed header byte for byte.
    return SendDatagram(Header(1, nPacketProtocol, 6, m_nUserID)) && ReceiveDatagram(strAnswer) &&
           strAnswer == Header(2, 5, 6, 0);
}

int TestClient::UdpPort() const {
    sockaddr_in addr{};
    socklen_t nLength = sizeof(addr);
    ::getsockname(m_nUdp, reinterpret_cast<sockaddr*>(&addr), &nLength);
    return ntohs(addr.sin_port);
}

bool TestClient::RebindUdp() {
    return OpenUdp();
}

std::vector<std::string> TestClient::Login(const std::string& strNickname,
                                           const std::string& strPassword) {
    if (!Hello()) {
        // A failed hello returns this one marker line instead of the login's lines.
        return {"<no hello answer>"};
    }
    return LoginAfterHello(strNickname, strPassword);
}

std::vector<std::string> TestClient::LoginAfterHello(const std::string& strNickname,
                                                     const std::string& strPassword) {
    // The nickname and password are inserted as they are, with no escaping.
    Send("login protocol=\"3.4\" nickname=\"" + strNickname + "\" serverpassword=\"" + strPassword +
         "\" bandmode=1 framesize=320 encodedframesize=38 fpp=2 version=\"3.4.1\"");
    return LinesThroughDone();
}

std::vector<std::string> TestClient::LoginAdmin(const std::string& strUsername,
                                                const std::string& strPassword) {
    Send("admin username=\"" + strUsername + "\" password=\"" + strPassword + "\"");
    return LinesThroughDone();
}

std::string TestClient::Header(int nKind, int nProtocol, int nSize, int nUserID) {
    // The 16-bit fields go low byte first, and higher bits are dropped: nSize 300 gives the bytes
    // 0x2C, 0x01.
    return std::string{static_cast<char>(nKind),          static_cast<char>(nProtocol),
                       static_cast<char>(nSize & 0xFF),   static_cast<char>((nSize >> 8) & 0xFF),
                       static_cast<char>(nUserID & 0xFF), static_cast<char>((nUserID >> 8) & 0xFF)};
}

std::string TestClient::Audio(int nKind, int nLength, int nUserID, int nDestUserID) {
    std::string strBytes = Header(nKind, 3, nLength, nUserID);
    strBytes += static_cast<char>(nDestUserID & 0xFF);
    strBytes += static_cast<char>((nDestUserID >> 8) & 0xFF);
    // The 6-byte header and the 2-byte destination take indices 0 to 7, so the payload starts at 8
    // and nLength counts the whole datagram. With nLength 10, bytes 8 and 9 are 56 and 63.
    for (int i = 8; i < nLength; ++i) {
        strBytes += static_cast<char>(i * 7);
    }
    return strBytes;
}

}  // namespace test
}  // namespace halvoxen
