/*
 * Exercises the server channel through a test channel tree and fake users that record each
 * announcement they receive as a text line. Each test joins users, drops earlier events with
 * ForgetEvents, acts on a channel, and compares every user's drained event list. Those lists show
 * who is told about joins, updates, departures and messages, and in which order. Bad input is
 * checked through AssertionCapture, which records the reported condition text, and the channel
 * must stay unchanged after each report.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"

namespace halvoxen {
namespace {

using test::AssertionCapture;
using test::FakeUser;
using test::FakeUserPtr;
using test::MakeSubChannel;
using test::TestChannel;
using test::TestChannelPtr;

using Events = std::vector<std::string>;

// A tree with /Lobby/ and users that can be put into its channels; the users'
// channel links are dropped at the end so that nothing is left alive.
class ServerChannelTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const FakeUserPtr& pUser : m_vecUsers) {
            pUser->SetChannel(TestChannelPtr());
        }
    }

    // Every user made here is kept, so ForgetEvents and TearDown reach it, including users that
    // never join a channel.
    FakeUserPtr NewUser(int nUserID) {
        m_vecUsers.push_back(std::make_shared<FakeUser>(nUserID));
        return m_vecUsers.back();
    }

    // Drops what every user has received so far.
    void ForgetEvents() {
        for (const FakeUserPtr& pUser : m_vecUsers) {
            pUser->TakeEvents();
        }
    }

    // Points the user at the channel, then adds it with its announcements.
    FakeUserPtr Join(const TestChannelPtr& pChannel, int nUserID) {
        FakeUserPtr pUser = NewUser(nUserID);
        // The channel link is set first because AddUser reports a user whose GetChannel is null,
        // as AddUserReportsAMissingUserOrChannel shows.
        pUser->SetChannel(pChannel);
        pChannel->AddUser(pUser);
        return pUser;
    }

    // Members are initialised in declaration order, so the root exists before the next line makes
    // /Lobby/ under it.
    TestChannelPtr m_pRoot = std::make_shared<TestChannel>();
    TestChannelPtr m_pLobby = MakeSubChannel(m_pRoot, "Lobby");
    std::vector<FakeUserPtr> m_vecUsers;
};

TEST_F(ServerChannelTest, NewcomerLearnsOfEveryMemberAndEachMemberOfTheNewcomerOnce) {
    FakeUserPtr p2 = Join(m_pLobby, 2);
    FakeUserPtr p5 = Join(m_pLobby, 5);
    ForgetEvents();

    FakeUserPtr p3 = Join(m_pLobby, 3);
    // Trace: users joined as 2, 5, 3, yet the newcomer hears of all three, itself included, sorted
    // by ID, while each earlier member hears only of 3.
    EXPECT_EQ((Events{"adduser 2", "adduser 3", "adduser 5"}), p3->TakeEvents());
    EXPECT_EQ((Events{"adduser 3"}), p2->TakeEvents());
    EXPECT_EQ((Events{"adduser 3"}), p5->TakeEvents());
    EXPECT_EQ(3, m_pLobby->GetUsersCount());
}

TEST_F(ServerChannelTest, AddUserReportsAMissingUserOrChannel) {
    FakeUserPtr p1 = Join(m_pLobby, 1);
    ForgetEvents();
    AssertionCapture capture;

    m_pLobby->AddUser(FakeUserPtr());
    EXPECT_TRUE(capture.Reported("!pNewUser.null()"));
    EXPECT_EQ(1, m_pLobby->GetUsersCount());
    // A null user is refused outright: the count stays 1 and nobody is told.
    EXPECT_TRUE(p1->TakeEvents().empty());

    // A user that names no channel is reported but still added and announced.
    FakeUserPtr p4 = NewUser(4);
    m_pLobby->AddUser(p4);
    EXPECT_TRUE(capture.Reported("!pNewUser->GetChannel().null()"));
    EXPECT_EQ((Events{"adduser 1", "adduser 4"}), p4->TakeEvents());
    EXPECT_EQ((Events{"adduser 4"}), p1->TakeEvents());
}

TEST_F(ServerChannelTest, UpdateIsAnnouncedToEveryMemberTheChangedUserIncluded) {
    FakeUserPtr p1 = Join(m_pLobby, 1);
    FakeUserPtr p2 = Join(m_pLobby, 2);
    FakeUserPtr pElsewhere = Join(m_pRoot, 9);
    ForgetEvents();

    m_pLobby->UpdateUser(p2);
    EXPECT_EQ((Events{"updateuser 2"}), p1->TakeEvents());
    EXPECT_EQ((Events{"updateuser 2"}), p2->TakeEvents());
    // User 9 sits in the root, not the Lobby, so channel events stay within the channel.
    EXPECT_TRUE(pElsewhere->TakeEvents().empty());

    AssertionCapture capture;
    m_pLobby->UpdateUser(FakeUserPtr());
    EXPECT_TRUE(capture.Reported("!pUpdUser.null()"));
    EXPECT_TRUE(p1->TakeEvents().empty());
}

TEST_F(ServerChannelTest, LeavingIsAnnouncedToTheOthersButNotToTheLeaver) {
    TestChannelPtr pTalk = MakeSubChannel(m_pLobby, "Talk");
    FakeUserPtr p1 = Join(pTalk, 1);
    FakeUserPtr p2 = Join(pTalk, 2);
    FakeUserPtr p3 = Join(pTalk, 3);
    ForgetEvents();

    pTalk->RemoveUser(2);
    // The removal line carries the channel's full path with its trailing slash.
    EXPECT_EQ((Events{"removeuser 2 /Lobby/Talk/"}), p1->TakeEvents());
    EXPECT_TRUE(p2->TakeEvents().empty());
    EXPECT_EQ((Events{"removeuser 2 /Lobby/Talk/"}), p3->TakeEvents());
    EXPECT_FALSE(pTalk->UserExists(2));

    AssertionCapture capture;
    pTalk->RemoveUser(2);
    EXPECT_TRUE(capture.Reported("userite != m_mUsers.end()"));
    EXPECT_TRUE(p1->TakeEvents().empty());
    // A second removal of 2 is reported and leaves the two remaining members untouched.
    EXPECT_EQ(2, pTalk->GetUsersCount());
}

TEST_F(ServerChannelTest, TextMessageReachesEveryMemberInIDOrder) {
    FakeUserPtr p7 = Join(m_pLobby, 7);
    FakeUserPtr p1 = Join(m_pLobby, 1);
    FakeUserPtr pElsewhere = Join(m_pRoot, 9);
    ForgetEvents();

    TextMessage msg;
    msg.msgType = HVChannelMsg;
    msg.from = 7;
    msg.content = "hello";
    msg.channel = "/Lobby/";
    m_pLobby->SendTextMessage(msg);
    // Both members get one line each with sender 7 and the text, while user 9 in the root gets
    // nothing.
    EXPECT_EQ((Events{"messagedeliver 2 7 hello"}), p1->TakeEvents());
    EXPECT_EQ((Events{"messagedeliver 2 7 hello"}), p7->TakeEvents());
    EXPECT_TRUE(pElsewhere->TakeEvents().empty());
}

TEST_F(ServerChannelTest, PasswordProtectionFollowsThePassword) {
    m_pLobby->SetPasswordProtected(true);
    // The protected flag follows the password alone: setting it without a password leaves it off,
    // and clearing it while a password is set leaves it on.
    EXPECT_FALSE(m_pLobby->IsPasswordProtected());
    m_pLobby->SetPassword("secret");
    EXPECT_TRUE(m_pLobby->IsPasswordProtected());
    m_pLobby->SetPasswordProtected(false);
    EXPECT_TRUE(m_pLobby->IsPasswordProtected());
    m_pLobby->SetPassword("");
    EXPECT_FALSE(m_pLobby->IsPasswordProtected());
}

TEST_F(ServerChannelTest, ClearEmptiesTheChannelAndItsSubtreeButLeavesUsersPointingAtIt) {
    TestChannelPtr pTalk = MakeSubChannel(m_pLobby, "Talk");
    pTalk->SetStatic(true);
    pTalk->SetTopic("below");
    FakeUserPtr pBelow = Join(pTalk, 4);
    m_pLobby->SetTopic("chat");
    m_pLobby->SetPassword("secret");
    m_pLobby->SetStatic(true);
    FakeUserPtr p1 = Join(m_pLobby, 1);

    m_pLobby->Clear();
    EXPECT_EQ("", m_pLobby->GetChannelName());
    EXPECT_EQ("", m_pLobby->GetTopic());
    EXPECT_EQ("", m_pLobby->GetPassword());
    EXPECT_FALSE(m_pLobby->IsStatic());
    EXPECT_FALSE(m_pLobby->IsPasswordProtected());
    EXPECT_EQ(0, m_pLobby->GetUsersCount());
    EXPECT_EQ(0, m_pLobby->GetSubChannelsCount());
    // Clear resets the channel's own fields and drops its members and subchannels, but a user's
    // link to the channel is left as it was.
    EXPECT_EQ(m_pLobby, p1->GetChannel());

    // The subchannel, still held here, was cleared the same way.
    EXPECT_EQ("", pTalk->GetChannelName());
    EXPECT_EQ("", pTalk->GetTopic());
    EXPECT_FALSE(pTalk->IsStatic());
    EXPECT_EQ(0, pTalk->GetUsersCount());
    EXPECT_EQ(pTalk, pBelow->GetChannel());
}

}  // namespace
}  // namespace halvoxen
