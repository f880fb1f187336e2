// The fixture of the reliability tests: the in-process server of NodeTest
// with file sharing in a fresh temporary directory (or one given by the
// test), and the checks these tests make after abuse: what the model looks
// like, which sessions are left, what is in the files directory.
// Used on the test thread; the checks run on the TCP reactor thread under
// the node lock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/NodeTest.h"
#include "tests/support/TestFiles.h"

namespace halvoxen {
namespace test {

class ReliabilityTest : public NodeTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Administrator account, file sharing in FilesRoot(), no disk limits.
    void Configure(server::ServerNode& rNode) override;
    // The files directory; a test may make it something else in its SetUp
    // before calling this fixture's SetUp.
    virtual std::string MakeFilesRoot();

    const std::string& FilesRoot() const { return m_strFilesRoot; }
    // The names in the files directory, sorted.
    std::vector<std::string> StoredFiles() const;

    // What is inconsistent in the user and channel model (every session
    // looked at); empty when nothing is.
    std::vector<std::string> Audit();
    // The IDs of all connected sessions.
    std::vector<int> SessionIDs();
    // Waits until exactly these sessions are connected; false on a time-out.
    bool WaitForSessions(const std::vector<int>& vecUserIDs, int nTimeoutMs = 5000);

    // The reply to regsendfile or regrecvfile; 0 unless "fileaccepted".
    int RegisterUpload(TestClient& owner, const std::string& strPath, const std::string& strName,
                       int64_t nSize);
    int RegisterDownload(TestClient& owner, const std::string& strPath, const std::string& strName);
    // A second connection that sent "sendfile" or "recvfile" with the ID and
    // read the first line of the answer into strAnswer.
    std::unique_ptr<TestClient> Claim(const std::string& strCommand, int nTransferID,
                                      std::string& strAnswer);

private:
    std::string m_strFilesRoot;
};

}  // namespace test
}  // namespace halvoxen
