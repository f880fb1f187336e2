/*
 * Tests FilesList against a real file in a scratch directory. Each test starts from a file that
 * CreateXMLFile writes in SetUp, then drives AddFile, RemoveFile and GetFiles. Results are checked
 * through the returned entries or through Stored, which rereads the file with a second FilesList
 * so that only what reached the disk is compared. A channel path such as "/Lobby/Talk/" maps to
 * nested channel elements under the first channel element, which a fresh file writes with an empty
 * name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/BanTime.h"
#include "settings/FilesList.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace {

class FilesListTest : public ::testing::Test {
protected:
    // ASSERT here stops the test before its body runs if the file can't be created.
    void SetUp() override { ASSERT_TRUE(m_files.CreateXMLFile(File())); }

    std::string File() const { return m_dir.Path("FilesList.xml"); }

    // The file on disk without the declaration, as one line.
    std::string Stored() {
        // A separate object reads the file, so m_files' in-memory tree can't hide a change that
        // was never saved.
        FilesList reread;
        EXPECT_TRUE(reread.LoadFile(File()));
        TiXmlPrinter printer;
        // Stream printing puts the whole tree on one line with no indentation, so the expected
        // strings can be compared whole. The declaration is left out because only the root element
        // is printed.
        printer.SetStreamPrinting();
        reread.GetRootElement()->Accept(&printer);
        return printer.CStr();
    }

    // nTime defaults to 0, which is why later expectations print FormatBanTime(0).
    static FilesListEntry Entry(const std::string& strName, const std::string& strInternal,
                                int64_t nSize, int32_t nTime = 0) {
        FilesListEntry entry;
        entry.strFileName = strName;
        entry.strInternalName = strInternal;
        entry.nFileSize = nSize;
        entry.nUploadTime = nTime;
        return entry;
    }

    TempDir m_dir;
    FilesList m_files;
};

TEST_F(FilesListTest, AddingTheSameNameTwiceKeepsOnlyTheNewerEntry) {
    const int32_t nTime = 1204617900;
    // The upload time is stored in upload-date as formatted text, not as the raw number.
    m_files.AddFile("/Lobby/", Entry("a.txt", "data_1", 10, nTime));
    const std::string strDate = FormatBanTime(nTime);
    EXPECT_EQ(
        "<fileslist version=\"1.0\"><channel name=\"\"><channel name=\"Lobby\">"
        "<file name=\"a.txt\"><internalname>data_1</internalname><filesize>10</filesize>"
        "<upload-date>" +
            strDate + "</upload-date></file></channel></channel></fileslist>",
        Stored());

    m_files.AddFile("/Lobby/", Entry("b.txt", "data_2", 20));
    // 5000000000 needs more than 32 bits, so this also checks that file sizes keep 64 bits. The
    // entry's time of 0 overwrites the earlier time.
    m_files.AddFile("/Lobby/", Entry("a.txt", "data_3", 5000000000LL));
    std::vector<FilesListEntry> vFiles = m_files.GetFiles("/Lobby/");
    ASSERT_EQ(2u, vFiles.size());
    EXPECT_EQ("a.txt", vFiles[0].strFileName);  // replaced in place
    EXPECT_EQ("data_3", vFiles[0].strInternalName);
    EXPECT_EQ(5000000000LL, vFiles[0].nFileSize);
    EXPECT_EQ(0, vFiles[0].nUploadTime);
    EXPECT_EQ("b.txt", vFiles[1].strFileName);
}

TEST_F(FilesListTest, RemovingTheLastFilePrunesEmptyChannelsButNotTheRoot) {
    m_files.AddFile("/Lobby/Talk/", Entry("a.txt", "data_1", 1));
    // Removing the only file leaves Talk empty and then Lobby empty, so both are dropped and only
    // the root channel stays.
    m_files.RemoveFile("/Lobby/Talk/", "a.txt");
    EXPECT_EQ("<fileslist version=\"1.0\"><channel name=\"\" /></fileslist>", Stored());

    m_files.AddFile("/Lobby/", Entry("keep.txt", "data_2", 1));
    m_files.AddFile("/Lobby/Talk/", Entry("a.txt", "data_1", 1));
    // Lobby still holds keep.txt, so pruning removes only Talk.
    m_files.RemoveFile("/Lobby/Talk/", "a.txt");
    EXPECT_EQ(
        "<fileslist version=\"1.0\"><channel name=\"\"><channel name=\"Lobby\">"
        "<file name=\"keep.txt\"><internalname>data_2</internalname><filesize>1</filesize>"
        "<upload-date>" +
            FormatBanTime(0) + "</upload-date></file></channel></channel></fileslist>",
        Stored());
}

TEST_F(FilesListTest, ChannelNamesMatchWithLetterCase) {
    m_files.AddFile("/Lobby/", Entry("a.txt", "data_1", 1));
    // Looking up a path that doesn't exist adds an empty "lobby" channel, and the stored output
    // below shows that this added channel reached the disk.
    EXPECT_TRUE(m_files.GetFiles("/lobby/").empty());
    EXPECT_EQ(
        "<fileslist version=\"1.0\"><channel name=\"\"><channel name=\"Lobby\">"
        "<file name=\"a.txt\"><internalname>data_1</internalname><filesize>1</filesize>"
        "<upload-date>" +
            FormatBanTime(0) +
            "</upload-date></file></channel><channel name=\"lobby\" /></channel></fileslist>",
        Stored());
    // File names are also compared by exact case, so A.TXT matches nothing and a.txt stays.
    m_files.RemoveFile("/Lobby/", "A.TXT");
    EXPECT_EQ(1u, m_files.GetFiles("/Lobby/").size());
}

TEST_F(FilesListTest, RemovingAnUnknownFileWritesNothing) {
    m_files.AddFile("/Lobby/", Entry("a.txt", "data_1", 1));
    // The inode identifies which file sits at the path. An unchanged inode after the removal shows
    // that no save replaced it.
    struct stat before {};
    ASSERT_EQ(0, stat(File().c_str(), &before));
    m_files.RemoveFile("/Lobby/", "b.txt");
    struct stat after {};
    ASSERT_EQ(0, stat(File().c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);  // every save puts a new file in place
}

TEST_F(FilesListTest, ADocumentWithoutElementsStoresNothing) {
    // A zero-byte file makes LoadFile return false and leaves no root, so later calls find no
    // channel element.
    WriteText(File(), "");
    EXPECT_FALSE(m_files.LoadFile(File()));
    EXPECT_EQ(nullptr, m_files.GetChannelElement("/"));
    m_files.AddFile("/Lobby/", Entry("a.txt", "data_1", 1));
    EXPECT_TRUE(m_files.GetFiles("/Lobby/").empty());
    // AddFile found nowhere to put the entry and wrote nothing, so the file is still empty.
    EXPECT_EQ("", ReadText(File()));
}

TEST_F(FilesListTest, AnyFirstChannelElementStandsForTheRoot) {
    // The root carries no version attribute and its first channel is named "odd", yet a lookup of
    // "/" still lands on it.
    WriteText(File(),
              "<fileslist><channel name=\"odd\"><file name=\"r.txt\"><internalname>data_9"
              "</internalname></file><file/></channel></fileslist>");
    ASSERT_TRUE(m_files.LoadFile(File()));
    std::vector<FilesListEntry> vFiles = m_files.GetFiles("/");
    ASSERT_EQ(2u, vFiles.size());
    EXPECT_EQ("r.txt", vFiles[0].strFileName);
    EXPECT_EQ("data_9", vFiles[0].strInternalName);
    // A missing filesize reads as 0, and a bare file element gives an entry with an empty name
    // instead of being skipped.
    EXPECT_EQ(0, vFiles[0].nFileSize);
    EXPECT_EQ("", vFiles[1].strFileName);
}

}  // namespace
}  // namespace halvoxen
