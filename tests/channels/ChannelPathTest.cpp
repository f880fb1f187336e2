/*
 * Checks the channel path helpers against tables of cases: splitting a path into names, building a
 * path from names, comparing names and paths with ASCII-only case folding, and looking a channel
 * up in a tree by path. Each loop streams the failing input into the message of a non-fatal check,
 * so one bad case does not hide the others.
 */
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "protocol/ChannelPath.h"

namespace halvoxen {
namespace {

using test::MakeSubChannel;
using test::TestChannel;
using test::TestChannelPtr;

TEST(ChannelPath, SplitDropsEmptyPiecesAndKeepsEveryOtherByte) {
    struct Case {
        const char* path;
        std::vector<std::string> names;
    };
    // Repeated, leading and trailing slashes and an empty path never give an empty name. Spaces
    // and UTF-8 bytes inside a name stay as they are, so " x " keeps both of its blanks.
    const Case kCases[] = {
        {"", {}},
        {"/", {}},
        {"///", {}},
        {"/Lobby/", {"Lobby"}},
        {"Lobby", {"Lobby"}},
        {"/Lobby/Talk/", {"Lobby", "Talk"}},
        {"Lobby/Talk", {"Lobby", "Talk"}},
        {"//Lobby//Talk", {"Lobby", "Talk"}},
        {"/a b/\xC3\xA9t\xC3\xA9/ x /", {"a b", "\xC3\xA9t\xC3\xA9", " x "}},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.names, SplitChannelPath(c.path)) << "path \"" << c.path << "\"";
    }
}

TEST(ChannelPath, BuildEndsEveryNameWithASlash) {
    // An empty list still gives the single slash, the path that splits back into no names.
    EXPECT_EQ("/", BuildChannelPath({}));
    EXPECT_EQ("/Lobby/", BuildChannelPath({"Lobby"}));
    EXPECT_EQ("/Lobby/Talk/", BuildChannelPath({"Lobby", "Talk"}));
}

TEST(ChannelPath, NamesFoldOnlyAsciiLetters) {
    struct Case {
        const char* name1;
        const char* name2;
        bool equal;
    };
    // The bracket pair and the at-sign pair differ by 0x20, just as ASCII upper and lower case
    // letters do, so a comparison that only masked that bit would call them equal. Letters outside
    // ASCII must not fold in either encoding.
    const Case kCases[] = {
        {"Lobby", "LOBBY", true},
        {"lobby", "lobby", true},
        {"Lobby", "Lobby ", false},
        {"[", "{", false},                // differ only in the bit that case folding sets
        {"@", "`", false},                // likewise
        {"\xC3\x89", "\xC3\xA9", false},  // É and é in UTF-8
        {"\xC9", "\xE9", false},          // É and é in Latin-1
        {"Caf\xC3\xA9", "CAF\xC3\xA9", true},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.equal, ChannelNamesEqual(c.name1, c.name2))
            << "\"" << c.name1 << "\" vs \"" << c.name2 << "\"";
    }
}

TEST(ChannelPath, PathsCompareByTheirPiecesIgnoringAsciiCase) {
    struct Case {
        const char* path1;
        const char* path2;
        bool equal;
    };
    // "/ab/" against "/a/b/" shows that paths are compared piece by piece, not as joined letters.
    // "" and "/" both split into no pieces and so are equal.
    const Case kCases[] = {
        {"/Lobby/", "/lobby", true},
        {"/LOBBY/Talk/", "//lobby//talk", true},
        {"", "/", true},
        {"/Lobby/", "/Lobby/Talk/", false},
        {"/Lobby/Talk/", "/Talk/Lobby/", false},
        {"/\xC3\x84/", "/\xC3\xA4/", false},  // Ä and ä
        {"/ab/", "/a/b/", false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.equal, ChannelPathsEqual(c.path1, c.path2))
            << "\"" << c.path1 << "\" vs \"" << c.path2 << "\"";
    }
}

TEST(ChannelPath, LookupWalksTheTreeOneNameAtATime) {
    auto pRoot = std::make_shared<TestChannel>();
    TestChannelPtr pLobby = MakeSubChannel(pRoot, "Lobby");
    TestChannelPtr pTalk = MakeSubChannel(pLobby, "Talk");
    TestChannelPtr pOther = MakeSubChannel(pRoot, "Other");

    struct Case {
        const char* path;
        TestChannelPtr expected;
    };
    // Names are matched one level at a time from the root, so "/Talk/" finds nothing even though a
    // Talk exists deeper. An empty or slash-only path yields the root itself.
    const Case kCases[] = {
        {"", pRoot},
        {"/", pRoot},
        {"/Lobby/", pLobby},
        {"//lobby/", pLobby},
        {"LOBBY/talk", pTalk},
        {"/Other/", pOther},
        {"/Lobby/Missing/", nullptr},
        {"/Missing/Talk/", nullptr},
        {"/Talk/", nullptr},  // only below Lobby
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(c.expected, FindChannelByPath(pRoot, c.path)) << "path \"" << c.path << "\"";
    }
    // A null root gives null instead of failing.
    EXPECT_EQ(nullptr, FindChannelByPath(TestChannelPtr(), "/"));
}

}  // namespace
}  // namespace halvoxen
