/*
 * Implements the shared fixture for the library tests. MessageRecorder is the target of the
 * library's message sink: Post appends each message under a mutex and wakes waiters, and the tests
 * read the list by waiting, counting, copying or draining it. LibraryTest makes a scratch
 * directory for shared files, configures the server, and initialises the library with the recorder
 * as its sink. It also offers connect, login and Sync helpers, where Sync sends a ban-list request
 * and waits for one more ban-list message than before.
 */
#include "tests/client/LibraryTest.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

namespace halvoxen {
namespace test {

void MessageRecorder::Post(void* pTarget, unsigned int nMessage, intptr_t wParam, intptr_t lParam) {
    // pTarget is the recorder given with the sink in SetUp.
    auto* pRecorder = static_cast<MessageRecorder*>(pTarget);
    {
        std::lock_guard<std::mutex> lock(pRecorder->m_mutex);
        pRecorder->m_vecMessages.push_back(PostedMessage{nMessage, wParam, lParam});
    }
    // Waiters are woken after the lock is released.
    pRecorder->m_posted.notify_all();
}

PostedMessage MessageRecorder::WaitFor(unsigned int nMessage, intptr_t wParam, int nTimeoutMs) {
    PostedMessage found;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate scans every message still held, so one posted before the call counts, and a
    // wParam of -1 matches any; on timeout the default-built message is returned.
    m_posted.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] {
        for (const PostedMessage& message : m_vecMessages) {
            if (message.nMessage == nMessage && (wParam == -1 || message.wParam == wParam)) {
                found = message;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::size_t MessageRecorder::Count(unsigned int nMessage) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t nCount = 0;
    for (const PostedMessage& message : m_vecMessages) {
        nCount += message.nMessage == nMessage ? 1 : 0;
    }
    return nCount;
}

std::vector<PostedMessage> MessageRecorder::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vecMessages;
}

std::vector<PostedMessage> MessageRecorder::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PostedMessage> vecMessages;
    vecMessages.swap(m_vecMessages);
    return vecMessages;
}

LibraryTest::LibraryTest() {
    std::string strTemplate = (std::filesystem::temp_directory_path() / "hvclient.XXXXXX");
    // mkdtemp fills in the XXXXXX in place; if it fails, the path stays empty and SetUp stops at
    // its first assertion.
    if (::mkdtemp(&strTemplate[0]) != nullptr) {
        m_strScratch = strTemplate;
        std::filesystem::create_directory(FilesDir());
    }
}

LibraryTest::~LibraryTest() {
    std::error_code error;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(m_strScratch, error);
}

void LibraryTest::Configure(server::ServerNode& rNode) {
    NodeTest::Configure(rNode);
    rNode.SetServerName("Test server");
    EXPECT_TRUE(rNode.SetFileSharing(FilesDir()));
    rNode.SetMaxDiskUsage(kMaxDiskUsage);
}

void LibraryTest::SetUp() {
    ASSERT_FALSE(m_strScratch.empty());
    NodeTest::SetUp();
    ASSERT_EQ(1, HV_InitHalvoxen(0, 0));
    const HV_MessageSink sink{&m_recorder, &MessageRecorder::Post};
    ASSERT_EQ(1, HV_Admin_Init(&sink));
}

void LibraryTest::TearDown() {
    HV_Admin_Disconnect();
    HV_CloseHalvoxen();
    NodeTest::TearDown();
}

bool LibraryTest::ConnectLibrary() {
    if (!HV_Admin_Connect("127.0.0.1", m_server.TcpPort())) {
        return false;
    }
    return m_recorder.WaitFor(HV_MSG_CONNECT_SUCCESS).nMessage == HV_MSG_CONNECT_SUCCESS;
}

bool LibraryTest::ConnectAndLogin() {
    // Each step runs only if the one before it succeeded.
    return ConnectLibrary() && HV_Admin_DoLogin(kAdminName, kAdminPassword) && Sync();
}

bool LibraryTest::Sync() {
    const std::size_t nBefore = m_recorder.Count(HV_MSG_BANLIST_RECEIVED);
    if (!HV_Admin_DoListBans()) {
        return false;
    }
    return Eventually([&] { return m_recorder.Count(HV_MSG_BANLIST_RECEIVED) > nBefore; });
}

bool LibraryTest::Eventually(const std::function<bool()>& pred, int nTimeoutMs) {
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!pred()) {
        // The predicate is tested before the deadline, so one that is already true returns at
        // once; otherwise it is polled every 5 ms.
        if (std::chrono::steady_clock::now() > tEnd) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int LibraryTest::ChannelID(const std::string& strPath) const {
    char szPath[HV_TEXT_SIZE];
    // IDs are handed out from 1 upwards; the tests make few channels.
    for (int nChannelID = 1; nChannelID < 1000; ++nChannelID) {
        if (HV_Admin_GetChannelPath(nChannelID, szPath) && strPath == szPath) {
            return nChannelID;
        }
    }
    // Returns 0 when no ID below 1000 has this path.
    return 0;
}

PostedMessage Msg(unsigned int nMessage, intptr_t wParam, intptr_t lParam) {
    return PostedMessage{nMessage, wParam, lParam};
}

}  // namespace test

namespace client {

std::ostream& operator<<(std::ostream& out, const PostedMessage& message) {
    return out << "{" << message.nMessage << ", " << message.wParam << ", " << message.lParam
               << "}";
}

}  // namespace client
}  // namespace halvoxen
