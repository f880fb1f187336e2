/*
 * Implements the command line grammar around one field scanner. ScanFields walks a line's
 * key=value fields and hands each raw value to a callback: ParseProperties stores it, FindRawValue
 * keeps it for a single key and HasSyntaxError ignores it. The typed getters unescape a raw value
 * and then read it with ReadInt32 or ReadInt64, so the line and map overloads share one set of
 * value rules. The writers produce the wire forms that the scanner reads back, quoting text
 * through EscapeString. No state is kept between calls.
 */
#include "protocol/CommandLine.h"

#include <algorithm>
#include <charconv>

namespace halvoxen {

namespace {

constexpr char kSpace = ' ';
constexpr std::string_view kCrLf = "\r\n";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Replaces every occurrence of from, scanning left to right and resuming
// after the inserted text.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string strResult;
    strResult.reserve(text.size());
    std::size_t nPos = 0;
    for (std::size_t nHit = text.find(from); nHit != std::string_view::npos;
         nHit = text.find(from, nPos)) {
        strResult.append(text, nPos, nHit - nPos).append(to);
        // Searching resumes in the source text, not in the result, so inserted text is never
        // rescanned; replacing a backslash by two therefore ends after one pass.
        nPos = nHit + from.size();
    }
    // The tail after the last hit, or the whole text when there was no hit.
    strResult.append(text, nPos);
    return strResult;
}

// Walks the fields of a line and calls onField(key, rawValue) for each, in
// order, with the value still escaped and without its quotes or brackets.
// False as soon as the line turns out malformed; fields seen before that
// have been reported already, so callers act only on a true result.
template <typename OnField>
bool ScanFields(std::string_view line, OnField&& onField) {
    const std::size_t nEnd = line.size();
    // The name ends at the first space. A line without one counts as malformed here, so
    // ParseProperties fails on a name alone, while HasSyntaxError answers that case itself before
    // scanning.
    std::size_t p = line.find(kSpace);
    if (p == std::string_view::npos) {
        return false;  // also covers the empty line
    }
    const auto skipSpaces = [&] {
        while (p < nEnd && line[p] == kSpace) {
            ++p;
        }
    };
    while (p < nEnd) {
        skipSpaces();
        // Spaces after the last field end the line cleanly.
        if (p == nEnd) {
            return true;
        }
        const std::size_t nKey = p;
        // A key runs up to a space or "="; "cmd key" reaches the end with neither and is
        // malformed.
        p = line.find_first_of(" =", p);
        if (p == std::string_view::npos) {
            return false;
        }
        const std::string_view key = line.substr(nKey, p - nKey);
        skipSpaces();
        // Spaces may stand on either side of "=", so "cmd key = 5" reads key as 5.
        if (p == nEnd || line[p] != '=') {
            return false;
        }
        ++p;
        skipSpaces();
        // "cmd key=" and "cmd key=   " have no value and are malformed.
        if (p == nEnd) {
            return false;
        }
        std::string_view value;
        if (line[p] == '"') {
            // A backslash hides the byte after it, so an escaped quote does
            // not end the string.
            std::size_t q = p + 1;
            while (q < nEnd && line[q] != '"') {
                // Stepping two bytes over a backslash means a lone trailing backslash, as in cmd
                // k="ab\, moves q past nEnd, and the string then counts as unterminated.
                q += line[q] == '\\' ? 2 : 1;
            }
            if (q >= nEnd) {
                return false;
            }
            // The value keeps its escapes; the callers unescape it.
            value = line.substr(p + 1, q - p - 1);
            // When the closing quote is the last byte, p lands past nEnd and the loop condition
            // ends the scan.
            p = q + 2;
        } else if (line[p] == '[') {
            // The first "]" closes the list; brackets do not nest and quotes inside them get no
            // special treatment.
            const std::size_t q = line.find(']', p);
            if (q == std::string_view::npos) {
                return false;
            }
            value = line.substr(p + 1, q - p - 1);
            p = q + 2;
        } else {
            // The last field has no space after it, so find gives npos and min clamps the end to
            // the line size.
            const std::size_t q = std::min(line.find(kSpace, p), nEnd);
            value = line.substr(p, q - p);
            p = q;
        }
        onField(key, value);
    }
    return true;
}

// The shape is settled by IsValidInteger first. "2147483648" passes that test, but from_chars
// reports it out of range, which gives false.
bool ReadInt32(std::string_view text, int& nValue) {
    if (!IsValidInteger(text)) {
        return false;
    }
    // from_chars rejects a lone "-", so the one digitless case that the shape test accepts is
    // mapped to 0 here.
    if (text == "-") {
        nValue = 0;
        return true;
    }
    int nRead = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), nRead);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return false;  // out of range
    }
    nValue = nRead;
    return true;
}

// Reads the leading number of the text and succeeds unless that number does not fit. For "
// +12abc" it skips two spaces and the "+", and from_chars stops at "a", giving 12.
bool ReadInt64(std::string_view text, std::int64_t& nValue) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == kSpace) {
        ++i;
    }
    const std::size_t nSign = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    // No digit after the optional sign gives 0 with success, as for "", "abc" or "-".
    if (i == text.size() || !IsDigit(text[i])) {
        nValue = 0;
        return true;
    }
    // from_chars takes a "-" but not a "+".
    const char* pBegin = text.data() + (text[nSign] == '-' ? nSign : i);
    std::int64_t nRead = 0;
    const auto result = std::from_chars(pBegin, text.data() + text.size(), nRead);
    // A digit is known to follow, so only a range error remains; "99999999999999999999" gives
    // false.
    if (result.ec != std::errc()) {
        return false;  // out of range
    }
    nValue = nRead;
    return true;
}

// The raw value of the last field named key; false when the line is
// malformed or lacks the key.
bool FindRawValue(std::string_view line, std::string_view key, std::string_view& value) {
    // The scan runs on after a match, so a later field with the same key overwrites the earlier
    // value, and a malformed tail makes the whole lookup fail.
    bool bFound = false;
    const bool bParsed = ScanFields(line, [&](std::string_view fieldKey, std::string_view raw) {
        if (fieldKey == key) {
            value = raw;
            bFound = true;
        }
    });
    return bParsed && bFound;
}

const std::string* FindValue(const PropertyMap& properties, std::string_view key) {
    // The transparent comparator of PropertyMap lets a string_view key be looked up without
    // building a std::string.
    const auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

}  // namespace

bool ExtractCommandLine(const std::string& strInput, std::string& strLine, std::string& strRest) {
    // Only LF splits lines here; a CR before it stays in strLine for StripLineEnd to remove.
    const std::size_t nLf = strInput.find('\n');
    if (nLf == std::string::npos) {
        return false;
    }
    // Both parts are taken before either output is written, since an output
    // may be the input itself.
    std::string strHead = strInput.substr(0, nLf + 1);
    std::string strTail = strInput.substr(nLf + 1);
    strLine = std::move(strHead);
    strRest = std::move(strTail);
    return true;
}

std::string StripLineEnd(std::string_view line) {
    if (line.size() >= 2) {
        // CR LF is tried before LF so that the CR does not stay behind: "ab\r\n" and "ab\n" both
        // become "ab".
        if (line.substr(line.size() - 2) == kCrLf) {
            line.remove_suffix(2);
        } else if (line.back() == '\n') {
            line.remove_suffix(1);
        }
    }
    return std::string(line);
}

bool GetCommandName(std::string_view line, std::string& strName) {
    // If none of the three bytes is present, find gives npos and the whole line is the name. A
    // line that starts with one of them, or an empty line, gives 0 and false.
    const std::size_t nEnd = std::min(line.find_first_of(" \r\n"), line.size());
    if (nEnd == 0) {
        return false;
    }
    strName.assign(line.substr(0, nEnd));
    return true;
}

bool HasSyntaxError(std::string_view line) {
    const std::size_t nNameEnd = line.find(kSpace);
    if (nNameEnd == std::string_view::npos ||
        line.find_first_not_of(kSpace, nNameEnd) == std::string_view::npos) {
        return false;  // a name alone, perhaps with trailing spaces
    }
    // The callback ignores the fields; all that matters is whether the scan reached the end.
    return !ScanFields(line, [](std::string_view, std::string_view) {});
}

bool ParseProperties(std::string_view line, PropertyMap& properties) {
    // Fields collect in a local map that is swapped in only after the whole line has scanned, so
    // the good fields before a malformed part never reach the caller.
    PropertyMap parsed;
    if (!ScanFields(line, [&](std::string_view key, std::string_view raw) {
            // insert_or_assign makes a repeated key keep its later value, as FindRawValue does.
            parsed.insert_or_assign(std::string(key), UnescapeString(raw));
        })) {
        return false;
    }
    properties.swap(parsed);
    return true;
}

bool GetStringProperty(std::string_view line, std::string_view key, std::string& strValue) {
    std::string_view raw;
    if (!FindRawValue(line, key, raw)) {
        return false;
    }
    strValue = UnescapeString(raw);
    return true;
}

bool GetIntProperty(std::string_view line, std::string_view key, int& nValue) {
    std::string strValue;
    // The quotes are removed and the value unescaped before the number test, so k="5" reads as 5.
    return GetStringProperty(line, key, strValue) && ReadInt32(strValue, nValue);
}

bool GetBoolProperty(std::string_view line, std::string_view key, bool& bValue) {
    int nValue = 0;
    if (!GetIntProperty(line, key, nValue)) {
        return false;
    }
    // Any number other than 0 reads true, "-3" included.
    bValue = nValue != 0;
    return true;
}

bool GetInt64Property(std::string_view line, std::string_view key, std::int64_t& nValue) {
    std::string strValue;
    return GetStringProperty(line, key, strValue) && ReadInt64(strValue, nValue);
}

bool GetStringProperty(const PropertyMap& properties, std::string_view key, std::string& strValue) {
    const std::string* pValue = FindValue(properties, key);
    if (pValue == nullptr) {
        return false;
    }
    strValue = *pValue;
    return true;
}

bool GetIntProperty(const PropertyMap& properties, std::string_view key, int& nValue) {
    const std::string* pValue = FindValue(properties, key);
    // Map values are already unescaped, so they go straight to the number reader.
    return pValue != nullptr && ReadInt32(*pValue, nValue);
}

bool GetBoolProperty(const PropertyMap& properties, std::string_view key, bool& bValue) {
    int nValue = 0;
    if (!GetIntProperty(properties, key, nValue)) {
        return false;
    }
    bValue = nValue != 0;
    return true;
}

bool GetInt64Property(const PropertyMap& properties, std::string_view key, std::int64_t& nValue) {
    const std::string* pValue = FindValue(properties, key);
    return pValue != nullptr && ReadInt64(*pValue, nValue);
}

bool IsValidInteger(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    if (text.front() == '-') {
        // Only one leading "-" is dropped. "--5" then fails on its second "-", and "-" alone
        // leaves no bytes to check, so it passes.
        text.remove_prefix(1);
    }
    for (const char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

namespace {

void AppendBareProperty(std::string& strLine, std::string_view key, std::string_view value) {
    // Writes the value unchanged, so each caller passes it already in wire form.
    strLine.append(1, kSpace).append(key).append(1, '=').append(value);
}

}  // namespace

void AppendProperty(std::string& strLine, std::string_view key, std::string_view value) {
    AppendBareProperty(strLine, key, "\"" + EscapeString(value) + "\"");
}

void AppendProperty(std::string& strLine, std::string_view key, const char* szValue) {
    AppendProperty(strLine, key, std::string_view(szValue));
}

void AppendProperty(std::string& strLine, std::string_view key, int nValue) {
    AppendBareProperty(strLine, key, std::to_string(nValue));
}

void AppendProperty(std::string& strLine, std::string_view key, bool bValue) {
    AppendBareProperty(strLine, key, bValue ? "1" : "0");
}

void AppendProperty(std::string& strLine, std::string_view key, std::int64_t nValue) {
    AppendBareProperty(strLine, key, std::to_string(nValue));
}

void AppendProperty(std::string& strLine, std::string_view key, const std::set<int>& values) {
    std::string strList = "[";
    for (const int nMember : values) {
        // More than the opening bracket means a member has been written and a comma must come
        // first; {3, 1} becomes "[1,3]" because a set iterates in ascending order.
        if (strList.size() > 1) {
            strList += ',';
        }
        strList += std::to_string(nMember);
    }
    strList += ']';
    AppendBareProperty(strLine, key, strList);
}

void FinishEventLine(std::string& strLine) {
    strLine.append(kCrLf);
}

std::string EscapeString(std::string_view text) {
    // The steps below can change text only if it has a backslash, a double quote or a CR, so any
    // other text is returned as it is.
    if (text.find_first_of("\\\"\r") == std::string_view::npos) {
        return std::string(text);
    }
    // Backslashes are doubled first so the backslash added before each quote stays single: a"b
    // becomes a\"b and not a\\"b.
    std::string strResult = ReplaceAll(text, "\\", "\\\\");
    strResult = ReplaceAll(strResult, "\"", "\\\"");
    return ReplaceAll(strResult, kCrLf, "\\r\\n");
}

std::string UnescapeString(std::string_view text) {
    // Text without a backslash holds no escape.
    if (text.find('\\') == std::string_view::npos) {
        return std::string(text);
    }
    std::string strResult = ReplaceAll(text, "\\r\\n", kCrLf);
    strResult = ReplaceAll(strResult, "\\\"", "\"");
    return ReplaceAll(strResult, "\\\\", "\\");
}

}  // namespace halvoxen
