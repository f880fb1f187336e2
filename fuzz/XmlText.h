// Text comparison for values that went through a save and a load.
// - TinyXML condenses whitespace when it reads (runs of blanks become one,
//   leading and trailing ones go, a text of whitespace alone is dropped), so
//   values are compared condensed.
// - The files declare UTF-8, and TinyXML reads a byte that starts a UTF-8
//   sequence together with the bytes after it, whatever they are: a value
//   that is not valid UTF-8 (or holds a NUL) may come back changed, so only
//   valid ones are compared.
#pragma once

#include <tinyxml.h>

#include <cctype>
#include <cstdint>
#include <initializer_list>
#include <string>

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

// Well-formed UTF-8 without NUL bytes (overlong forms and surrogates are
// let through; TinyXML does not look at them).
inline bool IsCleanUtf8(const std::string& strText) {
    for (size_t i = 0; i < strText.size();) {
        const auto c = static_cast<uint8_t>(strText[i]);
        size_t nMore = 0;
        if (c == 0) {
            return false;
        } else if (c < 0x80) {
            nMore = 0;
        } else if ((c & 0xE0) == 0xC0) {
            nMore = 1;
        } else if ((c & 0xF0) == 0xE0) {
            nMore = 2;
        } else if ((c & 0xF8) == 0xF0) {
            nMore = 3;
        } else {
            return false;
        }
        for (size_t k = 1; k <= nMore; ++k) {
            if (i + k >= strText.size() || (static_cast<uint8_t>(strText[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += nMore + 1;
    }
    return true;
}

// Whether every text is clean UTF-8. A stored text that is not can make
// TinyXML read the bytes of the closing tag after it as part of a character,
// so the file fails to load from there on; the targets leave such texts out
// of their "stays loadable" checks until the files are read byte for byte.
inline bool AllCleanUtf8(std::initializer_list<const std::string*> texts) {
    for (const std::string* pText : texts) {
        if (!IsCleanUtf8(*pText)) {
            return false;
        }
    }
    return true;
}

// True when both read the same after a save and a load, or when a cannot be
// expected to survive one (see above).
inline bool SameXmlText(const std::string& a, const std::string& b) {
    return !IsCleanUtf8(a) || CondensedXmlText(a) == CondensedXmlText(b);
}

// Whether a save of the document loaded from strPath (holding strBytes)
// must give a file that loads without an error: the bytes are clean UTF-8
// (see above) and TinyXML reads back its own print of the file. A document
// that TinyXML accepts but cannot print readably (a malformed declaration it
// took in, say) is no fault of the code that saves it.
inline bool SaveMustLoadCleanly(const std::string& strBytes, const std::string& strPath,
                                const std::string& strCopyPath) {
    if (!IsCleanUtf8(strBytes)) {
        return false;
    }
    TiXmlDocument original;
    original.LoadFile(strPath);
    if (!original.SaveFile(strCopyPath)) {
        return false;
    }
    TiXmlDocument copy;
    copy.LoadFile(strCopyPath);
    return !copy.Error();
}

}  // namespace fuzz
}  // namespace halvoxen
