// Texts crossing the C interface: fixed fields filled and read safely, the
// error table's texts, and program texts that cannot break a command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/ClientText.h"
#include "client/Halvoxen3.h"

namespace halvoxen {
namespace client {
namespace {

TEST(ClientTextTest, FieldsAreCutToFitWithTheirNulAndWholeCharacters) {
    struct Case {
        std::string text;
        std::string stored;
    };
    const std::string strLong(600, 'a');
    // "é" is two bytes: placed at 510 it would lose its second byte at 511.
    const std::string strSplit = std::string(510, 'b') + "\xC3\xA9" + "tail";
    const Case kCases[] = {
        {"", ""},
        {"short", "short"},
        {std::string(511, 'c'), std::string(511, 'c')},
        {strLong, std::string(511, 'a')},
        {strSplit, std::string(510, 'b')},
    };
    for (const Case& c : kCases) {
        char szField[kTextFieldSize];
        std::memset(szField, 'X', sizeof(szField));
        CopyTextField(szField, c.text);
        EXPECT_EQ(c.stored, std::string(szField)) << c.text.size() << " bytes";
    }
}

TEST(ClientTextTest, AFieldWithoutNulReadsItsFullSizeAndNoMore) {
    char aRecord[2 * kTextFieldSize];
    std::memset(aRecord, 'a', kTextFieldSize);
    std::memset(aRecord + kTextFieldSize, 'b', kTextFieldSize);
    EXPECT_EQ(std::string(kTextFieldSize, 'a'), ReadTextField(aRecord));
    EXPECT_EQ("", ReadTextField(nullptr));
}

// A lone line feed would end the command line at the server and let the rest
// of the text run as a command of its own.
TEST(ClientTextTest, ALineFeedInATextCannotStartACommand) {
    std::string strLine = "updateserver";
    AppendTextProperty(strLine, "motd", "hello\nsaveconfig\r\nbye\n");
    EXPECT_EQ("updateserver motd=\"hello\\r\\nsaveconfig\\r\\nbye\\r\\n\"", strLine);
    EXPECT_EQ(std::string::npos, strLine.find('\n'));
}

TEST(ClientTextTest, ErrorMessagesComeFromTheServersTableAndUnknownNumbersReadEmpty) {
    struct Case {
        int nError;
        const char* szText;
    };
    const Case kCases[] = {
        {0, ""},
        {99, ""},
        {100, "Syntax error in command"},
        {102, "Incompatible protocols"},
        {200, "Incorrect password"},
        {316, "File already exists"},
        {400, "File transfer failed"},
        {401, ""},
        {2022, "Missing a parameter"},
        {2027, "Missing password parameter"},
        {2999, "Missing a parameter"},
        {3000, ""},
        {-1, ""},
    };
    for (const Case& c : kCases) {
        char szText[HV_TEXT_SIZE];
        std::memset(szText, 'X', sizeof(szText));
        EXPECT_EQ(c.szText[0] != '\0' ? 1 : 0, HV_GetErrorMessage(c.nError, szText)) << c.nError;
        EXPECT_STREQ(c.szText, szText) << c.nError;
    }
}

}  // namespace
}  // namespace client
}  // namespace halvoxen
