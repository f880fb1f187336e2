/*
 * Tests HalvoxenSettings, which keeps server settings under a hosting element and saves the file
 * from each setter. Load writes the given text to a scratch file and loads it into the fixture's
 * object, so every test starts from exact bytes. Results are checked either by rereading with a
 * second HalvoxenSettings or by comparing the file's raw text. Static channels travel as a
 * ChannelPropMap keyed by channel id, where parent id 0 marks the root. Reading numbers the
 * channels afresh, and the free helpers GetRootChannelId, GetChannelPropPath and
 * GetSubChannelProps walk that map.
 */
#include <gtest/gtest.h>

#include <functional>

#include "settings/HalvoxenSettings.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace {

// These are the exact bytes ResetToDefaults must produce, including four-space indentation,
// self-closing empty elements and tab characters inside the comment.
const char kDefaultFile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<halvoxen version=\"3.3\">\n"
    "    <hosting>\n"
    "        <server-name>Halvoxen Server</server-name>\n"
    "        <server-password />\n"
    "        <root-topic />\n"
    "        <root-diskquota>0</root-diskquota>\n"
    "        <root-oppassword />\n"
    "        <motd />\n"
    "        <hostport>10300</hostport>\n"
    "        <soundport>10301</soundport>\n"
    "        <bind-ip />\n"
    "        <max-users>1000</max-users>\n"
    "        <allow-channel-creation>true</allow-channel-creation>\n"
    "        <allow-operators>true</allow-operators>\n"
    "        <server-logging>true</server-logging>\n"
    "        <op-me-password />\n"
    "        <admin-enabled>false</admin-enabled>\n"
    "        <admin-username />\n"
    "        <admin-password />\n"
    "        <files-root />\n"
    "        <channel-diskquota>0</channel-diskquota>\n"
    "        <max-diskusage>0</max-diskusage>\n"
    "        <static-channels>\n"
    "            <!-- <channel>\t<name>Channel 1</name>\t<password>pebble742</password>\t"
    "<topic>My Topic</topic>\t<diskquota>0</diskquota>\t<op-password>opmarble</op-password>\t"
    "</channel> -->\n"
    "        </static-channels>\n"
    "    </hosting>\n"
    "</halvoxen>\n";

class HalvoxenSettingsTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, so a failed load still returns the object and the test goes on to
    // report the wrong values.
    HalvoxenSettings& Load(const std::string& strText) {
        WriteText(File(), strText);
        EXPECT_TRUE(m_settings.LoadFile(File()));
        return m_settings;
    }
    std::string File() const { return m_dir.Path("HalvoxenService.xml"); }

    TempDir m_dir;
    HalvoxenSettings m_settings;
};

// Fields not set here keep ChannelProp's own defaults.
ChannelProp Prop(int32_t nID, int32_t nParent, const std::string& strName,
                 const std::string& strTopic = "") {
    ChannelProp prop;
    prop.nChannelID = nID;
    prop.nParentID = nParent;
    prop.strName = strName;
    prop.strTopic = strTopic;
    return prop;
}

TEST_F(HalvoxenSettingsTest, FirstStartWritesTheDefaultDocument) {
    // CreateXMLFile writes only the declaration and an empty halvoxen root. The keys come from
    // ResetToDefaults, which also saves the file.
    ASSERT_TRUE(m_settings.CreateXMLFile(File()));
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<halvoxen version=\"3.3\" />\n",
              ReadText(File()));
    ASSERT_TRUE(m_settings.ResetToDefaults());
    EXPECT_EQ(kDefaultFile, ReadText(File()));

    HalvoxenSettings reread;
    ASSERT_TRUE(reread.LoadFile(File()));
    EXPECT_EQ("Halvoxen Server", reread.GetServerName());
    EXPECT_EQ(10300, reread.GetHostPort());
    EXPECT_EQ(10301, reread.GetSoundPort());
    ChannelPropMap mChannels;
    ASSERT_TRUE(reread.GetStaticChannels(mChannels));
    ASSERT_EQ(1u, mChannels.size());  // the example is only a comment
    // The root gets id 1 and parent 0.
    EXPECT_EQ(0, mChannels.at(1).nParentID);
}

TEST_F(HalvoxenSettingsTest, MissingKeysGiveTheirDefaults) {
    HalvoxenSettings& s = Load("<halvoxen version=\"3.3\" />");
    // Each pair holds the expected text and a getter turned into text, so booleans print as 1 or 0
    // through std::to_string. The ports default to -1 and max-users to 1000, so an absent key
    // doesn't always read as zero.
    const std::pair<const char*, std::function<std::string()>> kValues[] = {
        {"", [&] { return s.GetServerName(); }},
        {"", [&] { return s.GetServerPassword(); }},
        {"", [&] { return s.GetMotd(); }},
        {"", [&] { return s.GetRootTopic(); }},
        {"", [&] { return s.GetRootOpPassword(); }},
        {"0", [&] { return std::to_string(s.GetRootDiskQuota()); }},
        {"0", [&] { return std::to_string(s.GetChannelDiskQuota()); }},
        {"0", [&] { return std::to_string(s.GetMaxDiskUsage()); }},
        {"", [&] { return s.GetFilesRoot(); }},
        {"", [&] { return s.GetBindIp(); }},
        {"-1", [&] { return std::to_string(s.GetHostPort()); }},
        {"-1", [&] { return std::to_string(s.GetSoundPort()); }},
        {"1000", [&] { return std::to_string(s.GetMaxUsers()); }},
        {"1", [&] { return std::to_string(s.GetAllowChannelCreation()); }},
        {"1", [&] { return std::to_string(s.GetAllowOperators()); }},
        {"1", [&] { return std::to_string(s.GetServerLogging()); }},
        {"", [&] { return s.GetOpMePassword(); }},
        {"0", [&] { return std::to_string(s.GetAdminEnabled()); }},
        {"", [&] { return s.GetAdminUsername(); }},
        {"", [&] { return s.GetAdminPassword(); }},
        {"0", [&] { return std::to_string(s.GetAutoSave()); }},
    };
    for (size_t i = 0; i < sizeof(kValues) / sizeof(kValues[0]); ++i) {
        // The index in the message tells which row failed, since every row runs through this one
        // line.
        EXPECT_EQ(kValues[i].first, kValues[i].second()) << "key " << i;
    }
    ChannelPropMap mChannels;
    // With no static-channels element the map stays empty and the call still reports success. An
    // empty static-channels element, by contrast, yields the root.
    EXPECT_TRUE(s.GetStaticChannels(mChannels));
    EXPECT_TRUE(mChannels.empty());
    // Reading added hosting in memory only.
    EXPECT_EQ("<halvoxen version=\"3.3\" />", ReadText(File()));
}

TEST_F(HalvoxenSettingsTest, UnreadableValuesFallBackOrReadAsZero) {
    HalvoxenSettings& s = Load(
        "<halvoxen><hosting><hostport>abc</hostport><allow-operators>yes</allow-operators>"
        "<admin-enabled>TRUE</admin-enabled><max-users>-1</max-users></hosting></halvoxen>");
    // A port that is present but not numeric reads as 0, not as the default -1.
    EXPECT_EQ(0, s.GetHostPort());
    // "yes" is neither true nor false, so the default of true is kept.
    EXPECT_TRUE(s.GetAllowOperators());
    // Boolean text matches without regard to letter case.
    EXPECT_TRUE(s.GetAdminEnabled());
    // A negative number is passed through unchanged.
    EXPECT_EQ(-1, s.GetMaxUsers());
}

TEST_F(HalvoxenSettingsTest, AnotherRootNameIsUsedAsIs) {
    // A root named config instead of halvoxen is read and written under its own name.
    HalvoxenSettings& s = Load("<config><hosting><motd>hi</motd></hosting></config>");
    EXPECT_EQ("hi", s.GetMotd());
    // A new key is appended after the existing ones inside hosting. The saved file gets four-space
    // indentation even though the loaded text had none.
    ASSERT_TRUE(s.SetServerName("named"));
    EXPECT_EQ(
        "<config>\n    <hosting>\n        <motd>hi</motd>\n"
        "        <server-name>named</server-name>\n    </hosting>\n</config>\n",
        ReadText(File()));
}

TEST_F(HalvoxenSettingsTest, EverySetterReachesTheDisk) {
    HalvoxenSettings& s = Load("<halvoxen version=\"3.3\" />");
    EXPECT_TRUE(s.SetServerName("Name"));
    EXPECT_TRUE(s.SetServerPassword("pw"));
    // The ampersand and angle brackets must be escaped on save and restored on load.
    EXPECT_TRUE(s.SetMotd("Hello & <welcome>"));
    EXPECT_TRUE(s.SetRootTopic("Topic"));
    EXPECT_TRUE(s.SetRootOpPassword("op"));
    // Quotas of 5, 6 and 7 billion need more than 32 bits, so these check the 64-bit setters and
    // getters.
    EXPECT_TRUE(s.SetRootDiskQuota(5000000000LL));
    EXPECT_TRUE(s.SetChannelDiskQuota(6000000000LL));
    EXPECT_TRUE(s.SetMaxDiskUsage(7000000000LL));
    EXPECT_TRUE(s.SetFilesRoot("/srv/files"));
    EXPECT_TRUE(s.SetMaxUsers(250));
    EXPECT_TRUE(s.SetAllowChannelCreation(false));
    EXPECT_TRUE(s.SetAllowOperators(false));
    EXPECT_TRUE(s.SetServerLogging(false));
    EXPECT_TRUE(s.SetOpMePassword("opme"));
    EXPECT_TRUE(s.SetAdminEnabled(true));
    EXPECT_TRUE(s.SetAdminUsername("admin"));
    EXPECT_TRUE(s.SetAdminPassword("secret"));
    EXPECT_TRUE(s.SetAutoSave(true));

    // A second object reads the file, so each value must have been saved, not just held in memory.
    HalvoxenSettings r;
    ASSERT_TRUE(r.LoadFile(File()));
    EXPECT_EQ("Name", r.GetServerName());
    EXPECT_EQ("pw", r.GetServerPassword());
    EXPECT_EQ("Hello & <welcome>", r.GetMotd());
    EXPECT_EQ("Topic", r.GetRootTopic());
    EXPECT_EQ("op", r.GetRootOpPassword());
    EXPECT_EQ(5000000000LL, r.GetRootDiskQuota());
    EXPECT_EQ(6000000000LL, r.GetChannelDiskQuota());
    EXPECT_EQ(7000000000LL, r.GetMaxDiskUsage());
    EXPECT_EQ("/srv/files", r.GetFilesRoot());
    EXPECT_EQ(250, r.GetMaxUsers());
    EXPECT_FALSE(r.GetAllowChannelCreation());
    EXPECT_FALSE(r.GetAllowOperators());
    EXPECT_FALSE(r.GetServerLogging());
    EXPECT_EQ("opme", r.GetOpMePassword());
    EXPECT_TRUE(r.GetAdminEnabled());
    EXPECT_EQ("admin", r.GetAdminUsername());
    EXPECT_EQ("secret", r.GetAdminPassword());
    EXPECT_TRUE(r.GetAutoSave());
}

TEST_F(HalvoxenSettingsTest, SettersReportAFileThatCannotBeWritten) {
    HalvoxenSettings& s = Load("<halvoxen version=\"3.3\" />");
    // The failed load leaves the missing path as the save target. Its directory doesn't exist, so
    // every later save fails and each setter returns false.
    EXPECT_FALSE(s.LoadFile(m_dir.Path("no/such/dir/settings.xml")));
    EXPECT_FALSE(s.SetFilesRoot("/srv"));
    EXPECT_FALSE(s.SetRootDiskQuota(1));
    EXPECT_FALSE(s.SetChannelDiskQuota(1));
    EXPECT_FALSE(s.SetMaxDiskUsage(1));
    EXPECT_FALSE(s.SetMotd("x"));
}

TEST_F(HalvoxenSettingsTest, StaticChannelsAreNumberedBreadthFirst) {
    // 600 characters, more than the name length that reading keeps.
    std::string strLong(600, 'L');
    // The nameless second channel is dropped together with its child Hidden. The spaces before
    // Gamma are ignored.
    HalvoxenSettings& s = Load(
        "<halvoxen><hosting><root-topic>Top</root-topic><root-oppassword>rop</root-oppassword>"
        "<root-diskquota>99</root-diskquota><static-channels>"
        "<channel><name>Alpha</name><password>pa</password><topic>ta</topic>"
        "<diskquota>12</diskquota><op-password>oa</op-password>"
        "  <channel><name>Gamma</name></channel></channel>"
        "<channel><password>nameless</password><channel><name>Hidden</name></channel></channel>"
        "<channel><name>Beta</name><channel><name>" +
        strLong + "</name></channel></channel></static-channels></hosting></halvoxen>");
    ChannelPropMap m;
    ASSERT_TRUE(s.GetStaticChannels(m));
    // Five entries: the root, Alpha, Beta, Gamma and the long-named channel.
    ASSERT_EQ(5u, m.size());

    // The root's topic, op password and disk quota come from the root-* keys in hosting, not from
    // a channel element.
    const ChannelProp& root = m.at(1);
    EXPECT_EQ(0, root.nParentID);
    EXPECT_EQ("", root.strName);
    EXPECT_EQ("Top", root.strTopic);
    EXPECT_EQ("rop", root.strOpPassword);
    EXPECT_EQ(99, root.nDiskQuota);

    // Numbering is breadth first: the root is 1, and the top-level Alpha and Beta take 2 and 3
    // before Alpha's child Gamma gets 4 and Beta's child gets 5. The long name's path is not
    // compared.
    const struct {
        int32_t nID;
        int32_t nParent;
        const char* szPath;
    } kExpected[] = {
        {1, 0, "/"}, {2, 1, "/Alpha/"}, {3, 1, "/Beta/"}, {4, 2, "/Alpha/Gamma/"}, {5, 3, ""}};
    for (const auto& e : kExpected) {
        EXPECT_EQ(e.nParent, m.at(e.nID).nParentID) << e.szPath;
        // An empty path skips the path check for that row.
        if (*e.szPath) {
            EXPECT_EQ(e.szPath, GetChannelPropPath(e.nID, m));
        }
    }
    const ChannelProp& alpha = m.at(2);
    EXPECT_EQ("pa", alpha.strPassword);
    EXPECT_EQ("ta", alpha.strTopic);
    EXPECT_EQ(12, alpha.nDiskQuota);
    EXPECT_EQ("oa", alpha.strOpPassword);
    // The 600-character name is cut to 511.
    EXPECT_EQ(std::string(511, 'L'), m.at(5).strName);
}

TEST_F(HalvoxenSettingsTest, EmptyStaticChannelsGiveOnlyTheRoot) {
    // An empty static-channels element yields the root alone, unlike a missing element, which
    // yields nothing.
    HalvoxenSettings& s = Load("<halvoxen><hosting><static-channels /></hosting></halvoxen>");
    ChannelPropMap m;
    ASSERT_TRUE(s.GetStaticChannels(m));
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(1, GetRootChannelId(m));
}

TEST_F(HalvoxenSettingsTest, SetStaticChannelsWithoutARootChangesNothing) {
    const std::string strText = "<halvoxen>\n<hosting><root-topic>keep</root-topic></hosting>\n";
    HalvoxenSettings& s = Load(strText + "</halvoxen>");
    // An empty map has no root, so nothing is saved and the original bytes, newlines included,
    // stay on disk. The call still returns true.
    EXPECT_TRUE(s.SetStaticChannels(ChannelPropMap()));
    EXPECT_EQ(strText + "</halvoxen>", ReadText(File()));
}

TEST_F(HalvoxenSettingsTest, SetStaticChannelsWithOnlyTheRootWritesTopicAndEmptyTree) {
    HalvoxenSettings& s = Load(
        "<halvoxen><hosting><static-channels><channel><name>Old</name></channel>"
        "</static-channels></hosting></halvoxen>");
    ChannelPropMap m;
    // The root is the entry with parent 0, and its topic becomes root-topic.
    m[1] = Prop(1, 0, "", "New topic");
    ASSERT_TRUE(s.SetStaticChannels(m));
    // The old channel tree is replaced by an empty static-channels element. root-topic was absent
    // before, so it is appended after it, and no other root keys appear.
    EXPECT_EQ(
        "<halvoxen>\n    <hosting>\n        <static-channels />\n"
        "        <root-topic>New topic</root-topic>\n    </hosting>\n</halvoxen>\n",
        ReadText(File()));
}

TEST_F(HalvoxenSettingsTest, StaticChannelTreeSurvivesARoundTrip) {
    HalvoxenSettings& s = Load("<halvoxen><hosting /></halvoxen>");
    ChannelPropMap m;
    // Ids are inserted out of order to show that the written order follows ids, not insertion.
    m[1] = Prop(1, 0, "");
    m[10] = Prop(10, 1, "Lobby", "Talk here");
    m[10].strPassword = "pw";
    m[10].nDiskQuota = 4096;
    m[10].strOpPassword = "op";
    m[5] = Prop(5, 1, "Music");
    m[7] = Prop(7, 10, "Quiet");
    m[0] = Prop(0, 1, "Zero");       // its subchannels include the root: a loop
    m[20] = Prop(20, 99, "Orphan");  // parent unknown: never reached
    ASSERT_TRUE(s.SetStaticChannels(m));

    std::string strText = ReadText(File());
    // Each channel's fields are written in the order name, password, topic, diskquota,
    // op-password, indented by depth.
    EXPECT_NE(std::string::npos, strText.find("<channel>\n                <name>Lobby</name>\n"
                                              "                <password>pw</password>\n"
                                              "                <topic>Talk here</topic>\n"
                                              "                <diskquota>4096</diskquota>\n"
                                              "                <op-password>op</op-password>\n"));
    EXPECT_EQ(std::string::npos, strText.find("Orphan"));

    HalvoxenSettings r;
    ASSERT_TRUE(r.LoadFile(File()));
    ChannelPropMap back;
    ASSERT_TRUE(r.GetStaticChannels(back));
    // Five entries: the root, Zero, Music, Lobby and Quiet. Orphan was never written.
    ASSERT_EQ(5u, back.size());
    // Children of one parent come in number order: Zero (0), Music (5), Lobby (10).
    EXPECT_EQ("/Zero/", GetChannelPropPath(2, back));
    EXPECT_EQ("/Music/", GetChannelPropPath(3, back));
    EXPECT_EQ("/Lobby/", GetChannelPropPath(4, back));
    EXPECT_EQ("/Lobby/Quiet/", GetChannelPropPath(5, back));
    // Lobby's password and quota survive under its new id of 4.
    EXPECT_EQ("pw", back.at(4).strPassword);
    EXPECT_EQ(4096, back.at(4).nDiskQuota);
}

TEST(ChannelPropMapTest, WalksEndOnMissingAndLoopingParents) {
    ChannelPropMap m;
    // An empty map has no root and gives 0.
    EXPECT_EQ(0, GetRootChannelId(m));
    m[3] = Prop(3, 4, "A");
    m[4] = Prop(4, 3, "B");  // a loop without a root
    // Neither entry has parent 0, so there is still no root.
    EXPECT_EQ(0, GetRootChannelId(m));
    std::string strPath = GetChannelPropPath(3, m);  // must end
    // The walk goes from 3 to its parent 4 and stops on reaching 3 again, giving B then A. There
    // is no leading slash because no root was reached.
    EXPECT_EQ("B/A/", strPath);
    m[2] = Prop(2, 0, "");
    m[6] = Prop(6, 9, "Lost");
    // Adding an entry with parent 0 makes 2 the root.
    EXPECT_EQ(2, GetRootChannelId(m));
    // The missing parent 9 ends the walk after one name.
    EXPECT_EQ("Lost/", GetChannelPropPath(6, m));
    // An unknown id gives an empty path.
    EXPECT_EQ("", GetChannelPropPath(8, m));
    // GetSubChannelProps picks the entries whose parent is 3, which here is only B.
    ChannelPropMap subs = GetSubChannelProps(3, m);
    ASSERT_EQ(1u, subs.size());
    EXPECT_EQ("B", subs.begin()->second.strName);
}

}  // namespace
}  // namespace halvoxen
