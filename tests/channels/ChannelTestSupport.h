// Helpers for the channel tests: a user that records the events its channel
// sends it, a capture of the assertion reports, and a way to hang a named
// channel below a parent as the server node does.
#pragma once

#include <ace/Log_Msg.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "server/ServerChannel.h"
#include "server/TextMessage.h"

namespace halvoxen {
namespace test {

class FakeUser;
using TestChannel = ServerChannelT<FakeUser>;
using TestChannelPtr = std::shared_ptr<TestChannel>;
using FakeUserPtr = std::shared_ptr<FakeUser>;

// Holds its channel strongly, as a session does; a test that sets a channel
// resets it at the end to break the user-channel cycle.
class FakeUser {
public:
    explicit FakeUser(int nUserID) : m_nUserID(nUserID) {}

    int GetUserID() const { return m_nUserID; }
    TestChannelPtr GetChannel() const { return m_pChannel; }
    void SetChannel(const TestChannelPtr& pChannel) { m_pChannel = pChannel; }

    void SendAddUser(const FakeUserPtr& user) {
        m_vecEvents.push_back("adduser " + std::to_string(user->GetUserID()));
    }
    void SendUpdateUser(const FakeUserPtr& user) {
        m_vecEvents.push_back("updateuser " + std::to_string(user->GetUserID()));
    }
    void SendRemoveUser(const FakeUserPtr& user, const std::string& strChannelPath) {
        m_vecEvents.push_back("removeuser " + std::to_string(user->GetUserID()) + " " +
                              strChannelPath);
    }
    void SendMessageDeliver(const TextMessage& msg) {
        m_vecEvents.push_back("messagedeliver " + std::to_string(msg.msgType) + " " +
                              std::to_string(msg.from) + " " + msg.content);
    }

    // The events received so far; clears the record.
    std::vector<std::string> TakeEvents() {
        std::vector<std::string> vecEvents;
        vecEvents.swap(m_vecEvents);
        return vecEvents;
    }

private:
    int m_nUserID;
    TestChannelPtr m_pChannel;
    std::vector<std::string> m_vecEvents;
};

// A channel named strName below pParent, linked both ways.
inline TestChannelPtr MakeSubChannel(const TestChannelPtr& pParent, const std::string& strName) {
    auto pChannel = std::make_shared<TestChannel>(strName);
    pChannel->SetParentChannel(pParent);
    pParent->AddSubChannel(pChannel);
    return pChannel;
}

// Collects what the assertion reporter writes while it lives.
class AssertionCapture {
public:
    AssertionCapture() {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        log->msg_ostream(&m_out, false);
        log->set_flags(ACE_Log_Msg::OSTREAM);
        log->clr_flags(ACE_Log_Msg::STDERR);
    }
    ~AssertionCapture() {
        ACE_Log_Msg* log = ACE_Log_Msg::instance();
        log->clr_flags(ACE_Log_Msg::OSTREAM);
        log->msg_ostream(nullptr, false);
        log->set_flags(ACE_Log_Msg::STDERR);
    }
    AssertionCapture(const AssertionCapture&) = delete;
    AssertionCapture& operator=(const AssertionCapture&) = delete;

    // True when a report named exactly this condition.
    bool Reported(const std::string& strCondition) const {
        return m_out.str().find("Failed assertion " + strCondition + " in file") !=
               std::string::npos;
    }
    bool Empty() const { return m_out.str().empty(); }

private:
    std::ostringstream m_out;
};

}  // namespace test
}  // namespace halvoxen
