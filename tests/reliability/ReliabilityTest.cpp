/*
 * Implements the reliability fixture. SetUp makes the temporary files directory before
 * NodeTest::SetUp runs, and TearDown removes that directory only after NodeTest::TearDown. Audit
 * and SessionIDs read the server inside Locked. WaitForSessions polls SessionIDs against the
 * wanted IDs. The registration helpers send their command and parse the transfer ID from the
 * reply, while Claim opens a separate connection for the transfer itself.
 */
#include "tests/reliability/ReliabilityTest.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/reliability/ServerAudit.h"

namespace halvoxen {
namespace test {

namespace fs = std::filesystem;

namespace {

// The number of a "fileaccepted transferid=N" line; 0 for any other line.
int AcceptedID(const std::string& strLine) {
    const std::string strPrefix = "fileaccepted transferid=";
    // rfind with position 0 is a starts-with test. atoi stops at the first non-digit, so
    // "fileaccepted transferid=12 x" gives 12, and a tail with no digits gives 0.
    return strLine.rfind(strPrefix, 0) == 0 ? std::atoi(strLine.c_str() + strPrefix.size()) : 0;
}

}  // namespace

std::string ReliabilityTest::MakeFilesRoot() {
    char szTemplate[] = "/tmp/hvreliability.XXXXXX";
    // mkdtemp fills in the XXXXXX in place. On failure it returns null, which becomes the empty
    // string that SetUp's assertion rejects.
    return ::mkdtemp(szTemplate) ? szTemplate : "";
}

void ReliabilityTest::SetUp() {
    m_strFilesRoot = MakeFilesRoot();
    ASSERT_FALSE(m_strFilesRoot.empty());
    NodeTest::SetUp();
}

void ReliabilityTest::TearDown() {
    NodeTest::TearDown();
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(m_strFilesRoot, error);
}

void ReliabilityTest::Configure(server::ServerNode& rNode) {
    NodeTest::Configure(rNode);
    ASSERT_TRUE(rNode.SetFileSharing(m_strFilesRoot));
    rNode.SetMaxDiskUsage(int64_t(1) << 40);
    rNode.SetDefaultDiskQuota(int64_t(1) << 40);
}

std::vector<std::string> ReliabilityTest::StoredFiles() const {
    std::vector<std::string> vecNames;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_strFilesRoot)) {
        const std::string strName = entry.path().filename().string();
        // A directory that is its own file system holds lost+found, which is not a stored file.
        if (strName != "lost+found") {
            vecNames.push_back(strName);
        }
    }
    std::sort(vecNames.begin(), vecNames.end());
    return vecNames;
}

std::vector<std::string> ReliabilityTest::Audit() {
    // This starts out as a problem, so Audit reports a failure if the lambda never runs.
    std::vector<std::string> vecProblems{"the TCP reactor did not run the audit"};
    Locked([&] { vecProblems = AuditServer(Node()); });
    return vecProblems;
}

std::vector<int> ReliabilityTest::SessionIDs() {
    std::vector<int> vecIDs;
    Locked([&] {
        for (const server::serveruser_t& pUser : AllSessions(Node())) {
            vecIDs.push_back(pUser->GetUserID());
        }
    });
    return vecIDs;
}

bool ReliabilityTest::WaitForSessions(const std::vector<int>& vecUserIDs, int nTimeoutMs) {
    std::vector<int> vecWanted = vecUserIDs;
    // AllSessions walks IDs upward, so SessionIDs is already ascending. A duplicate in the wanted
    // list can never match.
    std::sort(vecWanted.begin(), vecWanted.end());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (SessionIDs() != vecWanted) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int ReliabilityTest::RegisterUpload(TestClient& owner, const std::string& strPath,
                                    const std::string& strName, int64_t nSize) {
    // Sync takes up earlier lines, so the Line below reads this command's reply.
    owner.Sync();
    owner.Send("regsendfile channel=\"" + strPath + "\" filename=\"" + strName +
               "\" filesize=" + std::to_string(nSize));
    return AcceptedID(owner.Line());
}

int ReliabilityTest::RegisterDownload(TestClient& owner, const std::string& strPath,
                                      const std::string& strName) {
    owner.Sync();
    owner.Send("regrecvfile channel=\"" + strPath + "\" filename=\"" + strName + "\"");
    return AcceptedID(owner.Line());
}

std::unique_ptr<TestClient> ReliabilityTest::Claim(const std::string& strCommand, int nTransferID,
                                                   std::string& strAnswer) {
    auto pClient = Connect();
    pClient->Send(strCommand + " transferid=" + std::to_string(nTransferID));
    strAnswer = pClient->Line();
    return pClient;
}

}  // namespace test
}  // namespace halvoxen
