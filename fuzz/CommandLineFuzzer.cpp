// Fuzzes the line grammar. The input is used twice:
// - as bytes received on a connection: cut into lines, and every line put
//   through the name, syntax, parse and typed getters, which must agree with
//   each other (a getter on the line gives what the parsed map gives);
// - as the choices for an event line built with AppendProperty: the built
//   line must parse back to exactly the values that went in.
// Every string seen also has to survive EscapeString then UnescapeString.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "fuzz/FuzzCheck.h"
#include "protocol/CommandLine.h"

using namespace halvoxen;

namespace {

void CheckEscapeRoundTrip(const std::string& strText) {
    FUZZ_CHECK(UnescapeString(EscapeString(strText)) == strText, "escape round trip");
}

// The getters on a line agree with the map its parse gives, key by key.
void CheckGettersAgree(const std::string& strLine, const PropertyMap& properties) {
    // Each key of a successful parse is read again straight from the line text with every typed
    // getter, and each result is compared with the same getter on the map.
    for (const auto& [strKey, strValue] : properties) {
        std::string strRead;
        FUZZ_CHECK(GetStringProperty(strLine, strKey, strRead) && strRead == strValue,
                   "string getter on the line matches the map");

        int nLine = 0, nMap = 0;
        const bool bLine = GetIntProperty(strLine, strKey, nLine);
        FUZZ_CHECK(bLine == GetIntProperty(properties, strKey, nMap), "int getters agree");
        if (bLine) {
            FUZZ_CHECK(nLine == nMap, "int values agree");
            // Whenever the int getter succeeds, the text must also pass IsValidInteger and its
            // value must equal strtoll's decimal reading; a lone minus sign is expected to read as
            // 0.
            FUZZ_CHECK(IsValidInteger(strValue), "an int is only read from a valid integer");
            FUZZ_CHECK(
                strValue == "-" ? nLine == 0 : std::strtoll(strValue.c_str(), nullptr, 10) == nLine,
                "int value is the decimal value");
        }

        bool bValue = false, bMapValue = false;
        const bool bBool = GetBoolProperty(strLine, strKey, bValue);
        // Booleans follow the integer rule: a field reads as a boolean exactly when it reads as an
        // int, and it is true when that int is nonzero.
        FUZZ_CHECK(bBool == bLine, "a boolean reads exactly where an int does");
        FUZZ_CHECK(bBool == GetBoolProperty(properties, strKey, bMapValue), "bool getters agree");
        if (bBool) {
            FUZZ_CHECK(bValue == (nLine != 0) && bValue == bMapValue, "bool value");
        }

        std::int64_t n64Line = -7, n64Map = -7;
        const bool b64 = GetInt64Property(strLine, strKey, n64Line);
        FUZZ_CHECK(b64 == GetInt64Property(properties, strKey, n64Map), "int64 getters agree");
        if (b64) {
            FUZZ_CHECK(n64Line == n64Map, "int64 values agree");
        }
        // Only int to int64 is required, because a value beyond the int range may read as an int64
        // alone.
        if (bLine) {
            FUZZ_CHECK(b64 && n64Line == nLine, "an int also reads as the same int64");
        }
        CheckEscapeRoundTrip(strValue);
    }
}

void CheckReceivedLine(const std::string& strRaw) {
    if (strRaw.size() < 2) {
        return;  // the session ignores a bare LF
    }
    const std::string strLine = StripLineEnd(strRaw);
    FUZZ_CHECK(strLine.size() + 2 >= strRaw.size(), "StripLineEnd removes at most CR LF");
    std::string strName;
    if (GetCommandName(strLine, strName)) {
        FUZZ_CHECK(!strName.empty() && strName.find_first_of(" \r\n") == std::string::npos,
                   "a command name holds no space or line end");
    }
    PropertyMap properties;
    const bool bParsed = ParseProperties(strLine, properties);
    // Syntax errors are checked first; a malformed line must fail every reader, which is shown
    // here with a sample nickname getter.
    const bool bSyntaxError = HasSyntaxError(strLine);
    if (bSyntaxError) {
        FUZZ_CHECK(!bParsed, "a line with a syntax error does not parse");
        // The map started empty, so this proves a failed parse inserted nothing.
        FUZZ_CHECK(properties.empty(), "a failed parse leaves the map untouched");
        std::string strValue;
        FUZZ_CHECK(!GetStringProperty(strLine, "nickname", strValue),
                   "no getter reads a malformed line");
        return;
    }
    if (bParsed) {
        CheckGettersAgree(strLine, properties);
    } else {
        // A line without a syntax error that still fails to parse must have produced no fields,
        // and it is not checked further.
        FUZZ_CHECK(properties.empty(), "only a line without fields fails to parse cleanly");
    }
}

void CheckReceivedBytes(const std::string& strInput) {
    std::string strBuffer = strInput;
    std::string strLine;
    std::string strJoined;
    // strBuffer is passed as both source and rest, so each pass removes one LF-terminated line
    // from its front.
    while (ExtractCommandLine(strBuffer, strLine, strBuffer)) {
        FUZZ_CHECK(
            !strLine.empty() && strLine.back() == '\n' && strLine.find('\n') == strLine.size() - 1,
            "a cut line ends at its first LF");
        strJoined += strLine;
        CheckReceivedLine(strLine);
    }
    FUZZ_CHECK(strBuffer.find('\n') == std::string::npos, "the rest holds no LF");
    // Rejoining the cut lines with the rest must give the input back byte for byte, so nothing is
    // dropped, doubled or reordered.
    FUZZ_CHECK(strJoined + strBuffer == strInput, "cutting loses no byte");
    // The unterminated rest as the session would see it once a line end came.
    CheckReceivedLine(strBuffer + "\r\n");
}

using Value = std::variant<std::string, int, bool, std::int64_t, std::set<int>>;

// Builds an event line from the fuzzer's choices and parses it back.
void CheckBuiltLine(FuzzedDataProvider& provider) {
    std::string strName = provider.ConsumeRandomLengthString(16);
    // A name that is empty or holds a space or line end falls back to "event", since the later
    // check that the name reads back needs a single word.
    if (strName.empty() || strName.find_first_of(" \r\n") != std::string::npos) {
        strName = "event";
    }
    std::string strLine = strName;
    std::map<std::string, Value> mExpected;
    // At most 16 fields are added, and fewer if the fuzzer's bytes run out first.
    while (provider.remaining_bytes() > 0 && mExpected.size() < 16) {
        std::string strKey = provider.ConsumeRandomLengthString(12);
        // A key that is empty or holds a space or '=' is replaced by one built from the count so
        // far: the third field's key becomes "k2".
        if (strKey.empty() || strKey.find_first_of(" =") != std::string::npos) {
            strKey = "k" + std::to_string(mExpected.size());
        }
        Value value;
        // Each field takes one of five kinds: string, int, bool, int64 or a set of ints.
        switch (provider.ConsumeIntegralInRange(0, 4)) {
            case 0: {
                std::string strValue = provider.ConsumeRandomLengthString(64);
                // A lone LF ends the line at the receiver; that is the
                // protocol's rule, not something a parse could undo.
                CheckEscapeRoundTrip(strValue);
                AppendProperty(strLine, strKey, std::string_view(strValue));
                value = strValue;
                break;
            }
            case 1: {
                const int nValue = provider.ConsumeIntegral<int>();
                AppendProperty(strLine, strKey, nValue);
                value = nValue;
                break;
            }
            case 2: {
                const bool bValue = provider.ConsumeBool();
                AppendProperty(strLine, strKey, bValue);
                value = bValue;
                break;
            }
            case 3: {
                const std::int64_t nValue = provider.ConsumeIntegral<std::int64_t>();
                AppendProperty(strLine, strKey, nValue);
                value = nValue;
                break;
            }
            default: {
                std::set<int> members;
                // The set drops repeats and sorts its members, so the choices 3, -1, 3 store {-1,
                // 3}, which must read back as "-1,3".
                const int nCount = provider.ConsumeIntegralInRange(0, 5);
                for (int i = 0; i < nCount; ++i) {
                    members.insert(provider.ConsumeIntegral<int>());
                }
                AppendProperty(strLine, strKey, members);
                value = members;
                break;
            }
        }
        mExpected[strKey] = value;  // a key given twice keeps the later value
    }
    FinishEventLine(strLine);
    // FinishEventLine must leave the line ending in CR LF, which StripLineEnd then removes for the
    // readers.
    FUZZ_CHECK(strLine.size() >= 2 && strLine.compare(strLine.size() - 2, 2, "\r\n") == 0,
               "an event line ends with CR LF");
    const std::string strStripped = StripLineEnd(strLine);
    std::string strReadName;
    FUZZ_CHECK(GetCommandName(strStripped, strReadName) && strReadName == strName,
               "the event name reads back");
    FUZZ_CHECK(!HasSyntaxError(strStripped), "a built line is well-formed");
    // Without fields the line is just its name, which the received-line checks allow to fail
    // parsing, so the field checks stop here.
    if (mExpected.empty()) {
        return;
    }
    PropertyMap properties;
    FUZZ_CHECK(ParseProperties(strStripped, properties), "a built line parses");
    // Equal sizes show that no extra key appeared and that a key built twice yields one field.
    FUZZ_CHECK(properties.size() == mExpected.size(), "every field reads back, once");
    for (const auto& [strKey, value] : mExpected) {
        std::string strValue;
        FUZZ_CHECK(GetStringProperty(strStripped, strKey, strValue), "the key is present");
        if (const auto* pString = std::get_if<std::string>(&value)) {
            FUZZ_CHECK(strValue == *pString, "a string reads back unchanged");
        } else if (const auto* pInt = std::get_if<int>(&value)) {
            int nRead = 0;
            FUZZ_CHECK(GetIntProperty(strStripped, strKey, nRead) && nRead == *pInt,
                       "an int reads back");
        } else if (const auto* pBool = std::get_if<bool>(&value)) {
            // Starting from the opposite value catches a getter that reports success without
            // writing its result.
            bool bRead = !*pBool;
            FUZZ_CHECK(GetBoolProperty(strStripped, strKey, bRead) && bRead == *pBool,
                       "a boolean reads back");
        } else if (const auto* pInt64 = std::get_if<std::int64_t>(&value)) {
            std::int64_t nRead = 0;
            FUZZ_CHECK(GetInt64Property(strStripped, strKey, nRead) && nRead == *pInt64,
                       "an int64 reads back");
        } else {
            // The expected text joins the set's ascending members with commas and no spaces.
            std::string strList;
            for (const int nMember : std::get<std::set<int>>(value)) {
                strList += (strList.empty() ? "" : ",") + std::to_string(nMember);
            }
            FUZZ_CHECK(strValue == strList, "a list reads back as its members");
        }
    }
    // The built line then also goes through the same getter agreement as received lines.
    CheckGettersAgree(strStripped, properties);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    // The same bytes serve three checks: as one raw string for escaping, as received network data,
    // and as the choices that build an event line.
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    CheckEscapeRoundTrip(strInput);
    CheckReceivedBytes(strInput);
    FuzzedDataProvider provider(pData, nSize);
    CheckBuiltLine(provider);
    return 0;
}
