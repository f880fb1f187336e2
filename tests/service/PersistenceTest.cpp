// What the server program keeps across restarts: static channels, bans and
// shared files, read at start and written back by a save of the
// configuration.
#include <filesystem>

#include "settings/BanList.h"
#include "settings/BanTime.h"
#include "settings/FilesList.h"
#include "settings/HalvoxenSettings.h"
#include "tests/service/ServerRunTest.h"

namespace halvoxen {
namespace test {
namespace {

// Alpha holds Gamma and sets every stored field. Beta is a second top-level channel, so the order
// checked below shows siblings before subchannels.
const char kStaticChannels[] =
    "<channel><name>Alpha</name><password>pw</password><topic>A topic</topic>"
    "<diskquota>100</diskquota><op-password>op</op-password>"
    "<channel><name>Gamma</name></channel></channel>"
    "<channel><name>Beta</name></channel>";

// Adds helpers on top of ServerRunTest that write the ban file and read bans back from the running
// server or from disk.
class PersistenceTest : public ServerRunTest {
protected:
    // Writes a new ban file in the order given. Every ban is on /Alpha/ with the same ban time.
    void WriteBans(const std::vector<std::pair<std::string, std::string>>& vecBans) {
        BanList bans;
        ASSERT_TRUE(bans.CreateXMLFile(Path("BanList.xml")));
        for (const auto& [strAddress, strNickname] : vecBans) {
            BanInfo info;
            info.strAddress = strAddress;
            info.strNickname = strNickname;
            info.strChannelPath = "/Alpha/";
            info.nBanTime = ParseBanTime("2008/03/04 21:05");
            bans.AddBan(info);
        }
    }

    // Addresses of the bans the running server reports. StoredBanAddresses, by contrast, reads the
    // ban file on disk.
    std::vector<std::string> BannedAddresses() {
        std::vector<std::string> vecAddresses;
        for (const std::string& strLine : ListBans()) {
            vecAddresses.push_back(Field(strLine, "address"));
        }
        return vecAddresses;
    }

    // Reads the ban file as it is at the time of the call, so it can be checked both while the
    // server runs and after it stops.
    std::vector<std::string> StoredBanAddresses() {
        BanList bans;
        bans.LoadFile(Path("BanList.xml"));
        std::vector<std::string> vecAddresses;
        for (const BanInfo& info : bans.GetBans()) {
            vecAddresses.push_back(info.strAddress);
        }
        return vecAddresses;
    }
};

using Strings = std::vector<std::string>;

TEST_F(PersistenceTest, StoredStaticChannelsAndBansAreLiveAfterStart) {
    WriteSettings({{"root-topic", "Root topic"}}, kStaticChannels);
    WriteBans({{"10.0.0.1", "Olm"}, {"10.0.0.2", "Pax"}});
    ASSERT_TRUE(StartServer());

    const Strings vecChannels = AdminLoginLines("addchannel");
    Strings vecPaths;
    for (const std::string& strLine : vecChannels) {
        vecPaths.push_back(Field(strLine, "channel"));
    }
    // Channels come out level by level: the top-level Beta comes before Alpha's subchannel Gamma.
    EXPECT_EQ((Strings{"/", "/Alpha/", "/Beta/", "/Alpha/Gamma/"}), vecPaths);
    ASSERT_EQ(4u, vecChannels.size());
    EXPECT_EQ("Root topic", Field(vecChannels[0], "topic"));
    const std::string& strAlpha = vecChannels[1];
    EXPECT_EQ("pw", Field(strAlpha, "password"));
    EXPECT_EQ("A topic", Field(strAlpha, "topic"));
    EXPECT_EQ("op", Field(strAlpha, "oppassword"));
    EXPECT_EQ("100", Field(strAlpha, "diskquota"));
    // Every channel read from the file, the root included, reports itself as static.
    for (const std::string& strLine : vecChannels) {
        EXPECT_EQ("1", Field(strLine, "static")) << strLine;
    }

    const Strings vecBans = ListBans();
    ASSERT_EQ(2u, vecBans.size());
    EXPECT_EQ("10.0.0.1", Field(vecBans[0], "address"));
    EXPECT_EQ("Olm", Field(vecBans[0], "nickname"));
    EXPECT_EQ("/Alpha/", Field(vecBans[0], "channel"));
    // The ban time comes back in the same text form it was stored in.
    EXPECT_EQ("2008/03/04 21:05", Field(vecBans[0], "bantime"));
    EXPECT_EQ("10.0.0.2", Field(vecBans[1], "address"));
    EXPECT_EQ(0, StopServer());
}

TEST_F(PersistenceTest, SaveConfigWritesSettingsChannelsAndBansAndARestartBringsThemBack) {
    WriteSettings({}, kStaticChannels);
    WriteBans({{"10.0.0.1", "Olm"}, {"10.0.0.2", "Pax"}});
    ASSERT_TRUE(StartServer());
    {
        auto pAdmin = LoginAdmin();
        // Delta is added under Alpha, Beta is removed, the server is renamed and the first ban is
        // lifted. saveconfig then writes all of it to the files.
        pAdmin->Send("makechannel channel=\"/Alpha/Delta/\" topic=\"New\"");
        pAdmin->Send("removechannel channel=\"/Beta/\"");
        pAdmin->Send("updateserver servername=\"Renamed\" motd=\"Hello\"");
        pAdmin->Send("unban address=\"10.0.0.1\"");
        // Only one reply is read after the four commands, ending at the first ok or error.
        EXPECT_EQ("ok", pAdmin->LinesThrough({"ok", "error"}).back());
        pAdmin->Send("saveconfig");
        EXPECT_EQ("ok", pAdmin->LinesThrough({"ok", "error"}).back());
    }
    EXPECT_EQ(0, StopServer());

    HalvoxenSettings settings;
    ASSERT_TRUE(settings.LoadFile(Path("HalvoxenService.xml")));
    EXPECT_EQ("Renamed", settings.GetServerName());
    EXPECT_EQ("Hello", settings.GetMotd());
    EXPECT_TRUE(settings.GetAdminEnabled());
    // The saved host port is the one this run listened on.
    EXPECT_EQ(std::to_string(m_nTcpPort), std::to_string(settings.GetHostPort()));
    ChannelPropMap mChannels;
    settings.GetStaticChannels(mChannels);
    Strings vecStored;
    for (const auto& entry : mChannels) {
        vecStored.push_back(GetChannelPropPath(entry.first, mChannels));
    }
    // Beta is gone, and Delta follows Gamma on the same level.
    EXPECT_EQ((Strings{"/", "/Alpha/", "/Alpha/Gamma/", "/Alpha/Delta/"}), vecStored);
    EXPECT_EQ((Strings{"10.0.0.2"}), StoredBanAddresses());

    // A second start reads only the saved files, so what it shows proves what was written.
    ASSERT_TRUE(StartServer());
    EXPECT_EQ("Renamed", Field(Connect()->Welcome(), "servername"));
    Strings vecPaths;
    for (const std::string& strLine : AdminLoginLines("addchannel")) {
        vecPaths.push_back(Field(strLine, "channel"));
    }
    EXPECT_EQ((Strings{"/", "/Alpha/", "/Alpha/Gamma/", "/Alpha/Delta/"}), vecPaths);
    EXPECT_EQ((Strings{"10.0.0.2"}), BannedAddresses());
    EXPECT_EQ(0, StopServer());
}

// Building the static channels with auto-save on saves the configuration
// before the bans are loaded; the stored bans must survive that.
TEST_F(PersistenceTest, AutoSaveKeepsTheStoredBansThroughTheStart) {
    WriteSettings({{"auto-save", "true"}}, kStaticChannels);
    WriteBans({{"10.0.0.1", "Olm"}, {"10.0.0.2", "Pax"}});
    ASSERT_TRUE(StartServer());
    // The ban file still holds both bans after the start, and again after the stop.
    EXPECT_EQ((Strings{"10.0.0.1", "10.0.0.2"}), StoredBanAddresses());
    EXPECT_EQ((Strings{"10.0.0.1", "10.0.0.2"}), BannedAddresses());
    EXPECT_EQ(0, StopServer());
    EXPECT_EQ((Strings{"10.0.0.1", "10.0.0.2"}), StoredBanAddresses());
}

TEST_F(PersistenceTest, ListedFileWithoutItsDataFileIsNotOfferedAndStaysListed) {
    // A files root with one data file, data_1.
    const std::string strFilesRoot = Path("files");
    std::filesystem::create_directory(strFilesRoot);
    WriteText(strFilesRoot + "/data_1", "hello");
    {
        FilesList files;
        ASSERT_TRUE(files.CreateXMLFile(Path("FilesList.xml")));
        // A data file exists for a.txt only.
        files.AddFile("/Alpha/", {"a.txt", "data_1", 5, 0});
        files.AddFile("/Alpha/", {"b.txt", "data_2", 7, 0});  // data file deleted
    }
    WriteSettings({{"files-root", strFilesRoot}}, kStaticChannels);
    ASSERT_TRUE(StartServer());
    const Strings vecFiles = AdminLoginLines("addfile");
    // Only the entry whose data file exists is offered.
    ASSERT_EQ(1u, vecFiles.size());
    EXPECT_EQ("a.txt", Field(vecFiles[0], "filename"));
    EXPECT_EQ("/Alpha/", Field(vecFiles[0], "channel"));
    EXPECT_EQ(0, StopServer());

    FilesList files;
    ASSERT_TRUE(files.LoadFile(Path("FilesList.xml")));
    const std::vector<FilesListEntry> vecEntries = files.GetFiles("/Alpha/");
    // After the stop, the list still holds both entries, with b.txt second.
    ASSERT_EQ(2u, vecEntries.size());
    EXPECT_EQ("b.txt", vecEntries[1].strFileName);
}

TEST_F(PersistenceTest, UnusableFilesRootIsReportedAndTheServerRunsWithoutSharing) {
    // A files root that does not exist does not stop the start; file sharing simply stays off.
    WriteSettings({{"files-root", Path("missing")}});
    ASSERT_TRUE(StartServer());
    EXPECT_EQ("", Field(AdminLoginLines("fileshareinfo").at(0), "filesroot"));
    EXPECT_EQ(0, StopServer());
    // The failure is reported once on standard error and once in the log, and nothing else goes to
    // standard error.
    EXPECT_EQ("File sharing failed to initialize properly.\n", Process().Stderr());
    EXPECT_EQ(1, CountLogMessages(LogPath(), "File sharing failed to initialize properly."));
}

}  // namespace
}  // namespace test
}  // namespace halvoxen
