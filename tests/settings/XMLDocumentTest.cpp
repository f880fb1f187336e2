/*
 * Tests the XMLDocument base through ProbeDocument, a subclass with a probe root that makes the
 * protected value helpers public. Load wraps a body in a probe element, writes it to a scratch
 * file and loads it, so each test reads from known text. Most checks then reread the file with a
 * second ProbeDocument to see what a save really wrote. The cases cover typed reads, element
 * replacement, error text and empty files. They also cover how a save replaces the file: its mode,
 * temporary files, symbolic links, write failures, the declaration and the byte order mark.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/HalvoxenSettings.h"
#include "settings/XMLDocument.h"
#include "tests/settings/TempDir.h"

namespace halvoxen {
namespace {

// Opens the protected value-element operations to the tests.
class ProbeDocument : public XMLDocument {
public:
    // This template is what a new probe file contains, as the tests of file mode and byte order
    // mark rely on.
    bool CreateXMLFile(const std::string& strFileName) override {
        return CreateFromTemplate(strFileName, "<probe version=\"1.0\" />");
    }
    TiXmlElement* GetRootElement() override { return GetOrAddRoot("probe", "1.0"); }

    using XMLDocument::AppendElement;
    using XMLDocument::GetBoolean;
    using XMLDocument::GetInteger;
    using XMLDocument::GetInteger64;
    using XMLDocument::GetString;
    using XMLDocument::PutString;
    using XMLDocument::ReplaceElement;
};

class XMLDocumentTest : public ::testing::Test {
protected:
    // Loads <probe>BODY</probe> from a file.
    TiXmlElement* Load(const std::string& strBody) {
        // The loaded text has no declaration and no version attribute.
        WriteText(File(), "<probe>" + strBody + "</probe>");
        EXPECT_TRUE(m_doc.LoadFile(File()));
        return m_doc.GetRootElement();
    }
    std::string File() const { return m_dir.Path("probe.xml"); }

    TempDir m_dir;
    ProbeDocument m_doc;
};

TEST_F(XMLDocumentTest, PutAndGetTouchOnlyTheFirstOfTwoElements) {
    TiXmlElement* pRoot = Load("<motd>one</motd><motd>two</motd>");
    std::string strValue;
    ASSERT_TRUE(m_doc.GetString(pRoot, "motd", strValue));
    EXPECT_EQ("one", strValue);

    // PutString saves as part of the call, so the reread below sees the change.
    ASSERT_TRUE(m_doc.PutString(pRoot, "motd", "new"));
    ProbeDocument reread;
    ASSERT_TRUE(reread.LoadFile(File()));
    TiXmlElement* pFirst = reread.GetRootElement()->FirstChildElement("motd");
    ASSERT_TRUE(pFirst && pFirst->NextSiblingElement("motd"));
    EXPECT_STREQ("new", pFirst->GetText());
    EXPECT_STREQ("two", pFirst->NextSiblingElement("motd")->GetText());
}

TEST_F(XMLDocumentTest, TypedGettersFollowTheirConversionRules) {
    TiXmlElement* pRoot = Load(
        "<t1>TRUE</t1><t2>True</t2><f1>false</f1><f2>FaLsE</f2><b1>yes</b1><b2>1</b2><b3/>"
        "<n1>12abc</n1><n2>abc</n2><n3>  -7</n3><n4>+5x</n4><n5>99999999999</n5><n6/>"
        "<l1>9000000000</l1><l2>abc</l2><l3>12abc</l3><l4> -3</l4>"
        "<s1/><s2></s2><s3>text</s3><s4><inner>x</inner></s4>");

    struct BoolCase {
        const char* szName;
        bool bFound;
        bool bValue;
    };
    // Only true and false, in any letter case, count as found. yes, 1 and an empty element all
    // report not found and leave the output alone.
    const BoolCase kBools[] = {
        {"t1", true, true},   {"t2", true, true},   {"f1", true, false},  {"f2", true, false},
        {"b1", false, false}, {"b2", false, false}, {"b3", false, false}, {"none", false, false},
    };
    for (const auto& c : kBools) {
        bool bValue = false;  // stays untouched when not found
        EXPECT_EQ(c.bFound, m_doc.GetBoolean(pRoot, c.szName, bValue)) << c.szName;
        EXPECT_EQ(c.bValue, bValue) << c.szName;
    }

    struct IntCase {
        const char* szName;
        bool bFound;
        int64_t nValue;
    };
    // Numbers come from the leading digits after optional blanks and a sign. Trailing letters are
    // ignored, text without digits gives 0, and 99999999999 is clamped to INT32_MAX. An empty
    // element counts as found with 0.
    const IntCase kInts[] = {
        {"n1", true, 12},        {"n2", true, 0}, {"n3", true, -7},    {"n4", true, 5},
        {"n5", true, INT32_MAX}, {"n6", true, 0}, {"none", false, 42},
    };
    for (const auto& c : kInts) {
        // 42 marks the value that a missing element must leave untouched.
        int32_t nValue = 42;
        EXPECT_EQ(c.bFound, m_doc.GetInteger(pRoot, c.szName, nValue)) << c.szName;
        EXPECT_EQ(c.nValue, nValue) << c.szName;
    }
    // The 64-bit reader keeps 9000000000 whole and follows the same rules for letters, blanks and
    // empty elements.
    const IntCase kInt64s[] = {
        {"l1", true, 9000000000LL}, {"l2", true, 0}, {"l3", true, 12},
        {"l4", true, -3},           {"s1", true, 0}, {"none", false, 42},
    };
    for (const auto& c : kInt64s) {
        int64_t nValue = 42;
        EXPECT_EQ(c.bFound, m_doc.GetInteger64(pRoot, c.szName, nValue)) << c.szName;
        EXPECT_EQ(c.nValue, nValue) << c.szName;
    }

    const struct {
        const char* szName;
        const char* szValue;
    } kStrings[] = {{"s1", ""}, {"s2", ""}, {"s3", "text"}, {"s4", ""}};
    for (const auto& c : kStrings) {
        std::string strValue = "untouched";
        EXPECT_TRUE(m_doc.GetString(pRoot, c.szName, strValue)) << c.szName;
        EXPECT_EQ(c.szValue, strValue) << c.szName;
    }
    std::string strValue = "untouched";
    EXPECT_FALSE(m_doc.GetString(pRoot, "none", strValue));
    EXPECT_EQ("untouched", strValue);
}

TEST_F(XMLDocumentTest, ReplaceElementMatchesOnTheNewElementsAttributes) {
    // The channel also has name a, but replacement looks only at elements with the new element's
    // tag.
    TiXmlElement* pRoot = Load("<file name=\"b\">old b</file><channel name=\"a\">keep</channel>");

    TiXmlElement fileA("file");
    fileA.SetAttribute("name", "a");
    fileA.LinkEndChild(new TiXmlText("new a"));
    // No file element has name a, so the new one is appended at the end.
    ASSERT_TRUE(m_doc.ReplaceElement(pRoot, fileA));

    TiXmlElement fileB("file");
    fileB.SetAttribute("name", "b");
    fileB.LinkEndChild(new TiXmlText("new b"));
    // The file named b is replaced where it stood.
    ASSERT_TRUE(m_doc.ReplaceElement(pRoot, fileB));

    ProbeDocument reread;
    ASSERT_TRUE(reread.LoadFile(File()));
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    reread.GetRootElement()->Accept(&printer);
    EXPECT_EQ(
        "<probe><file name=\"b\">new b</file><channel name=\"a\">keep</channel>"
        "<file name=\"a\">new a</file></probe>",
        std::string(printer.CStr()));
}

TEST_F(XMLDocumentTest, ReplaceElementTakesTheFirstCandidateWhenEitherSideHasNoAttributes) {
    TiXmlElement* pRoot = Load("<file>plain</file><file name=\"x\">named</file>");
    TiXmlElement named("file");
    named.SetAttribute("name", "x");
    named.LinkEndChild(new TiXmlText("1"));
    // The first file element has no attributes, so it is the one replaced, even though the second
    // has name x.
    m_doc.ReplaceElement(pRoot, named);  // the first candidate has no attributes
    TiXmlElement bare("file");
    bare.LinkEndChild(new TiXmlText("2"));
    // Replaces that same first element again, which now holds 1.
    m_doc.ReplaceElement(pRoot, bare);  // the new element has no attributes

    const TiXmlElement* pFirst = pRoot->FirstChildElement("file");
    ASSERT_TRUE(pFirst && pFirst->NextSiblingElement("file"));
    EXPECT_STREQ("2", pFirst->GetText());
    EXPECT_STREQ("named", pFirst->NextSiblingElement("file")->GetText());
    // Neither call appended, so there are still exactly two file elements.
    EXPECT_EQ(nullptr, pFirst->NextSiblingElement("file")->NextSiblingElement("file"));
}

TEST_F(XMLDocumentTest, LoadErrorsNameTheTextLineAndColumn) {
    WriteText(File(), "<?xml version=\"1.0\"?>\n<a>\n  <b>text</b><c x=\"1></c>\n</a>\n");
    EXPECT_FALSE(m_doc.LoadFile(File()));
    EXPECT_TRUE(m_doc.HasErrors());
    EXPECT_EQ("Error parsing Element. Line 3 column 17.", m_doc.GetError());

    EXPECT_FALSE(m_doc.LoadFile(m_dir.Path("missing.xml")));
    EXPECT_TRUE(m_doc.HasErrors());
    // A file that can't be opened reports line and column 0.
    EXPECT_EQ("Failed to open file. Line 0 column 0.", m_doc.GetError());
    // The failed name is still the save target.
    EXPECT_EQ(m_dir.Path("missing.xml"), m_doc.GetFileName());
}

TEST_F(XMLDocumentTest, ZeroByteFileLoadsFalseWithoutTheErrorFlag) {
    HalvoxenSettings settings;
    WriteText(File(), "<halvoxen><hosting><motd>x</motd></hosting></halvoxen>");
    ASSERT_TRUE(settings.LoadFile(File()));
    ASSERT_EQ("x", settings.GetMotd());
    WriteText(File(), "");
    // A zero-byte file fails the load without setting the error flag and drops the tree loaded
    // before.
    EXPECT_FALSE(settings.LoadFile(File()));
    EXPECT_FALSE(settings.HasErrors());
    EXPECT_EQ("", settings.GetMotd());  // the old tree is gone
    // The getters then fall back to their defaults, such as 1000 users.
    EXPECT_EQ(1000, settings.GetMaxUsers());

    WriteText(File(), "  \n");  // blanks are no document
    EXPECT_FALSE(settings.LoadFile(File()));
    EXPECT_TRUE(settings.HasErrors());
}

TEST_F(XMLDocumentTest, SavesReplaceTheFileWithAnOwnerOnlyCopy) {
    ASSERT_TRUE(m_doc.CreateXMLFile(File()));
    // A new file is created with owner-only permissions.
    EXPECT_EQ(0600u, FileMode(File()));

    WriteText(File(), "<probe />");
    // The file is made readable by others to show that a save does not keep the old mode.
    chmod(File().c_str(), 0644);
    ASSERT_TRUE(m_doc.LoadFile(File()));
    ASSERT_TRUE(m_doc.PutString(m_doc.GetRootElement(), "motd", "x"));
    // The save replaced the file, so its mode is 0600 again.
    EXPECT_EQ(0600u, FileMode(File()));
    EXPECT_EQ("probe.xml ", m_dir.Listing());  // no temporary file left behind
}

TEST_F(XMLDocumentTest, ADeclarationWithMarkupInItsValuesIsSavedAsTheStandardOne) {
    // The value reads back as "><x><probe; written unescaped, the saved
    // file would no longer load.
    WriteText(File(), "<?xml encoding=\"&quot;><x><probe\" ?><probe><motd>m</motd></probe>");
    ASSERT_TRUE(m_doc.LoadFile(File()));
    ASSERT_TRUE(m_doc.PutString(m_doc.GetRootElement(), "motd", "saved"));

    ProbeDocument reread;
    ASSERT_TRUE(reread.LoadFile(File())) << reread.GetError();
    std::string strValue;
    ASSERT_TRUE(reread.GetString(reread.GetRootElement(), "motd", strValue));
    EXPECT_EQ("saved", strValue);
    EXPECT_STREQ("UTF-8",
                 reread.GetRootElement()->GetDocument()->FirstChild()->ToDeclaration()->Encoding());

    // A plain declaration is kept as it was.
    WriteText(File(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><probe />");
    ASSERT_TRUE(m_doc.LoadFile(File()));
    ASSERT_TRUE(m_doc.PutString(m_doc.GetRootElement(), "motd", "kept"));
    ASSERT_TRUE(reread.LoadFile(File()));
    // The plain declaration's own encoding survived the save.
    EXPECT_STREQ("ISO-8859-1",
                 reread.GetRootElement()->GetDocument()->FirstChild()->ToDeclaration()->Encoding());
}

TEST_F(XMLDocumentTest, SaveThroughASymbolicLinkKeepsTheLink) {
    std::string strReal = m_dir.Path("real.xml");
    WriteText(strReal, "<probe />");
    // File() becomes a link that points at real.xml.
    ASSERT_EQ(0, symlink(strReal.c_str(), File().c_str()));
    ASSERT_TRUE(m_doc.LoadFile(File()));
    ASSERT_TRUE(m_doc.PutString(m_doc.GetRootElement(), "motd", "linked"));

    struct stat st {};
    ASSERT_EQ(0, lstat(File().c_str(), &st));
    // The save wrote to the link's target instead of replacing the link with a regular file.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(std::string::npos, ReadText(strReal).find("<motd>linked</motd>"));
}

TEST_F(XMLDocumentTest, ASaveThatCannotBeWrittenLeavesThePreviousFile) {
    const std::string strOld = "<probe>\n    <motd>old</motd>\n</probe>\n";
    WriteText(File(), strOld);
    ASSERT_TRUE(m_doc.LoadFile(File()));

    // A child process whose files may not grow past 100 bytes stands in for
    // a full disk: the temporary file's write fails before the rename.
    pid_t pid = fork();
    ASSERT_NE(-1, pid);
    // Only the child runs the save under the size limit, so the parent's limits stay as they were.
    if (pid == 0) {
        // Without ignoring SIGXFSZ, going past the limit would kill the child instead of making
        // the write return an error.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        bool bSaved = m_doc.PutString(m_doc.GetRootElement(), "motd", std::string(1000, 'n'));
        // _exit skips the child's copy of test teardown, such as TempDir's destructor, which would
        // delete the directory the parent still checks. An exit code of 0 means the save reported
        // failure.
        _exit(bSaved ? 1 : 0);
    }
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "the failed save was reported as success";
    // The failed save left the old text intact and no temporary file beside it.
    EXPECT_EQ(strOld, ReadText(File()));
    EXPECT_EQ("probe.xml ", m_dir.Listing());
}

TEST_F(XMLDocumentTest, AByteOrderMarkIsWrittenOnlyWhenTheLoadedTextHadOne) {
    const std::string strBom = "\xEF\xBB\xBF";
    WriteText(File(), strBom + "<probe />");
    ASSERT_TRUE(m_doc.LoadFile(File()));
    ASSERT_TRUE(m_doc.PutString(m_doc.GetRootElement(), "motd", "x"));
    // The mark from the loaded text is written again at the start of the file.
    EXPECT_EQ(strBom, ReadText(File()).substr(0, 3));

    ProbeDocument fresh;
    ASSERT_TRUE(fresh.CreateXMLFile(m_dir.Path("fresh.xml")));
    // A file created from the template starts straight with markup.
    EXPECT_EQ('<', ReadText(m_dir.Path("fresh.xml"))[0]);
}

}  // namespace
}  // namespace halvoxen
