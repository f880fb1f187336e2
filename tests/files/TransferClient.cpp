/*
 * Implements the test client for a file-transfer connection over one TCP socket. Connect binds the
 * configured local address, connects to a loopback port and reads the user ID from the first line.
 * Received bytes collect in m_strBuffer through Fill. Line takes whole lines from that buffer,
 * while ReadInto drains it first and then reads the socket directly, so lines and raw bytes stay
 * in arrival order. Each wait turns its time-out into one deadline, so repeated polls share a
 * single budget instead of restarting it.
 */
#include "tests/files/TransferClient.h"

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

using Clock = std::chrono::steady_clock;

// Port and address are stored in network byte order; a port of 0 lets the kernel choose the local
// port.
sockaddr_in Address(const std::string& strIp, int nPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    ::inet_pton(AF_INET, strIp.c_str(), &addr.sin_addr);
    return addr;
}

// Clamped at 0 because poll treats a negative time-out as waiting forever; an expired deadline
// becomes one immediate poll.
int RemainingMs(Clock::time_point deadline) {
    auto nLeft =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

Clock::time_point Deadline(int nTimeoutMs) {
    return Clock::now() + std::chrono::milliseconds(nTimeoutMs);
}

}  // namespace

TransferClient::TransferClient(const std::string& strLocalIp) : m_strLocalIp(strLocalIp) {}

TransferClient::~TransferClient() {
    Close();
}

// SO_RCVBUF is set before connecting so it applies to the connection from its handshake on. The
// bind comes before connect so the server sees m_strLocalIp as the peer address.
bool TransferClient::Connect(int nTcpPort, int nReceiveBuffer) {
    m_nSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (nReceiveBuffer > 0) {
        ::setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof(nReceiveBuffer));
    }
    sockaddr_in local = Address(m_strLocalIp, 0);
    sockaddr_in server = Address("127.0.0.1", nTcpPort);
    if (::bind(m_nSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        ::connect(m_nSocket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
        return false;
    }
    // The welcome must start with "welcome " and contain " userid="; for "welcome userid=7 ..."
    // the 8 characters of " userid=" are skipped and stoi reads 7, stopping at the first
    // non-digit.
    const std::string strWelcome = Line();
    const size_t nPos = strWelcome.find(" userid=");
    if (strWelcome.rfind("welcome ", 0) != 0 || nPos == std::string::npos) {
        return false;
    }
    m_nUserID = std::stoi(strWelcome.substr(nPos + 8));
    return true;
}

bool TransferClient::Send(const std::string& strLine) {
    return SendBytes(strLine + "\r\n");
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into a false return instead of a SIGPIPE.
bool TransferClient::SendBytes(const char* pData, size_t nLength) {
    size_t nSent = 0;
    while (nSent < nLength) {
        const ssize_t n = ::send(m_nSocket, pData + nSent, nLength - nSent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// A poll time-out (0) and a poll error (-1) both give -1. A reset counts as a close, like an
// orderly end of stream.
int TransferClient::Fill(int nTimeoutMs) {
    pollfd pfd{m_nSocket, POLLIN, 0};
    if (m_nSocket < 0 || ::poll(&pfd, 1, nTimeoutMs) <= 0) {
        return -1;
    }
    char aBuffer[65536];
    const ssize_t n = ::recv(m_nSocket, aBuffer, sizeof(aBuffer), 0);
    if (n <= 0) {
        return n == 0 || errno == ECONNRESET ? 0 : -1;
    }
    m_strBuffer.append(aBuffer, static_cast<size_t>(n));
    return 1;
}

// A partial line without '\n' stays buffered for the next call. Only a '\r' directly before the
// '\n' is removed. A read error also yields "<no line>".
std::string TransferClient::Line(int nTimeoutMs) {
    const Clock::time_point deadline = Deadline(nTimeoutMs);
    for (;;) {
        const size_t nEnd = m_strBuffer.find('\n');
        if (nEnd != std::string::npos) {
            std::string strLine = m_strBuffer.substr(0, nEnd);
            if (!strLine.empty() && strLine.back() == '\r') {
                strLine.pop_back();
            }
            m_strBuffer.erase(0, nEnd + 1);
            return strLine;
        }
        if (Fill(RemainingMs(deadline)) != 1) {
            return "<no line>";
        }
    }
}

bool TransferClient::ReadBytes(size_t nLength, std::string& strBytes, int nTimeoutMs) {
    // Sizing the string first makes &strBytes[0] writable for nLength bytes; a length of 0 returns
    // true at once.
    strBytes.assign(nLength, '\0');
    return ReadInto(&strBytes[0], nLength, nTimeoutMs);
}

bool TransferClient::ReadInto(char* pBuffer, size_t nLength, int nTimeoutMs) {
    const Clock::time_point deadline = Deadline(nTimeoutMs);
    // Buffered bytes are used first. For example, with 10 buffered and nLength 4, four are copied
    // and six stay for later Line or Read calls.
    size_t nDone = std::min(nLength, m_strBuffer.size());
    m_strBuffer.copy(pBuffer, nDone);
    m_strBuffer.erase(0, nDone);
    while (nDone < nLength) {
        pollfd pfd{m_nSocket, POLLIN, 0};
        if (m_nSocket < 0 || ::poll(&pfd, 1, RemainingMs(deadline)) <= 0) {
            return false;
        }
        // Receives straight into the caller's memory, bypassing m_strBuffer. A close before
        // nLength bytes returns false and leaves the partial data in pBuffer.
        const ssize_t n = ::recv(m_nSocket, pBuffer + nDone, nLength - nDone, 0);
        if (n <= 0) {
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// False as soon as anything is buffered. Bytes that arrive during the wait are kept in the buffer,
// and a server close also gives false.
bool TransferClient::Silent(int nMs) {
    return m_strBuffer.empty() && Fill(nMs) == -1;
}

// Each chunk is discarded before the next wait. The result is true only when the server closes,
// not on a time-out or error.
bool TransferClient::WaitClosed(int nTimeoutMs) {
    const Clock::time_point deadline = Deadline(nTimeoutMs);
    int nResult = 1;
    while (nResult == 1) {
        m_strBuffer.clear();
        nResult = Fill(RemainingMs(deadline));
    }
    return nResult == 0;
}

// Resetting to -1 makes repeated Close calls and the destructor harmless, and later Fill or
// ReadInto calls fail at once.
void TransferClient::Close() {
    if (m_nSocket >= 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
}

}  // namespace test
}  // namespace halvoxen
