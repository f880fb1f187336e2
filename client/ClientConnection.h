// One non-blocking TCP connection of the library: a connect in progress,
// then bytes in and out through buffers of bounded size. Knows nothing of
// lines or commands.
// Owned by the AdminClient (the command connection) or by a TransferJob;
// used on the library's network thread only. Closing is idempotent and
// happens at destruction at the latest.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace halvoxen {
namespace client {

class ClientConnection {
public:
    // Output waiting for the socket may not grow beyond this.
    static constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;
    // One read takes at most this many bytes.
    static constexpr std::size_t kReadChunk = 65536;

    ClientConnection() = default;
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Starts connecting; false when the attempt failed at once.
    bool Connect(const sockaddr_in& address);
    bool IsOpen() const { return m_nSocket >= 0; }
    bool IsConnecting() const { return m_bConnecting; }
    int Socket() const { return m_nSocket; }
    // The poll events to wait for: writable while connecting or while output
    // waits, readable once connected.
    short WantedEvents() const;

    // After the socket reported readiness while connecting: true once the
    // connection stands, false when it failed (then the socket is closed).
    bool CompleteConnect();
    // Appends what is waiting (at most kReadChunk bytes) to Input(); false
    // when the peer closed the connection or it failed.
    bool Receive();
    std::string& Input() { return m_strInput; }

    // Queues bytes for sending; false (nothing queued) beyond kMaxOutput.
    bool Queue(std::string_view bytes);
    std::size_t QueuedBytes() const { return m_strOutput.size() - m_nOutputSent; }
    // Writes what the socket takes now; false when the connection failed.
    bool Flush();

    void Close();

private:
    int m_nSocket = -1;
    bool m_bConnecting = false;
    std::string m_strInput;
    std::string m_strOutput;
    std::size_t m_nOutputSent = 0;
};

}  // namespace client
}  // namespace halvoxen
