// The event log's lines and the persistence steps, against a server node in
// this process (not hosting; nothing here needs the network).
#include <ace/Dev_Poll_Reactor.h>
#include <ace/Reactor.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/HvAssert.h"
#include "service/ServerListener.h"
#include "service/ServiceLog.h"
#include "settings/BanTime.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace test {
namespace {

using server::serverchannel_t;
using server::serveruser_t;
using Strings = std::vector<std::string>;

// Wires a listener to settings, ban and file lists in a temporary directory, and a node that
// reports to it. Members are built in declared order, so the listener is built after the lists and
// the node after the reactors and listener. Destruction runs the other way, node first.
class ServerListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are reset to defaults and each list gets its own file in the directory. Values
        // the node never writes keep their defaults, and a save can be read back.
        ASSERT_TRUE(m_settings.CreateXMLFile(m_dir.Path("settings.xml")));
        ASSERT_TRUE(m_settings.ResetToDefaults());
        ASSERT_TRUE(m_bans.CreateXMLFile(m_dir.Path("bans.xml")));
        ASSERT_TRUE(m_files.CreateXMLFile(m_dir.Path("files.xml")));
        m_log.Attach(false);
        m_log.EndStartupOutputs();  // the log file only
        ASSERT_TRUE(m_log.OpenFile(m_dir.Path("events.log")));
    }
    void TearDown() override { m_log.Detach(); }

    serveruser_t MakeUser(int nUserID, const std::string& strNickname) {
        // The user has no socket: an invalid handle, a TCP address on port 50001 and a UDP address
        // on port 50000.
        auto pUser = std::make_shared<server::ServerUser>(nUserID, m_node, ACE_INVALID_HANDLE,
                                                          ACE_INET_Addr(50001, "127.0.0.1"));
        pUser->SetNickname(strNickname);
        pUser->SetUdpAddress(ACE_INET_Addr(50000, "127.0.0.1"));
        return pUser;
    }

    // The log lines that fn writes.
    Strings LinesOf(const std::function<void()>& fn) {
        // Counts the log's lines before fn runs and returns only the later ones: with 10 lines
        // before and 12 after, it returns the last 2.
        const size_t nBefore = LogMessages(m_dir.Path("events.log")).size();
        fn();
        const Strings vecAll = LogMessages(m_dir.Path("events.log"));
        return Strings(vecAll.begin() + static_cast<long>(nBefore), vecAll.end());
    }

    serverchannel_t MakeChannel(const std::string& strPath, bool bStatic,
                                const std::string& strTopic = "") {
        // The channel gets no password, no op password and no disk quota. A non-zero result fails
        // the test, and GetChannel then looks the path up.
        EXPECT_EQ(0, m_node.MakeChannel(strPath, "", strTopic, "", bStatic, 0)) << strPath;
        return m_node.GetChannel(strPath);
    }

    TempDir m_dir;
    HalvoxenSettings m_settings;
    BanList m_bans;
    FilesList m_files;
    const std::string m_strIdentity = "Halvoxen Service test";
    ServiceLog m_log{m_strIdentity};
    // The TCP reactor runs on a /dev/poll implementation sized for 64 handles, which the reactor
    // deletes itself, as the true flag asks.
    ACE_Reactor m_tcpReactor{new ACE_Dev_Poll_Reactor(64), true};
    ACE_Reactor m_udpReactor;
    server::ServerListener m_listener{m_settings, m_bans, m_files};
    server::ServerNode m_node{&m_tcpReactor, &m_udpReactor, &m_listener};
};

TextMessage Message(int nType, const std::string& strContent) {
    TextMessage msg;
    msg.msgType = nType;
    msg.content = strContent;
    return msg;
}

TEST_F(ServerListenerTest, EveryEventHasItsLineWithUserTextEscaped) {
    serveruser_t pJo = MakeUser(7, "Jo \"Q\" \\ x");
    serveruser_t pBob = MakeUser(8, "Bob");
    serverchannel_t pLobby = MakeChannel("/Lobby/", false);
    // The drop line reports this 60 seconds of inactivity.
    pJo->SetInactivity(60);
    const FileInfo file{0, "a \"b\".txt", "data_1", 5};
    const std::string strJo = "User #7 name: \"Jo \\\"Q\\\" \\\\ x\" ";
    const std::string strContent = "content: \"say \\\"hi\\\"\".";
    const TextMessage msgUser = Message(HVUserMsg, "say \"hi\"");
    const TextMessage msgChannel = Message(HVChannelMsg, "say \"hi\"");
    const TextMessage msgBroadcast = Message(HVBroadcastMsg, "say \"hi\"");
    const TextMessage msgAdmin = Message(HVAdminMsg, "say \"hi\"");

    struct Row {
        std::function<void()> call;
        std::string strLine;
    };
    // Broadcast lines name the sender by number only, and admin lines name only the receiver.
    // Channel creation, update and removal write no line.
    const Row aRows[] = {
        {[&] { m_listener.OnUserConnected(pJo, ACE_INET_Addr(50000, "10.1.2.3")); },
         "User #7 TCP address: 10.1.2.3 TCP port: 50000 connected."},
        {[&] { m_listener.OnUserLoggedIn(pJo); },
         strJo + "UDP address: 127.0.0.1 UDP port: 50000 logged in."},
        {[&] { m_listener.OnUserLoggedOut(pJo); }, strJo + "logged out."},
        {[&] { m_listener.OnUserDisconnected(pJo); }, strJo + "disconnected."},
        {[&] {
             // With a channel set, the disconnect line gains a Channel clause. Resetting the
             // channel keeps the later rows free of it.
             pJo->SetChannel(pLobby);
             m_listener.OnUserDisconnected(pJo);
             pJo->SetChannel(nullptr);
         },
         strJo + "Channel: \"/Lobby/\" disconnected."},
        {[&] { m_listener.OnUserDropped(pJo); }, strJo + "dropped after 60 sec for inactivity."},
        {[&] { m_listener.OnUserJoinedChannel(pJo, pLobby); },
         strJo + "joined channel: \"/Lobby/\"."},
        {[&] { m_listener.OnUserLeftChannel(pJo, pLobby); }, strJo + "left channel: \"/Lobby/\"."},
        {[&] { m_listener.OnUserTextMessage(pJo, pBob, msgUser); },
         "User message from #7 name: \"Jo \\\"Q\\\" \\\\ x\" to #8 name: \"Bob\" " + strContent},
        {[&] { m_listener.OnChannelTextMessage(pJo, pLobby, msgChannel); },
         "Channel message from #7 name: \"Jo \\\"Q\\\" \\\\ x\" to channel: \"/Lobby/\" " +
             strContent},
        {[&] { m_listener.OnBroadcastTextMessage(pJo, msgBroadcast); },
         "Broadcast message from #7 " + strContent},
        {[&] { m_listener.OnAdminTextMessage(pBob, pJo, msgAdmin); },
         "Admin message from #8 to #7 name: \"Jo \\\"Q\\\" \\\\ x\" " + strContent},
        {[&] { m_listener.OnFileUploaded(pJo, pLobby, file); },
         strJo + "uploaded file: \"a \\\"b\\\".txt\" to channel: \"/Lobby/\"."},
        {[&] { m_listener.OnFileDownloaded(pJo, pLobby, file); },
         strJo + "downloaded file: \"a \\\"b\\\".txt\" from channel: \"/Lobby/\"."},
        {[&] { m_listener.OnFileDeleted(pJo, pLobby, file); },
         strJo + "deleted file: \"a \\\"b\\\".txt\" from channel: \"/Lobby/\"."},
        {[&] { m_listener.OnChannelCreated(pLobby); }, ""},
        {[&] { m_listener.OnChannelUpdated(pLobby); }, ""},
        {[&] { m_listener.OnChannelRemoved(pLobby); }, ""},
    };
    // Each row is checked on its own, and an empty expected line means the call must log nothing.
    for (const Row& row : aRows) {
        const Strings vecLines = LinesOf(row.call);
        EXPECT_EQ(row.strLine.empty() ? Strings{} : Strings{row.strLine}, vecLines);
    }
}

// A report is the assertion line (ending in its own CR LF) and an empty line;
// the event itself is not logged.
TEST_F(ServerListenerTest, WrongMessageKindOrMissingUserIsReportedNotLogged) {
    serveruser_t pJo = MakeUser(7, "Jo");
    serverchannel_t pRoot = m_node.GetRootChannel();
    // Type 0 is none of the four kinds, so each text handler's kind check fails.
    const TextMessage msgWrong = Message(0, "x");
    const std::pair<std::function<void()>, std::string> aCases[] = {
        {[&] { m_listener.OnUserTextMessage(pJo, pJo, msgWrong); }, "msg.msgType == HVUserMsg"},
        {[&] { m_listener.OnChannelTextMessage(pJo, pRoot, msgWrong); },
         "msg.msgType == HVChannelMsg"},
        {[&] { m_listener.OnBroadcastTextMessage(pJo, msgWrong); },
         "msg.msgType == HVBroadcastMsg"},
        {[&] { m_listener.OnAdminTextMessage(pJo, pJo, msgWrong); }, "msg.msgType == HVAdminMsg"},
        {[&] { m_listener.OnUserConnected(nullptr, ACE_INET_Addr(1, "127.0.0.1")); },
         "!user.null()"},
    };
    for (const auto& [call, strCondition] : aCases) {
        SCOPED_TRACE(strCondition);
        // Each call adds exactly one assertion to the count.
        const int nBefore = GetAssertionCount();
        const Strings vecLines = LinesOf(call);
        EXPECT_EQ(nBefore + 1, GetAssertionCount());
        ASSERT_EQ(2u, vecLines.size());
        // A find result of 0 means the line starts with the assertion text.
        EXPECT_EQ(0u, vecLines[0].find("Failed assertion " + strCondition + " in file "));
        EXPECT_EQ('\r', vecLines[0].back());
        EXPECT_EQ("", vecLines[1]);
    }
}

TEST_F(ServerListenerTest, SaveWritesTheNodesSettingsStaticChannelsAndExactlyItsBans) {
    m_node.SetServerName("Name");
    m_node.SetServerPassword("serverpw");
    m_node.SetMessageOfTheDay("Motd");
    m_node.SetOpMePassword("opme");
    m_node.SetMaxUsers(20);
    // The default disk quota is saved as the channel quota, separate from the root's 42.
    m_node.SetDefaultDiskQuota(5);
    m_node.SetAdminAccount("admin", "adminpw");
    m_node.SetAllowOperators(false);
    // The root is made static with its topic, op password and quota 42. /B/ is not static, so its
    // static subchannel /B/C/ is not saved.
    ASSERT_EQ(0, m_node.UpdateChannel("/", "", "Top", "rootop", true, 42));
    MakeChannel("/A/", true);
    MakeChannel("/B/", false);
    MakeChannel("/B/C/", true);
    MakeChannel("/A/D/", true);
    for (const char* szAddress : {"10.0.0.2", "10.0.0.1"}) {
        server::BannedUser ban;
        ban.ipAddress = szAddress;
        ban.nickname = std::string("nick ") + szAddress;
        ban.channelPath = "/A/";
        ban.banTime = ACE_Time_Value(ParseBanTime("2008/03/04 21:05"));
        m_node.AddBannedUser(szAddress, ban);
    }
    // Writes the settings, static channels and bans to the three files made in SetUp.
    m_node.SaveConfiguration();

    HalvoxenSettings saved;
    ASSERT_TRUE(saved.LoadFile(m_dir.Path("settings.xml")));
    EXPECT_EQ("Name", saved.GetServerName());
    EXPECT_EQ("serverpw", saved.GetServerPassword());
    EXPECT_EQ("Motd", saved.GetMotd());
    EXPECT_EQ("Top", saved.GetRootTopic());
    EXPECT_EQ("rootop", saved.GetRootOpPassword());
    EXPECT_EQ(42, saved.GetRootDiskQuota());
    EXPECT_EQ(5, saved.GetChannelDiskQuota());
    EXPECT_EQ(20, saved.GetMaxUsers());
    EXPECT_TRUE(saved.GetAdminEnabled());
    EXPECT_EQ("admin", saved.GetAdminUsername());
    EXPECT_EQ("opme", saved.GetOpMePassword());
    EXPECT_FALSE(saved.GetAllowOperators());
    EXPECT_EQ(10300, saved.GetHostPort());  // never written by the server
    ChannelPropMap mChannels;
    saved.GetStaticChannels(mChannels);
    Strings vecPaths;
    for (const auto& entry : mChannels) {
        vecPaths.push_back(GetChannelPropPath(entry.first, mChannels));
    }
    // /B/C/ is left out because its parent is not static.
    EXPECT_EQ((Strings{"/", "/A/", "/A/D/"}), vecPaths);

    BanList savedBans;
    ASSERT_TRUE(savedBans.LoadFile(m_dir.Path("bans.xml")));
    const std::vector<BanInfo> vecBans = savedBans.GetBans();
    ASSERT_EQ(2u, vecBans.size());
    EXPECT_EQ("10.0.0.1", vecBans[0].strAddress);
    EXPECT_EQ("nick 10.0.0.1", vecBans[0].strNickname);
    EXPECT_EQ("/A/", vecBans[0].strChannelPath);
    EXPECT_EQ(ParseBanTime("2008/03/04 21:05"), vecBans[0].nBanTime);

    // Lifting the last ban leaves an empty list; an account without a
    // password is not enabled.
    m_node.UnbanUser("10.0.0.1");
    m_node.UnbanUser("10.0.0.2");
    m_node.SetAdminAccount("admin", "");
    m_node.SaveConfiguration();
    ASSERT_TRUE(savedBans.LoadFile(m_dir.Path("bans.xml")));
    // The bans element remains, just without any children.
    ASSERT_NE(nullptr, savedBans.GetServerBansElement());
    EXPECT_EQ(nullptr, savedBans.GetServerBansElement()->FirstChild());
    ASSERT_TRUE(saved.LoadFile(m_dir.Path("settings.xml")));
    EXPECT_FALSE(saved.GetAdminEnabled());
}

TEST_F(ServerListenerTest, ChannelMapIsBreadthFirstAndStaticOnlyDropsWholeSubtrees) {
    ASSERT_EQ(0, m_node.UpdateChannel("/", "", "Top", "", true, 0));
    // A 600-character topic is stored cut to 511 characters.
    MakeChannel("/A/", true, std::string(600, 'x'));
    MakeChannel("/B/", false);
    MakeChannel("/E/", true);
    MakeChannel("/A/D/", true);
    MakeChannel("/B/C/", true);

    // number -> (name, parent)
    auto shape = [](const ChannelPropMap& mChannels) {
        std::map<int, std::pair<std::string, int>> mShape;
        for (const auto& entry : mChannels) {
            mShape[entry.first] = {entry.second.strName, entry.second.nParentID};
        }
        return mShape;
    };
    ChannelPropMap mAll;
    // Channels are numbered level by level from 1 at the root, siblings in creation order: A is 2,
    // B 3 and E 4, then D 5 under A and C 6 under B.
    server::BuildChannelPropMap(m_node.GetRootChannel(), mAll, false);
    EXPECT_EQ((std::map<int, std::pair<std::string, int>>{{1, {"", 0}},
                                                          {2, {"A", 1}},
                                                          {3, {"B", 1}},
                                                          {4, {"E", 1}},
                                                          {5, {"D", 2}},
                                                          {6, {"C", 3}}}),
              shape(mAll));
    EXPECT_EQ("Top", mAll[1].strTopic);
    EXPECT_EQ(std::string(511, 'x'), mAll[2].strTopic);

    ChannelPropMap mStatic;
    // With static only, B is left out together with its static child C, and the rest are numbered
    // afresh: E becomes 3 and D becomes 4.
    server::BuildChannelPropMap(m_node.GetRootChannel(), mStatic, true);
    EXPECT_EQ((std::map<int, std::pair<std::string, int>>{
                  {1, {"", 0}}, {2, {"A", 1}}, {3, {"E", 1}}, {4, {"D", 2}}}),
              shape(mStatic));
}

TEST_F(ServerListenerTest, StaticChannelThatCannotBeMadeIsReportedWithItsSubchannels) {
    ChannelPropMap mChannels;
    // Each entry's topic is "topic " plus its name, and its quota equals its number, so the checks
    // below show which entry a channel came from.
    auto add = [&](int nID, const std::string& strName, int nParent) {
        ChannelProp prop;
        prop.nChannelID = nID;
        prop.strName = strName;
        prop.nParentID = nParent;
        prop.strTopic = "topic " + strName;
        prop.nDiskQuota = nID;
        mChannels[nID] = prop;
    };
    add(1, "", 0);
    add(2, "Alpha", 1);
    add(3, std::string(520, 'n'), 1);  // the path is too long
    add(4, "Beta", 2);
    add(5, "Sub", 3);
    const int nBefore = GetAssertionCount();
    // The over-long channel fails, and so does its subchannel Sub, one assertion each. Beta under
    // Alpha is still made.
    server::CreateStaticChannels(m_node, mChannels);
    EXPECT_EQ(nBefore + 2, GetAssertionCount());

    // Entry 1 sets the root: its empty name leaves the topic "topic " and a quota of 1.
    EXPECT_EQ("topic ", m_node.GetRootTopic());
    EXPECT_EQ(1, m_node.GetRootDiskQuota());
    serverchannel_t pBeta = m_node.GetChannel("/Alpha/Beta/");
    ASSERT_NE(nullptr, pBeta);
    EXPECT_TRUE(pBeta->IsStatic());
    EXPECT_EQ("topic Beta", pBeta->GetTopic());
    EXPECT_EQ(4, pBeta->GetDiskQuota());
    // The root holds only Alpha, so the over-long channel was not made.
    EXPECT_EQ(1, m_node.GetRootChannel()->GetSubChannelsCount());

    // An empty map adds no report.
    server::CreateStaticChannels(m_node, ChannelPropMap());
    EXPECT_EQ(nBefore + 2, GetAssertionCount());
}

TEST_F(ServerListenerTest, RestoreOffersOnlyListedFilesWhoseDataFileIsInTheFilesRoot) {
    const std::string strFilesRoot = m_dir.Path("files");
    std::filesystem::create_directory(strFilesRoot);
    WriteText(strFilesRoot + "/data_1", "hello");
    serverchannel_t pLobby = MakeChannel("/Lobby/", true);
    // data_1 backs two entries in different channels, and both are offered.
    m_files.AddFile("/", {"x.txt", "data_1", 5, 0});
    m_files.AddFile("/Lobby/", {"a.txt", "data_1", 5, 0});
    m_files.AddFile("/Lobby/", {"b.txt", "data_2", 7, 0});           // data file deleted
    m_files.AddFile("/Lobby/", {"c.txt", "../settings.xml", 1, 0});  // not a stored name

    server::RestoreFiles(m_node, m_files);  // file sharing off: nothing
    EXPECT_EQ(0, m_node.GetRootChannel()->GetFilesCount());

    // Once file sharing uses this directory, entries whose data file is present there are offered.
    ASSERT_TRUE(m_node.SetFileSharing(strFilesRoot));
    server::RestoreFiles(m_node, m_files);
    Strings vecNames;
    for (const serverchannel_t& pChannel : {m_node.GetRootChannel(), pLobby}) {
        for (const FileInfo& file : pChannel->GetFiles()) {
            vecNames.push_back(pChannel->GetChannelPath() + file.fileName + " " +
                               file.internalName + " " + std::to_string(file.fileSize));
        }
    }
    // Only x.txt and a.txt are offered: b.txt's data file is missing, and c.txt's internal name is
    // a path, not a stored name.
    EXPECT_EQ((Strings{"/x.txt data_1 5", "/Lobby/a.txt data_1 5"}), vecNames);

    FilesList stored;
    ASSERT_TRUE(stored.LoadFile(m_dir.Path("files.xml")));
    Strings vecListed;
    for (const FilesListEntry& entry : stored.GetFiles("/Lobby/")) {
        vecListed.push_back(entry.strFileName);
    }
    // The file list keeps all three entries, including the two that were not offered.
    EXPECT_EQ((Strings{"a.txt", "b.txt", "c.txt"}), vecListed);
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
