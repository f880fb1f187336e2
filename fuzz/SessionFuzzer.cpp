// Fuzzes one client's TCP input. Each input opens a new connection to the
// running server; its first byte says how far the client gets first (bit 0:
// UDP hello, bit 1: login as a user, bit 2: login as the administrator), the
// rest is sent as raw bytes, followed by a line end and "ping". Then:
// - the session answers every ping of the input and the final one, unless
//   the input itself may have closed it (quit, a kick or ban, a transfer
//   claim); it never just stops answering;
// - once the client hangs up, the session leaves the registry;
// - the observer's ping is answered and the model is consistent.
// The server is put back (bans, channels, properties) after each input.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzServer.h"
#include "protocol/CommandLine.h"

using namespace halvoxen;

namespace {

std::string Lower(std::string strText) {
    std::transform(strText.begin(), strText.end(), strText.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return strText;
}

// The pings among the input's lines, counted as the session reads them.
int CountPings(const std::string& strInput) {
    int nPings = 0;
    std::string strBuffer = strInput;
    std::string strLine;
    while (ExtractCommandLine(strBuffer, strLine, strBuffer)) {
        std::string strName;
        const std::string strStripped = StripLineEnd(strLine);
        if (strLine.size() >= 2 && GetCommandName(strStripped, strName) &&
            Lower(strName) == "ping" && !HasSyntaxError(strStripped)) {
            ++nPings;
        }
    }
    return nPings;
}

// Commands after which the server may close this connection on purpose.
bool MayClose(const std::string& strInput) {
    const std::string strLower = Lower(strInput);
    for (const char* szWord : {"quit", "kick", "ban", "sendfile", "recvfile", "filedeliver"}) {
        if (strLower.find(szWord) != std::string::npos) {
            return true;
        }
    }
    return strInput.size() > kMaxCommandLineLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    fuzz::FuzzServer& fuzzServer = fuzz::FuzzServer::Get();
    if (nSize == 0) {
        return 0;
    }
    const int nFlags = pData[0];
    const std::string strInput = std::string(reinterpret_cast<const char*>(pData + 1), nSize - 1);

    test::TestClient client;
    FUZZ_CHECK(client.Connect(fuzzServer.Server().TcpPort(), fuzzServer.Server().UdpPort()),
               "a new connection is welcomed");
    if (nFlags & 1) {
        FUZZ_CHECK(client.Hello(), "the hello is acknowledged");
    }
    if (nFlags & 2) {
        client.LoginAfterHello("fuzzer");
    }
    if (nFlags & 4) {
        client.LoginAdmin(fuzz::FuzzServer::kAdminName, fuzz::FuzzServer::kAdminPassword);
    }

    const std::string strSent = strInput + "\r\n";
    client.SendRaw(strSent + "ping\r\n");
    const int nPongs = CountPings(strSent) + 1;
    int nAnswered = 0;
    while (nAnswered < nPongs && fuzz::AwaitPong(client)) {
        ++nAnswered;
    }
    if (nAnswered < nPongs) {
        // Closed, or stuck: a stuck session is always a fault.
        if (!client.WaitClosed(100)) {
            std::fprintf(stderr, "session %d: %d of %d pongs, then nothing\n", client.UserID(),
                         nAnswered, nPongs);
            fuzzServer.DescribeThreads();
        }
        FUZZ_CHECK(client.WaitClosed(100), "the session answers ping or closes");
        FUZZ_CHECK(MayClose(strInput), "the session closes only when told to");
    }
    const int nUserID = client.UserID();
    client.Close();
    FUZZ_CHECK(fuzzServer.WaitSessionGone(nUserID), "a closed session leaves the registry");

    fuzzServer.Reset();
    fuzzServer.CheckHealthy();
    return 0;
}
