/*
 * Drives one non-blocking TCP socket through a connect that may finish later, then moves bytes
 * between it and two string buffers. While m_bConnecting is set, WantedEvents asks only for
 * POLLOUT, and CompleteConnect decides the outcome. After that, Receive appends to the input, and
 * Queue and Flush drain the output through the sent offset m_nOutputSent. Close resets every
 * field, so the object can connect again.
 */
#include "client/ClientConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace halvoxen {
namespace client {

ClientConnection::~ClientConnection() {
    // Close is harmless when nothing was opened, because it only closes a non-negative socket.
    Close();
}

bool ClientConnection::Connect(const sockaddr_in& address) {
    // Closing first lets Connect run again on the same object without keeping the previous socket
    // or its buffers.
    Close();
    m_nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_nSocket < 0) {
        return false;
    }
    if (::connect(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        m_bConnecting = false;
        return true;
    }
    // EINPROGRESS means the handshake goes on in the background; any other errno fails at once,
    // with the socket already closed.
    if (errno != EINPROGRESS) {
        Close();
        return false;
    }
    m_bConnecting = true;
    return true;
}

short ClientConnection::WantedEvents() const {
    if (m_bConnecting) {
        return POLLOUT;
    }
    // POLLOUT is asked for only while output waits, so an idle connected socket does not wake poll
    // on every pass.
    return QueuedBytes() > 0 ? POLLIN | POLLOUT : POLLIN;
}

bool ClientConnection::CompleteConnect() {
    int nError = 0;
    socklen_t nLength = sizeof(nError);
    // SO_ERROR holds the result of the background connect; a failing getsockopt also counts as a
    // failed connect.
    if (::getsockopt(m_nSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0 || nError != 0) {
        Close();
        return false;
    }
    m_bConnecting = false;
    return true;
}

bool ClientConnection::Receive() {
    char buffer[kReadChunk];
    for (;;) {
        // Each call reads at most one chunk and returns, leaving further waiting data for the next
        // readiness report.
        const ssize_t nRead = ::recv(m_nSocket, buffer, sizeof(buffer), 0);
        if (nRead > 0) {
            m_strInput.append(buffer, static_cast<std::size_t>(nRead));
            return true;
        }
        if (nRead == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        // EAGAIN only means nothing more is waiting, so the connection stays good; any other error
        // reports failure.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

bool ClientConnection::Queue(std::string_view bytes) {
    if (QueuedBytes() + bytes.size() > kMaxOutput) {
        return false;
    }
    // Erases the sent prefix before appending. For example, with 10 bytes held and 6 already sent,
    // 6 are erased, and the new bytes follow the remaining 4.
    if (m_nOutputSent > 0) {
        m_strOutput.erase(0, m_nOutputSent);
        m_nOutputSent = 0;
    }
    m_strOutput.append(bytes.data(), bytes.size());
    return true;
}

bool ClientConnection::Flush() {
    // While connecting, nothing is written yet; the answer stays true as long as the socket is
    // open.
    if (m_bConnecting || m_nSocket < 0) {
        return m_nSocket >= 0;
    }
    while (QueuedBytes() > 0) {
        const ssize_t nSent =
            ::send(m_nSocket, m_strOutput.data() + m_nOutputSent, QueuedBytes(), MSG_NOSIGNAL);
        if (nSent >= 0) {
            m_nOutputSent += static_cast<std::size_t>(nSent);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // The socket is full: unsent bytes stay queued and m_nOutputSent marks where the next
        // Flush resumes.
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    m_strOutput.clear();
    m_nOutputSent = 0;
    return true;
}

void ClientConnection::Close() {
    if (m_nSocket >= 0) {
        ::close(m_nSocket);
        m_nSocket = -1;
    }
    m_bConnecting = false;
    m_strInput.clear();
    m_strOutput.clear();
    m_nOutputSent = 0;
}

}  // namespace client
}  // namespace halvoxen
