/*
 * Checks the server channel tree built from ServerChannelT over FakeUser: paths and channel
 * identity, sub-channel lookup and removal, argument checks reported through the assertion
 * capture, operator removal one level down, file counts and disk usage, recursive user lookup, and
 * how the tree's shared and weak links let it be freed. Every sub-channel is hung below its parent
 * with MakeSubChannel, and the last two tests show that a child does not keep its parent alive.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"

namespace halvoxen {
namespace {

using test::AssertionCapture;
using test::FakeUser;
using test::MakeSubChannel;
using test::TestChannel;
using test::TestChannelPtr;

// Builds a FileInfo whose internal name is the display name with a "data_" prefix; the tests below
// only look at the name and the size.
FileInfo File(const std::string& strName, int64_t nSize) {
    FileInfo file;
    file.fileName = strName;
    file.internalName = "data_" + strName;
    file.fileSize = nSize;
    return file;
}

TEST(ChannelTree, PathsWalkTheParentsAndAlwaysEndWithASlash) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pLobby = MakeSubChannel(pRoot, "Lobby");
    TestChannelPtr pTalk = MakeSubChannel(pLobby, "Talk");

    EXPECT_EQ("/", pRoot->GetChannelPath());
    EXPECT_EQ("/Lobby/", pLobby->GetChannelPath());
    EXPECT_EQ("/Lobby/Talk/", pTalk->GetChannelPath());
    EXPECT_TRUE(pRoot->IsRootChannel());
    EXPECT_FALSE(pTalk->IsRootChannel());
    EXPECT_EQ(pLobby, pTalk->GetParentChannel());

    // Same path in another tree, other letter case: the same channel.
    auto pRoot2 = std::make_shared<TestChannel>();
    // The names in the second tree differ only in ASCII case, so SameChannel goes by path and not
    // by object; a null pointer is never the same channel.
    TestChannelPtr pTalk2 = MakeSubChannel(MakeSubChannel(pRoot2, "LOBBY"), "talk");
    EXPECT_TRUE(pTalk->SameChannel(pTalk2));
    EXPECT_FALSE(pTalk->SameChannel(pLobby));
    EXPECT_FALSE(pTalk->SameChannel(TestChannelPtr()));
}

TEST(ChannelTree, SubChannelsAreFoundAndRemovedByNameIgnoringAsciiCase) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pLobby = MakeSubChannel(pRoot, "Lobby");
    TestChannelPtr pTalk = MakeSubChannel(pRoot, "Talk");

    EXPECT_EQ(pLobby, pRoot->GetSubChannel("LOBBY"));
    EXPECT_EQ(nullptr, pRoot->GetSubChannel("Lobb"));

    // Removing an absent name changes nothing, and removal matches the name ignoring ASCII case,
    // just as GetSubChannel does.
    pRoot->RemoveSubChannel("missing");
    EXPECT_EQ(2, pRoot->GetSubChannelsCount());
    pRoot->RemoveSubChannel("lobby");
    ASSERT_EQ(1, pRoot->GetSubChannelsCount());
    EXPECT_EQ(pTalk, pRoot->GetSubChannels()[0]);
}

TEST(ChannelTree, AddSubChannelReportsAMissingNameParentOrChannel) {
    auto pRoot = std::make_shared<TestChannel>();
    // The capture has to exist before the calls so that their reports go to its stream instead of
    // stderr. A channel with neither name nor parent fails two checks in one call, and both are
    // reported.
    AssertionCapture capture;

    pRoot->AddSubChannel(TestChannelPtr());
    EXPECT_TRUE(capture.Reported("!pSubChannel.null()"));
    EXPECT_EQ(0, pRoot->GetSubChannelsCount());

    pRoot->AddSubChannel(std::make_shared<TestChannel>());
    EXPECT_TRUE(capture.Reported("!pSubChannel->GetChannelName().empty()"));
    EXPECT_TRUE(capture.Reported("!pSubChannel->GetParentChannel().null()"));
}

TEST(ChannelTree, RemoveOperatorAlsoBelowReachesOneLevelDown) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pA = MakeSubChannel(pRoot, "A");
    TestChannelPtr pB = MakeSubChannel(pA, "B");
    TestChannelPtr pC = MakeSubChannel(pB, "C");
    TestChannelPtr pD = MakeSubChannel(pA, "D");
    for (const TestChannelPtr& pChannel : {pRoot, pA, pB, pC, pD}) {
        pChannel->SetOperators({7, 8});
    }

    // With the flag set, operator 7 leaves A and its direct children B and D. C, two levels down,
    // keeps it, and so does the root above.
    pA->RemoveOperator(7, true);
    EXPECT_TRUE(pRoot->IsOperator(7));
    EXPECT_FALSE(pA->IsOperator(7));
    EXPECT_FALSE(pB->IsOperator(7));
    EXPECT_FALSE(pD->IsOperator(7));
    EXPECT_TRUE(pC->IsOperator(7));

    // Without the flag only B loses operator 8. A is left with 8 alone, since 7 was removed from
    // it earlier.
    pB->RemoveOperator(8, false);
    EXPECT_FALSE(pB->IsOperator(8));
    EXPECT_TRUE(pC->IsOperator(8));
    EXPECT_EQ(std::set<int>{8}, pA->GetOperators());
}

TEST(ChannelTree, FilesCountCoversTheTreeWhileDiskUsageIsTheChannelsOwn) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pA = MakeSubChannel(pRoot, "A");
    TestChannelPtr pB = MakeSubChannel(pA, "B");
    pRoot->AddFile(File("root.txt", 10));
    pA->AddFile(File("a.txt", 100));
    pB->AddFile(File("b1.txt", 1000));
    pB->AddFile(File("b2.txt", 5000000000LL));  // beyond 32 bits

    // The file count adds up the whole subtree (root 1 + A 1 + B 2 = 4; A 1 + B 2 = 3). Disk usage
    // counts only the channel's own files: B's 1000 + 5000000000 = 5000001000, which needs 64
    // bits.
    EXPECT_EQ(4, pRoot->GetFilesCount());
    EXPECT_EQ(10, pRoot->GetDiskUsage());
    EXPECT_EQ(3, pA->GetFilesCount());
    EXPECT_EQ(5000001000LL, pB->GetDiskUsage());
}

TEST(ChannelTree, FileNamesMatchExactlyAndRemoveFileTakesEveryCopy) {
    auto pRoot = std::make_shared<TestChannel>();
    pRoot->AddFile(File("song.ogg", 1));
    pRoot->AddFile(File("notes.txt", 2));
    pRoot->AddFile(File("song.ogg", 3));

    FileInfo file;
    // Names match exactly and case-sensitively. Of the two files called song.ogg, GetFile returns
    // the first one added (size 1), and RemoveFile then drops both of them.
    ASSERT_TRUE(pRoot->GetFile("song.ogg", file));
    EXPECT_EQ(1, file.fileSize);
    EXPECT_FALSE(pRoot->FileExists("SONG.ogg"));
    EXPECT_FALSE(pRoot->GetFile("song", file));

    pRoot->RemoveFile("song.ogg");
    ASSERT_EQ(1u, pRoot->GetFiles().size());
    EXPECT_EQ("notes.txt", pRoot->GetFiles()[0].fileName);
    EXPECT_FALSE(pRoot->FileExists("song.ogg"));

    pRoot->ClearFiles();
    EXPECT_EQ(0, pRoot->GetFilesCount());
}

TEST(ChannelTree, RecursiveUserLookupSearchesDepthFirstInCreationOrder) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pA = MakeSubChannel(pRoot, "A");
    TestChannelPtr pDeep = MakeSubChannel(pA, "Deep");
    TestChannelPtr pB = MakeSubChannel(pRoot, "B");
    auto pInDeep = std::make_shared<FakeUser>(5);
    auto pInB = std::make_shared<FakeUser>(5);  // same ID, later in the walk
    pDeep->AddUser(5, pInDeep);
    pB->AddUser(5, pInB);

    // Without recursion the root sees none of its descendants' users. With recursion the walk goes
    // depth first in the order the sub-channels were added, so the user in A/Deep is found before
    // the one in B with the same ID. UserExists looks only at the channel's own users.
    EXPECT_EQ(nullptr, pRoot->GetUser(5, false));
    EXPECT_EQ(pInDeep, pRoot->GetUser(5, true));
    EXPECT_EQ(nullptr, pRoot->GetUser(6, true));
    EXPECT_FALSE(pRoot->UserExists(5));
    EXPECT_TRUE(pB->UserExists(5));

    auto pReplacement = std::make_shared<FakeUser>(5);
    // Adding under an ID that is already present replaces that user and does not add a second one.
    pB->AddUser(5, pReplacement);
    EXPECT_EQ(1, pB->GetUsersCount());
    EXPECT_EQ(pReplacement, pB->GetUser(5, false));
}

TEST(ChannelTree, ChildrenDoNotKeepTheirParentAlive) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pLobby = MakeSubChannel(pRoot, "Lobby");
    TestChannelPtr pTalk = MakeSubChannel(pLobby, "Talk");
    std::weak_ptr<TestChannel> wLobby = pLobby;

    // Once the root drops Lobby and the test drops its own pointer, nothing holds Lobby any more.
    // Talk's parent link does not keep it alive, and Talk becomes a root channel because its
    // parent is gone.
    pRoot->RemoveSubChannel("Lobby");
    pLobby.reset();
    EXPECT_TRUE(wLobby.expired());
    EXPECT_EQ(nullptr, pTalk->GetParentChannel());
    EXPECT_TRUE(pTalk->IsRootChannel());
}

TEST(ChannelTree, DestroyingAChannelReleasesItsSubtreeAndUsers) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pLobby = MakeSubChannel(pRoot, "Lobby");
    TestChannelPtr pTalk = MakeSubChannel(pLobby, "Talk");
    auto pUser = std::make_shared<FakeUser>(3);
    pTalk->AddUser(3, pUser);
    pTalk->AddOperator(3);
    std::weak_ptr<FakeUser> wUser = pUser;
    std::weak_ptr<TestChannel> wTalk = pTalk;
    pUser.reset();
    pTalk.reset();

    // Lobby is still held here: the root's end clears it and unlinks it.
    pRoot.reset();
    EXPECT_TRUE(pLobby->IsRootChannel());
    EXPECT_EQ(0, pLobby->GetSubChannelsCount());
    // Talk and the user were owned only through the tree, so both expire once it lets them go. The
    // test never sets the user's channel, so no user-channel cycle keeps them alive.
    EXPECT_TRUE(wTalk.expired());
    EXPECT_TRUE(wUser.expired());
}

}  // namespace
}  // namespace halvoxen
