/*
 * Checks ban times and the ban list's file handling under a fixed time zone. CentralEuropeanTime
 * sets TZ for one test and restores it afterwards, so ParseBanTime and FormatBanTime, which work
 * in local time, give the same results on any machine. The BanList tests create or write a file in
 * a scratch directory, change the list, and read it back with a second BanList, so what is checked
 * is what reached the disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>

#include "settings/BanList.h"
#include "settings/BanTime.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace {

// Central European rules: UTC+1 in winter, UTC+2 from the last Sunday of
// March to the last Sunday of October.
class CentralEuropeanTime {
public:
    // Remembers whether TZ was set at all, so the destructor can unset it again rather than leave
    // it set to an empty string.
    CentralEuropeanTime() {
        const char* szOld = std::getenv("TZ");
        m_bHadOld = szOld != nullptr;
        m_strOld = szOld ? szOld : "";
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // tzset makes the C library reread TZ; without it, local-time calls could keep the old
        // zone.
        tzset();
    }
    ~CentralEuropeanTime() {
        if (m_bHadOld) {
            setenv("TZ", m_strOld.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_bHadOld = false;
    std::string m_strOld;
};

const int32_t k20080304_0805Utc = 1204617900;  // 09:05 local, winter
const int32_t k20080704_0705Utc = 1215155100;  // 09:05 local, summer

TEST(BanTimeTest, ParsesFivePiecesOfLocalTime) {
    CentralEuropeanTime tz;
    // A time of 0 is what ParseBanTime gives for text it rejects.
    const struct {
        const char* szText;
        int32_t nTime;
    } kCases[] = {
        {"2008/3/4 9:05", k20080304_0805Utc},
        {"2008/03/04 09:05", k20080304_0805Utc},
        {"2008//03/04  09::05", k20080304_0805Utc},  // empty pieces dropped
        {"2008/03/04 09:05x", k20080304_0805Utc},    // non-digits end a number
        {"2008/7/4 9:05", k20080704_0705Utc},        // summer time on that date
        {"2008-03-04 09:05", 0},                     // three pieces
        {"2008/03/04 09:05:30", 0},                  // six pieces
        {"", 0},
        {"99999999999/1/1 0:00", 0},  // beyond any 32-bit time
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.nTime, ParseBanTime(c.szText)) << c.szText;
    }
}

TEST(BanTimeTest, WritesMinutesAndReadsBackWithoutSeconds) {
    CentralEuropeanTime tz;
    // Formatting keeps only minutes, so the 59 seconds are dropped and parsing gives back the
    // start of the minute.
    EXPECT_EQ("2008/03/04 09:05", FormatBanTime(k20080304_0805Utc + 59));
    EXPECT_EQ(k20080304_0805Utc, ParseBanTime(FormatBanTime(k20080304_0805Utc + 59)));
    EXPECT_EQ("2008/07/04 09:05", FormatBanTime(k20080704_0705Utc));
    EXPECT_EQ(k20080704_0705Utc, ParseBanTime(FormatBanTime(k20080704_0705Utc)));
}

class BanListTest : public ::testing::Test {
protected:
    std::string File() const { return m_dir.Path("BanList.xml"); }
    TempDir m_dir;
    BanList m_bans;
};

// nUserID is set to 17 so that the 0 read back shows the user ID is not stored.
BanInfo Ban(const std::string& strAddress, int32_t nTime, const std::string& strNick,
            const std::string& strPath) {
    BanInfo ban;
    ban.strAddress = strAddress;
    ban.nBanTime = nTime;
    ban.strNickname = strNick;
    ban.strChannelPath = strPath;
    ban.nUserID = 17;
    return ban;
}

// The example ban sits inside an XML comment, so the list still counts no bans.
TEST_F(BanListTest, DefaultDocumentHoldsOnlyTheCommentedExample) {
    ASSERT_TRUE(m_bans.CreateXMLFile(File()));
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<banlist version=\"1.0\">\n"
        "    <serverbans>\n"
        "        <!-- example begin<serverban address=\"192.168.0.1\">"
        "<bantime>2005/05/15 22:35</bantime><nickname>Olm_Pax</nickname>"
        "<channel-path>/mychannel/abcd</channel-path></serverban>example end -->\n"
        "    </serverbans>\n"
        "</banlist>\n",
        ReadText(File()));
    EXPECT_EQ(0, m_bans.GetBanCount());
    EXPECT_TRUE(m_bans.GetBans().empty());
}

TEST_F(BanListTest, BansAreAppendedInOrderAndReadBackFromDisk) {
    CentralEuropeanTime tz;
    ASSERT_TRUE(m_bans.CreateXMLFile(File()));
    // Quotes and angle brackets in the nickname must survive the escaping in the file.
    m_bans.AddBan(Ban("10.0.0.1", k20080304_0805Utc + 59, "Nick \"q\" <x>", "/Lobby/"));
    m_bans.AddBan(Ban("10.0.0.1", k20080704_0705Utc, std::string(600, 'n'), "/"));

    // A second BanList reads the file with no SaveFile call, so the bans reached the disk through
    // AddBan.
    BanList reread;
    ASSERT_TRUE(reread.LoadFile(File()));
    EXPECT_NE(std::string::npos, ReadText(File()).find("<bantime>2008/03/04 09:05</bantime>"));
    ASSERT_EQ(2, reread.GetBanCount());
    std::vector<BanInfo> vBans = reread.GetBans();
    ASSERT_EQ(2u, vBans.size());
    EXPECT_EQ("10.0.0.1", vBans[0].strAddress);
    EXPECT_EQ(k20080304_0805Utc, vBans[0].nBanTime);  // 09:05:59 comes back as 09:05:00
    EXPECT_EQ("Nick \"q\" <x>", vBans[0].strNickname);
    EXPECT_EQ("/Lobby/", vBans[0].strChannelPath);
    EXPECT_EQ(0, vBans[0].nUserID);
    EXPECT_EQ("10.0.0.1", vBans[1].strAddress);
    // The 600-byte nickname comes back as 511 bytes.
    EXPECT_EQ(std::string(511, 'n'), vBans[1].strNickname);

    BanInfo ban;
    EXPECT_TRUE(reread.GetBan(1, ban));
    EXPECT_EQ(k20080704_0705Utc, ban.nBanTime);
    // Indexes run from 0 to the count minus one; beyond either end GetBan returns false.
    EXPECT_FALSE(reread.GetBan(2, ban));
    EXPECT_FALSE(reread.GetBan(-1, ban));
}

TEST_F(BanListTest, NicknamesThatAreNotUtf8KeepTheListLoadable) {
    // A client's nickname is any bytes. A stray UTF-8 lead byte written as it
    // is swallows the closing tag after it, and every ban after it was lost
    // at the next start; such bytes are stored as their Latin-1 characters.
    ASSERT_TRUE(m_bans.CreateXMLFile(File()));
    const struct {
        std::string strNickname;
        std::string strStored;
    } kCases[] = {
        {"\xf1", "\xc3\xb1"},                                              // a lead byte alone
        {"a\xe2\x82z", "a\xc3\xa2\xc2\x82z"},                              // a sequence cut short
        {"\xc0\xafx", "\xc3\x80\xc2\xafx"},                                // an overlong form
        {"\xff\xfe", "\xc3\xbf\xc3\xbe"},                                  // bytes UTF-8 never uses
        {"caf\xc3\xa9 \xf0\x9f\x8e\xa4", "caf\xc3\xa9 \xf0\x9f\x8e\xa4"},  // good UTF-8 stays
    };
    for (const auto& c : kCases) {
        // The nickname is also used as the channel path, so both fields go through the same
        // storing.
        m_bans.AddBan(Ban("10.0.0.9", 0, c.strNickname, "/" + c.strNickname + "/"));
    }
    // A plain ban after the odd ones shows that no later ban was swallowed.
    m_bans.AddBan(Ban("10.0.0.10", 0, "last", "/"));

    BanList reread;
    ASSERT_TRUE(reread.LoadFile(File())) << reread.GetError();
    std::vector<BanInfo> vBans = reread.GetBans();
    ASSERT_EQ(std::size(kCases) + 1, vBans.size());
    for (size_t i = 0; i < std::size(kCases); ++i) {
        EXPECT_EQ(kCases[i].strStored, vBans[i].strNickname) << i;
        EXPECT_EQ("/" + kCases[i].strStored + "/", vBans[i].strChannelPath) << i;
    }
    EXPECT_EQ("last", vBans.back().strNickname);
}

TEST_F(BanListTest, ClearingAndAddingLeavesExactlyTheNewBans) {
    // The element other than serverban must be gone once the list is rewritten.
    WriteText(File(),
              "<banlist><serverbans><serverban address=\"1.1.1.1\"/><other/></serverbans>"
              "</banlist>");
    ASSERT_TRUE(m_bans.LoadFile(File()));
    m_bans.ClearBans();
    m_bans.AddBan(Ban("2.2.2.2", 0, "a", "/"));
    BanList reread;
    ASSERT_TRUE(reread.LoadFile(File()));
    std::vector<BanInfo> vBans = reread.GetBans();
    ASSERT_EQ(1u, vBans.size());
    EXPECT_EQ("2.2.2.2", vBans[0].strAddress);
    EXPECT_EQ(std::string::npos, ReadText(File()).find("other"));

    m_bans.ClearBans();
    // After the second clear the file is saved explicitly before it is reread.
    ASSERT_TRUE(m_bans.SaveFile());
    ASSERT_TRUE(reread.LoadFile(File()));
    EXPECT_EQ(0, reread.GetBanCount());
}

TEST_F(BanListTest, IncompleteBansReadAsEmptyAndOtherElementsAreSkipped) {
    WriteText(File(),
              "<banlist><serverbans><serverban><nickname>n</nickname></serverban><other/>"
              "<serverban address=\"1.2.3.4\"><bantime>junk</bantime></serverban>"
              "</serverbans></banlist>");
    ASSERT_TRUE(m_bans.LoadFile(File()));
    std::vector<BanInfo> vBans = m_bans.GetBans();
    ASSERT_EQ(2u, vBans.size());
    // A serverban without an address reads with an empty one, and missing or junk bantime text
    // reads as 0.
    EXPECT_EQ("", vBans[0].strAddress);
    EXPECT_EQ("n", vBans[0].strNickname);
    EXPECT_EQ(0, vBans[0].nBanTime);
    EXPECT_EQ("1.2.3.4", vBans[1].strAddress);
    EXPECT_EQ("", vBans[1].strChannelPath);
    EXPECT_EQ(0, vBans[1].nBanTime);
}

TEST_F(BanListTest, MissingServerBansIsAddedAndSavedOnFirstAsk) {
    WriteText(File(), "<banlist version=\"1.0\" />");
    ASSERT_TRUE(m_bans.LoadFile(File()));
    EXPECT_EQ(0, m_bans.GetBanCount());
    // Loading added serverbans and rewrote the file, indented, at once.
    EXPECT_EQ("<banlist version=\"1.0\">\n    <serverbans />\n</banlist>\n", ReadText(File()));
}

}  // namespace
}  // namespace halvoxen
