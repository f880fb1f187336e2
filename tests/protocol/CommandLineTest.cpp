/*
 * Tests the line protocol helpers from protocol/CommandLine.h: cutting received bytes into lines,
 * stripping the line end, reading the command name, checking field syntax, parsing key=value
 * fields into a PropertyMap, reading typed values, and writing event lines with escaped strings.
 * The round-trip test shows the order a received line takes: ExtractCommandLine, then
 * StripLineEnd, HasSyntaxError and ParseProperties. Each typed getter takes either the raw line or
 * a parsed map, and the tests require both forms to agree. Escaping is checked on fixed cases and
 * then on many generated strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/CommandLine.h"

namespace halvoxen {
namespace {

// Feeds the chunks one after another into a session-style input buffer and
// returns every line cut from it, plus whatever is left over.
std::vector<std::string> CutLines(const std::vector<std::string>& chunks, std::string& strBuffer) {
    // Each chunk is appended before cutting, so a line that spans several chunks is only returned
    // once its LF has arrived.
    std::vector<std::string> lines;
    for (const std::string& chunk : chunks) {
        strBuffer += chunk;
        std::string strLine;
        // The same buffer is passed as the source and as the rest, so each success shortens it.
        // The loop ends when no complete line remains, and that tail carries over to the next
        // chunk.
        while (ExtractCommandLine(strBuffer, strLine, strBuffer)) {
            lines.push_back(strLine);
        }
    }
    return lines;
}

TEST(LineCutting, TakesWholeLinesAndKeepsThePartialRest) {
    std::string strLine, strRest;
    // Only the first line is taken, and it keeps its terminator. The rest still holds the second
    // complete line as well as the partial "who".
    ASSERT_TRUE(ExtractCommandLine("ping\r\nlogin a=1\nwho", strLine, strRest));
    EXPECT_EQ("ping\r\n", strLine);
    EXPECT_EQ("login a=1\nwho", strRest);

    std::string strBuffer;
    EXPECT_EQ((std::vector<std::string>{"ping\r\n", "login a=1\n"}),
              CutLines({"ping\r\nlogin a=1\nwho"}, strBuffer));
    EXPECT_EQ("who", strBuffer);

    strLine = "unchanged";
    strRest = "unchanged";
    // A CR with no LF after it does not end a line. A failed cut leaves both outputs as they were.
    EXPECT_FALSE(ExtractCommandLine("whoami\r", strLine, strRest));
    EXPECT_EQ("unchanged", strLine);
    EXPECT_EQ("unchanged", strRest);
}

TEST(LineCutting, LineSplitAtEveryOffsetGivesTheSameLines) {
    const std::string strStream =
        "login nickname=\"a b\" version=\"1\"\r\nping\n\njoin channel=\"/x/\"\r\nwho";
    const std::vector<std::string> expected = {"login nickname=\"a b\" version=\"1\"\r\n", "ping\n",
                                               "\n", "join channel=\"/x/\"\r\n"};
    // The split runs from 0 to the full size, so an empty first or second chunk is covered. A
    // split between a CR and its LF is covered too, and that line must still come out as one line.
    for (std::size_t nSplit = 0; nSplit <= strStream.size(); ++nSplit) {
        std::string strBuffer;
        EXPECT_EQ(expected,
                  CutLines({strStream.substr(0, nSplit), strStream.substr(nSplit)}, strBuffer))
            << "split at " << nSplit;
        EXPECT_EQ("who", strBuffer);
    }
    // Feeding one byte per chunk is the extreme case of splitting.
    std::vector<std::string> bytes;
    for (const char c : strStream) {
        bytes.emplace_back(1, c);
    }
    std::string strBuffer;
    EXPECT_EQ(expected, CutLines(bytes, strBuffer));
    EXPECT_EQ("who", strBuffer);
}

// One "\r\n" or one "\n" is removed. A line that is only "\n" is kept whole, while a line that is
// only "\r\n" becomes empty. A lone CR and a trailing space are not touched, and "x\r\r\n" keeps
// its first CR.
TEST(LinePreparation, StripsOneLineEndAndLeavesABareLfAlone) {
    const struct {
        const char* szLine;
        const char* szStripped;
    } kCases[] = {
        {"ping\r\n", "ping"}, {"ping\n", "ping"}, {"\n", "\n"},
        {"\r\n", ""},         {"a", "a"},         {"ab\r", "ab\r"},
        {"a\n\n", "a\n"},     {"x\r\r\n", "x\r"}, {"", ""},
        {"ping \n", "ping "},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.szStripped, StripLineEnd(c.szLine)) << c.szLine;
    }
}

// The name runs up to the first space or line end and keeps its case. An empty line, a leading
// space or a bare line end yields no name.
TEST(LinePreparation, NameEndsAtSpaceOrLineEnd) {
    const struct {
        const char* szLine;
        bool bOk;
        const char* szName;
    } kCases[] = {
        {"ping", true, "ping"},
        {"ping ", true, "ping"},
        {"ping\r\n", true, "ping"},
        {"ping\n", true, "ping"},
        {"LoGiN nickname=\"x\"", true, "LoGiN"},
        {"a\tb c", true, "a\tb"},  // a tab is an ordinary byte
        {"", false, ""},
        {" ping", false, ""},
        {"\r\n", false, ""},
    };
    for (const auto& c : kCases) {
        // The name is compared only on success, so nothing is required of it when the call fails.
        std::string strName = "unset";
        EXPECT_EQ(c.bOk, GetCommandName(c.szLine, strName)) << c.szLine;
        if (c.bOk) {
            EXPECT_EQ(c.szName, strName) << c.szLine;
        }
    }
}

// The bError column is true for a broken line. An empty line and trailing spaces pass. A key needs
// "=" followed by a value, a quoted value needs a closing quote that is not escaped, and "[" needs
// "]". Spaces around "=" are allowed.
TEST(SyntaxCheck, AcceptsWellFormedLinesAndRejectsBrokenFields) {
    const struct {
        const char* szLine;
        bool bError;
    } kCases[] = {
        {"ping", false},
        {"ping ", false},  // one trailing space
        {"ping   ", false},
        {"", false},
        {"login nickname", true},   // key without "="
        {"login nickname=", true},  // "=" with nothing after it
        {"login nickname=   ", true},
        {"login nickname=\"abc", true},      // closing quote missing
        {"login nickname=\"abc\\\"", true},  // the last quote is escaped
        {"login nickname=\"abc\\\\\"", false},
        {"op operators=[1,2", true},  // "[" without "]"
        {"op operators=[1,2]", false},
        {"op operators=[]", false},
        {"join channel = \"x\"", false},  // spaces around "="
        {"join channel =x", false},
        {"join channel \"x\"", true},
        {"login nickname=abc version=3", false},
        {"login nickname=\"a b\" version=\"1.0\"", false},
        {"login a=1 b", true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.bError, HasSyntaxError(c.szLine)) << c.szLine;
    }
}

// Quoted values lose their quotes and are unescaped, and bracket values lose their brackets. The
// value runs to the next space unless quoted, so "a=b=c" keeps "b=c". The "\t" in the source is a
// real tab byte, and it passes through unchanged.
TEST(FieldParsing, ReadsEveryValueFormUnescaped) {
    const struct {
        const char* szLine;
        PropertyMap expected;
    } kCases[] = {
        {"ping ", {}},
        {"login nickname=\"a\\\"b\"", {{"nickname", "a\"b"}}},
        {"login nickname=\"a\\\\\"", {{"nickname", "a\\"}}},
        {"join channel = \"x\"", {{"channel", "x"}}},
        {"join  channel=\"a b\"   password=\"\" ", {{"channel", "a b"}, {"password", ""}}},
        {"x a=1 a=2", {{"a", "2"}}},  // the later value wins
        {"x a=\"1\" a=bare", {{"a", "bare"}}},
        {"op operators=[1,2,3] userid=4", {{"operators", "1,2,3"}, {"userid", "4"}}},
        {"op operators=[] userid=4", {{"operators", ""}, {"userid", "4"}}},
        {"x a=b=c", {{"a", "b=c"}}},
        {"x a=\\\"q", {{"a", "\"q"}}},  // bare values are unescaped too
        {"message content=\"l1\\r\\nl2\"", {{"content", "l1\r\nl2"}}},
        {"message content=\"tab\there\"", {{"content", "tab\there"}}},
    };
    for (const auto& c : kCases) {
        PropertyMap properties;
        EXPECT_TRUE(ParseProperties(c.szLine, properties)) << c.szLine;
        EXPECT_EQ(c.expected, properties) << c.szLine;
    }

    // "ping" with no space after the name fails, while "ping " succeeds with an empty map.
    for (const char* szBad : {"", "ping", "x a=\"1", "x a", "x a=[1"}) {
        // The map is filled beforehand to show that a failed parse neither clears it nor adds a
        // partial result.
        PropertyMap properties = {{"kept", "1"}};
        EXPECT_FALSE(ParseProperties(szBad, properties)) << szBad;
        EXPECT_EQ((PropertyMap{{"kept", "1"}}), properties) << szBad;
    }
}

// The key is matched exactly, so "nickname" does not find "Nickname".
TEST(FieldParsing, KeysAreCaseSensitive) {
    const std::string strLine = "LoGiN Nickname=\"bob\"";
    std::string strValue;
    EXPECT_FALSE(GetStringProperty(strLine, "nickname", strValue));
    ASSERT_TRUE(GetStringProperty(strLine, "Nickname", strValue));
    EXPECT_EQ("bob", strValue);
}

TEST(FieldParsing, MalformedLineSuppliesNoFieldAtAll) {
    // The nickname is well-formed, but the line as a whole is not.
    const std::string strLine = "login nickname=\"bob\" userid=5 password";
    std::string strValue;
    int nValue = 0;
    bool bValue = false;
    std::int64_t nValue64 = 0;
    // One broken field in the line makes every getter fail, even for fields that are well formed.
    EXPECT_FALSE(GetStringProperty(strLine, "nickname", strValue));
    EXPECT_FALSE(GetIntProperty(strLine, "userid", nValue));
    EXPECT_FALSE(GetBoolProperty(strLine, "userid", bValue));
    EXPECT_FALSE(GetInt64Property(strLine, "userid", nValue64));
}

// Each typed case is read both straight from a line and from a parsed map:
// the two ways must agree.
std::string LineWith(const std::string& strValue) {
    // The other fields put v in the middle of the line, so the value must end at a space and not
    // at the line end.
    return "cmd other=1 v=" + strValue + " z=0";
}

// A 32-bit value takes an optional minus and digits, possibly inside quotes. A plus sign, other
// bytes, an empty quoted value, or anything outside the int range is refused rather than clamped.
TEST(TypedValues, ThirtyTwoBitIntegerRule) {
    const struct {
        const char* szValue;  // as written on the line
        bool bOk;
        int nValue;
    } kCases[] = {
        {"5", true, 5},
        {"-7", true, -7},
        {"-", true, 0},  // the minus sign alone reads 0
        {"007", true, 7},
        {"\"12\"", true, 12},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"+5", false, 0},
        {"5x", false, 0},
        {"\"\"", false, 0},
        {"\" 5\"", false, 0},
        {"1.5", false, 0},
        {"--5", false, 0},
        {"2147483648", false, 0},  // out of range is not a number
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const auto& c : kCases) {
        const std::string strLine = LineWith(c.szValue);
        PropertyMap properties;
        ASSERT_TRUE(ParseProperties(strLine, properties)) << strLine;
        // The -99 sentinels show that a refused read leaves the output unchanged.
        int nFromLine = -99, nFromMap = -99;
        EXPECT_EQ(c.bOk, GetIntProperty(strLine, "v", nFromLine)) << strLine;
        EXPECT_EQ(c.bOk, GetIntProperty(properties, "v", nFromMap)) << strLine;
        EXPECT_EQ(c.bOk ? c.nValue : -99, nFromLine) << strLine;
        EXPECT_EQ(c.bOk ? c.nValue : -99, nFromMap) << strLine;

        // A bool follows the same acceptance rule and reads true for any nonzero value, so "-7"
        // gives true and "-" gives false.
        bool bFromLine = false, bFromMap = false;
        EXPECT_EQ(c.bOk, GetBoolProperty(strLine, "v", bFromLine)) << strLine;
        EXPECT_EQ(c.bOk, GetBoolProperty(properties, "v", bFromMap)) << strLine;
        EXPECT_EQ(c.bOk && c.nValue != 0, bFromLine) << strLine;
        EXPECT_EQ(c.bOk && c.nValue != 0, bFromMap) << strLine;
    }
    int nValue = 0;
    // Lookups on the line are case sensitive, and an empty map finds nothing.
    EXPECT_FALSE(GetIntProperty(LineWith("1"), "V", nValue));
    EXPECT_FALSE(GetIntProperty(PropertyMap{}, "v", nValue));
}

// The 64-bit reader is looser. It skips leading spaces, allows a plus sign, stops at the first
// byte that is not a digit, and reads 0 when no number is there. It still refuses values beyond
// the int64 range, for example one past INT64_MAX.
TEST(TypedValues, SixtyFourBitRuleReadsTheLeadingNumber) {
    const struct {
        const char* szValue;
        bool bOk;
        std::int64_t nValue;
    } kCases[] = {
        {"12abc", true, 12},
        {"abc", true, 0},  // present but no number: reads 0
        {"\"\"", true, 0},
        {"-", true, 0},
        {"-5", true, -5},
        {"+3", true, 3},
        {"\"  42 \"", true, 42},
        {"+-3", true, 0},
        {"1.9", true, 1},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},  // out of range: refused
        {"-9223372036854775809x", false, 0},
    };
    for (const auto& c : kCases) {
        const std::string strLine = LineWith(c.szValue);
        PropertyMap properties;
        ASSERT_TRUE(ParseProperties(strLine, properties)) << strLine;
        std::int64_t nFromLine = -99, nFromMap = -99;
        EXPECT_EQ(c.bOk, GetInt64Property(strLine, "v", nFromLine)) << strLine;
        EXPECT_EQ(c.bOk, GetInt64Property(properties, "v", nFromMap)) << strLine;
        EXPECT_EQ(c.bOk ? c.nValue : -99, nFromLine) << strLine;
        EXPECT_EQ(c.bOk ? c.nValue : -99, nFromMap) << strLine;
    }
    std::int64_t nValue = 0;
    // An absent key fails, unlike a present value with no digits, which reads 0.
    EXPECT_FALSE(GetInt64Property(LineWith("1"), "absent", nValue));
}

TEST(TypedValues, IsValidIntegerTakesAnOptionalMinusAndDigits) {
    // A lone "-" counts as valid, which matches the 32-bit rule reading it as 0.
    for (const char* szGood : {"0", "-", "-0", "123", "0001", "-42"}) {
        EXPECT_TRUE(IsValidInteger(szGood)) << szGood;
    }
    // Spaces on either side are not trimmed, so " 5" and "5 " are refused.
    for (const char* szBad : {"", "+5", "5x", " 5", "5 ", "1.5", "--1", "1-", "x"}) {
        EXPECT_FALSE(IsValidInteger(szBad)) << szBad;
    }
}

// A field is written as a space, the key, "=" and the value. Integers are written bare, bools as 1
// or 0, sets in brackets, and strings quoted and escaped. FinishEventLine adds "\r\n".
TEST(EventLines, FieldsAreWrittenInTheirWireForm) {
    std::string strLine = "error";
    AppendProperty(strLine, "number", 301);
    AppendProperty(strLine, "message", "Not logged in");
    FinishEventLine(strLine);
    EXPECT_EQ("error number=301 message=\"Not logged in\"\r\n", strLine);

    strLine = "pong";
    FinishEventLine(strLine);
    EXPECT_EQ("pong\r\n", strLine);

    strLine = "x";
    AppendProperty(strLine, "b1", true);
    AppendProperty(strLine, "b0", false);
    AppendProperty(strLine, "n", -2147483647 - 1);
    // This value lies outside the 32-bit range and must be written in full.
    AppendProperty(strLine, "q", std::int64_t{-9000000000});
    AppendProperty(strLine, "none", std::set<int>{});
    AppendProperty(strLine, "one", std::set<int>{7});
    // A std::set iterates in ascending order, so {3, -1, 2} is written as "-1,2,3".
    AppendProperty(strLine, "many", std::set<int>{3, -1, 2});
    AppendProperty(strLine, "s", std::string("a\"b\\c"));
    AppendProperty(strLine, "lf", "a\nb");      // a lone LF goes out as it is
    AppendProperty(strLine, "crlf", "a\r\nb");  // CR LF goes out escaped
    EXPECT_EQ(
        "x b1=1 b0=0 n=-2147483648 q=-9000000000 none=[] one=[7] many=[-1,2,3] "
        "s=\"a\\\"b\\\\c\" lf=\"a\nb\" crlf=\"a\\r\\nb\"",
        strLine);
}

TEST(EventLines, WrittenLineParsesBackToTheSameValues) {
    const std::string strText = "say \"hi\" \\ to\r\nall [x] a=b";
    std::string strLine = "messagedeliver";
    AppendProperty(strLine, "type", 2);
    AppendProperty(strLine, "content", strText);
    AppendProperty(strLine, "empty", "");
    AppendProperty(strLine, "operators", std::set<int>{5, 9});
    // 1 << 40 is 1099511627776, which the map must hold as that decimal text.
    AppendProperty(strLine, "diskquota", std::int64_t{1} << 40);
    AppendProperty(strLine, "static", true);
    FinishEventLine(strLine);

    std::string strLineRead, strRest;
    // An empty rest shows that the CR LF inside content, which is written escaped, did not end the
    // line early.
    ASSERT_TRUE(ExtractCommandLine(strLine, strLineRead, strRest));
    EXPECT_EQ("", strRest);
    const std::string strStripped = StripLineEnd(strLineRead);
    ASSERT_FALSE(HasSyntaxError(strStripped));
    PropertyMap properties;
    ASSERT_TRUE(ParseProperties(strStripped, properties));
    EXPECT_EQ((PropertyMap{{"type", "2"},
                           {"content", strText},
                           {"empty", ""},
                           {"operators", "5,9"},
                           {"diskquota", "1099511627776"},
                           {"static", "1"}}),
              properties);
}

// Escaping doubles each backslash, puts a backslash before each quote, and writes each CR LF pair
// as the four characters "\r\n". A lone CR or LF stays a raw byte, and unescaping reverses every
// case in the table.
TEST(StringEscape, FollowsTheReplacementSteps) {
    const struct {
        std::string strPlain;
        std::string strEscaped;
    } kCases[] = {
        {"abc", "abc"},           {"a\\b", "a\\\\b"},
        {"\"", "\\\""},           {"\\\"", "\\\\\\\""},
        {"a\r\nb", "a\\r\\nb"},   {"a\rb\nc\n\r", "a\rb\nc\n\r"},  // lone CR and LF stay
        {"\\r\\n", "\\\\r\\\\n"},  // the four characters, not a line end
        {"\\\r\n", "\\\\\\r\\n"}, {"", ""},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(c.strEscaped, EscapeString(c.strPlain)) << c.strPlain;
        EXPECT_EQ(c.strPlain, UnescapeString(c.strEscaped)) << c.strEscaped;
    }
    // Received text need not come from EscapeString; the steps still apply
    // in their order.
    EXPECT_EQ("a\"b", UnescapeString("a\\\"b"));
    EXPECT_EQ("a\\", UnescapeString("a\\\\"));
    // A backslash before an unlisted character, or at the very end, is left as it is.
    EXPECT_EQ("\\x\\", UnescapeString("\\x\\"));
    // The input backslash, backslash, quote comes out as one backslash followed by a quote.
    EXPECT_EQ("\\\"", UnescapeString("\\\\\""));
}

// The generated strings are every two-byte string (65536 of them), one string holding all 256
// bytes, and every string of length 1 to 6 over seven characters (137256 of them).
TEST(StringEscape, UnescapeUndoesEscapeForEveryString) {
    std::vector<std::string> texts;
    std::string strAllBytes;
    for (int b = 0; b < 256; ++b) {
        strAllBytes += static_cast<char>(b);
        for (int b2 = 0; b2 < 256; ++b2) {
            texts.push_back({static_cast<char>(b), static_cast<char>(b2)});
        }
    }
    texts.push_back(strAllBytes);
    // Every string up to six bytes long over the bytes the escape is about.
    const std::string strAlphabet = "\\\"\r\nrnx";
    std::vector<std::string> level = {""};
    for (int nLength = 1; nLength <= 6; ++nLength) {
        std::vector<std::string> next;
        for (const std::string& s : level) {
            for (const char c : strAlphabet) {
                next.push_back(s + c);
            }
        }
        texts.insert(texts.end(), next.begin(), next.end());
        // After the swap, the next pass extends the strings of the length just built by one
        // character.
        level.swap(next);
    }
    for (const std::string& s : texts) {
        const std::string strEscaped = EscapeString(s);
        ASSERT_EQ(s, UnescapeString(strEscaped)) << "escaped as " << strEscaped;
        // A quoted escape always forms one well-formed field.
        std::string strLine = "x";
        AppendProperty(strLine, "v", s);
        // Strings holding an LF are left out of the read-back, because a lone LF is written as a
        // raw byte, as the "lf" case above shows.
        if (s.find('\n') == std::string::npos) {
            std::string strRead;
            ASSERT_TRUE(GetStringProperty(strLine, "v", strRead)) << strLine;
            ASSERT_EQ(s, strRead);
        }
    }
}

}  // namespace
}  // namespace halvoxen
