// Text comparison for values that went through a save and a load.
// - TinyXML condenses whitespace when it reads (runs of blanks become one,
//   leading and trailing ones go, a text of whitespace alone is dropped), so
//   values are compared condensed.
// - A value that is not well-formed UTF-8 is stored with its stray bytes as
//   Latin-1 characters, and a NUL ends a text: such values come back
//   changed, so only clean ones are compared (the file must load either way).
#pragma once

#include <tinyxml.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "settings/StoredText.h"

namespace halvoxen {
namespace fuzz {

inline std::string CondensedXmlText(const std::string& strText) {
    // The printer writes every byte below 32 as a character reference, which
    // the reader does not condense; only plain blanks are.
    std::string strResult;
    bool bPendingSpace = false;
    for (const char c : strText) {
        if (c == ' ') {
            bPendingSpace = !strResult.empty();
            continue;
        }
        if (bPendingSpace) {
            strResult += ' ';
            bPendingSpace = false;
        }
        strResult += c;
    }
    // A text of whitespace alone is dropped when read.
    for (const char c : strResult) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            return strResult;
        }
    }
    return std::string();
}

// Well-formed UTF-8 without NUL bytes: what a save keeps byte for byte
// (other bytes are stored as Latin-1 characters, and a NUL ends the text).
inline bool IsCleanUtf8(const std::string& strText) {
    return strText.find('\0') == std::string::npos && IsValidUtf8(strText);
}

// True when both read the same after a save and a load, or when a cannot be
// expected to survive one (see above).
inline bool SameXmlText(const std::string& a, const std::string& b) {
    return !IsCleanUtf8(a) || CondensedXmlText(a) == CondensedXmlText(b);
}

}  // namespace fuzz
}  // namespace halvoxen
