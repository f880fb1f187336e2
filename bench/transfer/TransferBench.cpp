// Throughput of one large file through the server over loopback: an upload
// (client to the server's files directory) and a download (back to the
// client), each beside a raw TCP copy of the same bytes in the same run, so
// the figures compare with what the machine's loopback gives at all.
//
//   bench_transfer [MiB] [runs] [directory]
//
// MiB is the file size (default 256), runs how often each copy is timed
// (default 3, the best run counts), directory where the server's files
// directory is made (default /tmp). MB/s means 10^6 bytes per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestClient.h"
#include "tests/support/TestServer.h"

namespace halvoxen {
namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Each wait for a transfer step may last up to 600000 ms (ten minutes), so a large file on a slow
// disk is timed rather than abandoned.
constexpr int kTransferTimeoutMs = 600000;
// 2^50 bytes (1 PiB) is passed as the server's maximum disk usage and as the last argument of
// MakeChannel, far above any file size this program builds.
constexpr int64_t kNoLimit = int64_t(1) << 50;
// Both the raw sender and the raw receiver move at most 64 KiB per call.
constexpr size_t kChunk = 65536;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Example: 256 MiB is 268435456 bytes; in 0.5 s that gives 536.9 MB/s. A zero time gives 0 instead
// of dividing by zero.
double MBPerSecond(size_t nBytes, double dSeconds) {
    return dSeconds > 0 ? nBytes / dSeconds / 1e6 : 0;
}

// Bytes that are no text.
std::vector<char> Pattern(size_t nLength) {
    // The bytes come from a fixed seed, so every run builds the same buffer, and Download compares
    // against this same vector.
    std::vector<char> vecBytes(nLength);
    uint32_t nState = 12345u;
    for (char& ch : vecBytes) {
        nState = nState * 1103515245u + 12345u;
        // Shifting the 32-bit state right by 23 keeps its high 9 bits, and the cast to char keeps
        // the low 8 of those.
        ch = static_cast<char>(nState >> 23);
    }
    return vecBytes;
}

// Seconds to send the bytes over a fresh loopback connection until the
// receiver has read them all; negative on failure.
double RawCopy(const std::vector<char>& vecBytes) {
    const int nListener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it back into addr for
    // the connect below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof(addr);
    if (::bind(nListener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(nListener, 1) != 0 ||
        ::getsockname(nListener, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0) {
        ::close(nListener);
        return -1;
    }
    std::promise<bool> received;
    std::future<bool> done = received.get_future();
    // The receiver captures by reference and must be joined before vecBytes and the listener go
    // away. It accepts one connection and counts bytes without keeping them.
    std::thread receiver([&] {
        pollfd pfd{nListener, POLLIN, 0};
        const int nSocket =
            ::poll(&pfd, 1, kTransferTimeoutMs) > 0 ? ::accept(nListener, nullptr, nullptr) : -1;
        std::vector<char> vecBuffer(kChunk);
        size_t nTotal = 0;
        while (nSocket >= 0 && nTotal < vecBytes.size()) {
            pollfd data{nSocket, POLLIN, 0};
            if (::poll(&data, 1, kTransferTimeoutMs) <= 0) {
                break;
            }
            const ssize_t n = ::recv(nSocket, vecBuffer.data(), vecBuffer.size(), 0);
            if (n <= 0) {
                break;
            }
            nTotal += static_cast<size_t>(n);
        }
        // The promise is set before the socket closes, so done.get() returns as soon as the last
        // byte is counted, and even after a failed accept or read.
        received.set_value(nTotal == vecBytes.size());
        if (nSocket >= 0) {
            ::close(nSocket);
        }
    });
    const int nSender = ::socket(AF_INET, SOCK_STREAM, 0);
    bool bSent = ::connect(nSender, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    // The clock starts after connect, so the handshake is not timed. It stops only once the
    // receiver has read everything, not when send returns.
    const Clock::time_point start = Clock::now();
    for (size_t nSent = 0; bSent && nSent < vecBytes.size();) {
        // MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE.
        const ssize_t n = ::send(nSender, vecBytes.data() + nSent,
                                 std::min(kChunk, vecBytes.size() - nSent), MSG_NOSIGNAL);
        bSent = n > 0;
        nSent += bSent ? static_cast<size_t>(n) : 0;
    }
    // This waits for the receiver even after a failed send; the receiver then ends on EOF or its
    // poll timeout.
    const bool bReceived = done.get();
    const double dSeconds = Seconds(start);
    ::close(nSender);
    receiver.join();
    ::close(nListener);
    // A failure on either side yields -1, which Best::Add ignores.
    return bSent && bReceived ? dSeconds : -1;
}

class TransferBench {
public:
    explicit TransferBench(const std::string& strRoot) : m_strRoot(strRoot) {}

    // The order matters: the limits, the files directory and the /Bench/ channel are set before
    // the server starts, and the owner logs in afterwards. The last line of Login must be "done".
    bool Start() {
        server::ServerNode& rNode = m_server.Node();
        rNode.SetMaxDiskUsage(kNoLimit);
        if (!rNode.SetFileSharing(m_strRoot) ||
            rNode.MakeChannel("/Bench/", "", "", "", true, kNoLimit) != 0 || !m_server.Start()) {
            return false;
        }
        m_pOwner = std::make_unique<TestClient>();
        return m_pOwner->Connect(m_server.TcpPort(), m_server.UdpPort()) &&
               m_pOwner->Login("bench").back() == "done";
    }

    void Stop() {
        // The owner connection closes before the server stops.
        m_pOwner.reset();
        m_server.Stop();
    }

    // Seconds from filedeliver to filecompleted; negative on failure.
    double Upload(const std::string& strName, const std::vector<char>& vecBytes) {
        // The owner's connection registers the transfer; a second connection carries the bytes.
        const int nID = Register("regsendfile channel=\"/Bench/\" filename=\"" + strName +
                                 "\" filesize=" + std::to_string(vecBytes.size()));
        TestClient client;
        if (nID == 0 || !client.Connect(m_server.TcpPort(), m_server.UdpPort()) ||
            !client.Send("sendfile transferid=" + std::to_string(nID)) ||
            client.Line().rfind("filedeliver ", 0) != 0) {
            return -1;
        }
        // Timing starts after filedeliver and ends at filecompleted, so connection setup is not
        // counted.
        const Clock::time_point start = Clock::now();
        if (!client.SendRaw(vecBytes.data(), vecBytes.size()) ||
            client.Line(kTransferTimeoutMs) != "filecompleted") {
            return -1;
        }
        return Seconds(start);
    }

    // Seconds from filedeliver to the last byte read; negative on failure
    // or when the bytes differ.
    double Download(const std::string& strName, const std::vector<char>& vecExpected) {
        // This downloads the file that Upload stored under the same name, so Run calls it only
        // after a successful upload.
        const int nID = Register("regrecvfile channel=\"/Bench/\" filename=\"" + strName + "\"");
        TestClient client;
        if (nID == 0 || !client.Connect(m_server.TcpPort(), m_server.UdpPort()) ||
            !client.Send("recvfile transferid=" + std::to_string(nID)) ||
            client.Line().rfind("fileready ", 0) != 0) {
            return -1;
        }
        std::vector<char> vecBytes(vecExpected.size());
        const Clock::time_point start = Clock::now();
        // ReadInto fills exactly the expected size; any extra bytes are not read.
        if (!client.Send("filedeliver") ||
            !client.ReadInto(vecBytes.data(), vecBytes.size(), kTransferTimeoutMs)) {
            return -1;
        }
        // The clock stops before the comparison, so the byte check does not count toward the time.
        const double dSeconds = Seconds(start);
        return vecBytes == vecExpected ? dSeconds : -1;
    }

private:
    // The transfer ID of the accepted registration, or 0.
    int Register(const std::string& strLine) {
        const std::string strPrefix = "fileaccepted transferid=";
        m_pOwner->Send(strLine);
        const std::string strReply = m_pOwner->Line();
        // Example: the reply "fileaccepted transferid=7" gives 7. Any other reply, or a
        // non-numeric ID, gives 0.
        return strReply.rfind(strPrefix, 0) == 0 ? std::atoi(strReply.c_str() + strPrefix.size())
                                                 : 0;
    }

    std::string m_strRoot;
    TestServer m_server;
    std::unique_ptr<TestClient> m_pOwner;
};

// Keeps the shortest positive time. Negative failures are skipped, so -1 remains only when no run
// succeeded.
struct Best {
    double dSeconds = -1;
    void Add(double d) {
        if (d > 0 && (dSeconds < 0 || d < dSeconds)) {
            dSeconds = d;
        }
    }
};

int Run(int argc, char** argv) {
    // A non-numeric or zero MiB leads to the usage message; runs is raised to at least 1.
    const size_t nMiB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int nRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string strParent = argc > 3 ? argv[3] : "/tmp";
    if (nMiB == 0) {
        std::fprintf(stderr, "usage: bench_transfer [MiB] [runs] [directory]\n");
        return 1;
    }
    std::string strTemplate = strParent + "/hvbench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the template's buffer is passed and then
    // copied.
    if (::mkdtemp(&strTemplate[0]) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string strRoot = strTemplate;
    const std::vector<char> vecBytes = Pattern(nMiB * 1048576);

    TransferBench bench(strRoot);
    Best raw, upload, download;
    bool bOk = bench.Start();
    // The loop stops after the first failed upload or download. A failed raw copy does not stop
    // it, but the program fails at the end if no raw copy succeeded.
    for (int nRun = 0; bOk && nRun < nRuns; ++nRun) {
        // Each run uses a new name, so every upload creates a fresh file on the server.
        const std::string strName = "file" + std::to_string(nRun);
        raw.Add(RawCopy(vecBytes));
        const double dUpload = bench.Upload(strName, vecBytes);
        const double dDownload = dUpload > 0 ? bench.Download(strName, vecBytes) : -1;
        upload.Add(dUpload);
        download.Add(dDownload);
        bOk = dUpload > 0 && dDownload > 0;
    }
    bench.Stop();
    // The directory is removed even when a transfer failed.
    std::filesystem::remove_all(strRoot);
    if (!bOk || raw.dSeconds < 0) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }

    const double dRaw = MBPerSecond(vecBytes.size(), raw.dSeconds);
    const double dUp = MBPerSecond(vecBytes.size(), upload.dSeconds);
    const double dDown = MBPerSecond(vecBytes.size(), download.dSeconds);
    std::printf("file of %zu MiB, best of %d runs, files directory under %s\n", nMiB, nRuns,
                strParent.c_str());
    std::printf("raw TCP copy  %9.1f MB/s\n", dRaw);
    // The ratio is against the best raw copy, so 0.50 means half of the loopback speed.
    std::printf("upload        %9.1f MB/s  %.2f of raw\n", dUp, dUp / dRaw);
    std::printf("download      %9.1f MB/s  %.2f of raw\n", dDown, dDown / dRaw);
    return 0;
}

}  // namespace
}  // namespace test
}  // namespace halvoxen

int main(int argc, char** argv) {
    return halvoxen::test::Run(argc, argv);
}
