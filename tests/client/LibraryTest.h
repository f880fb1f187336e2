// The fixture of the client library's tests: the real server hosting on
// loopback in this process (administrator account set, file sharing in a
// scratch directory), and the library started with a sink that records
// every message it posts. TearDown disconnects, closes the library and
// stops the server.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "client/Halvoxen3.h"
#include "client/PostedMessage.h"
#include "tests/support/NodeTest.h"

namespace halvoxen {
namespace test {

using client::PostedMessage;

// The program's side of the sink: every posted message, in order.
// Thread-safe: the library posts from its network thread, the test reads.
class MessageRecorder {
public:
    static void Post(void* pTarget, unsigned int nMessage, intptr_t wParam, intptr_t lParam);

    // Waits until a message with this number (and, when given, this wParam)
    // has been posted; the first such message, or nMessage 0 on a time-out.
    PostedMessage WaitFor(unsigned int nMessage, intptr_t wParam = -1, int nTimeoutMs = 5000);
    std::size_t Count(unsigned int nMessage) const;
    std::vector<PostedMessage> Messages() const;
    // The messages so far; forgets them.
    std::vector<PostedMessage> Take();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::vector<PostedMessage> m_vecMessages;
};

class LibraryTest : public NodeTest {
protected:
    static constexpr std::int64_t kMaxDiskUsage = 64 * 1024 * 1024;

    LibraryTest();
    ~LibraryTest() override;
    void Configure(server::ServerNode& rNode) override;
    void SetUp() override;
    void TearDown() override;

    // Connects the library and waits for 1475; false on a time-out.
    bool ConnectLibrary();
    // Connects and logs in as the administrator; the messages of the login
    // are in Recorder(), the connection's 1475 first.
    bool ConnectAndLogin();
    // Asks for the ban list and waits for it: every event the server queued
    // for the library before that request has been applied by then.
    bool Sync();
    // Waits until pred holds (polling the library's queries).
    static bool Eventually(const std::function<bool()>& pred, int nTimeoutMs = 5000);

    MessageRecorder& Recorder() { return m_recorder; }
    // The library's channel ID for a path; 0 when unknown.
    int ChannelID(const std::string& strPath) const;
    const std::string& ScratchDir() const { return m_strScratch; }
    std::string FilesDir() const { return m_strScratch + "/files"; }

private:
    MessageRecorder m_recorder;
    std::string m_strScratch;
};

PostedMessage Msg(unsigned int nMessage, intptr_t wParam = 0, intptr_t lParam = 0);

}  // namespace test

namespace client {
// Lets the tests print messages: {number, wParam, lParam}.
std::ostream& operator<<(std::ostream& out, const PostedMessage& message);
}  // namespace client

}  // namespace halvoxen
