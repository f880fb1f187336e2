/*
 * UTF-8 helpers for stored texts: checking a text, repairing it byte by byte, cutting it to
 * kMaxStoredText on a sequence boundary, and splitting it at separator characters.
 */
#include "settings/StoredText.h"

#include <cstddef>
#include <cstring>

namespace halvoxen {

namespace {
bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at the start of pText, or 0.
size_t Utf8SequenceLength(const unsigned char* pText, size_t nLeft) {
    const unsigned char c = pText[0];
    size_t nLength = 0;
    unsigned char minSecond = 0x80;
    unsigned char maxSecond = 0xBF;
    // The byte ranges exclude overlong forms (C0, C1, E0 below A0, F0 below 90), surrogates (ED
    // above 9F) and code points above U+10FFFF (F4 above 8F).
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        nLength = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        nLength = 3;
        minSecond = c == 0xE0 ? 0xA0 : 0x80;
        maxSecond = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        nLength = 4;
        minSecond = c == 0xF0 ? 0x90 : 0x80;
        maxSecond = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length check comes first, so pText[1] is read only when the sequence fits; callers pass
    // an nLeft of at least 1.
    if (nLeft < nLength || pText[1] < minSecond || pText[1] > maxSecond) {
        return 0;
    }
    for (size_t i = 2; i < nLength; ++i) {
        if ((pText[i] & 0xC0) != 0x80) {
            return 0;
        }
    }
    return nLength;
}

// The length of the longest well-formed start of the text.
size_t ValidUtf8Prefix(const std::string& strText) {
    const auto* pText = reinterpret_cast<const unsigned char*>(strText.data());
    size_t nAt = 0;
    while (nAt < strText.size()) {
        const size_t nLength = Utf8SequenceLength(pText + nAt, strText.size() - nAt);
        if (nLength == 0) {
            break;
        }
        nAt += nLength;
    }
    return nAt;
}

}  // namespace

bool MakeValidUtf8(std::string& strText) {
    // pText stays valid because strText is untouched until the swap.
    const auto* pText = reinterpret_cast<const unsigned char*>(strText.data());
    const size_t nSize = strText.size();
    size_t nAt = ValidUtf8Prefix(strText);
    if (nAt == nSize) {
        return false;
    }
    std::string strValid(strText, 0, nAt);
    while (nAt < nSize) {
        const size_t nLength = Utf8SequenceLength(pText + nAt, nSize - nAt);
        if (nLength != 0) {
            strValid.append(strText, nAt, nLength);
            nAt += nLength;
        } else {
            // A byte that starts no valid sequence is always 0x80 or above. It is rewritten as the
            // two-byte form of that value read as a code point, so 0xE9 becomes C3 A9.
            strValid += static_cast<char>(0xC0 | (pText[nAt] >> 6));
            strValid += static_cast<char>(0x80 | (pText[nAt] & 0x3F));
            ++nAt;
        }
    }
    strText.swap(strValid);
    return true;
}

bool IsValidUtf8(const std::string& strText) {
    return ValidUtf8Prefix(strText) == strText.size();
}

std::string CutStoredText(const std::string& strText) {
    if (strText.size() <= kMaxStoredText) {
        return strText;
    }
    std::size_t nCut = kMaxStoredText;
    // Index kMaxStoredText is the first byte dropped. Stepping back over up to three continuation
    // bytes moves the cut to the lead byte of a sequence that would be split, so a three-byte
    // character starting at kMaxStoredText-1 is dropped whole.
    for (int nBack = 0; nBack < 3 && nCut > 0 && IsUtf8Continuation(strText[nCut]); ++nBack) {
        --nCut;
    }
    if (IsUtf8Continuation(strText[nCut])) {
        nCut = kMaxStoredText;  // not UTF-8: a plain cut
    }
    return strText.substr(0, nCut);
}

std::vector<std::string> SplitText(const std::string& strText, const char* szSeparators) {
    std::vector<std::string> vPieces;
    std::string strPiece;
    for (char c : strText) {
        // The '\0' test keeps NUL bytes inside pieces, since strchr would match the terminator.
        // Empty pieces are dropped, so "a//b" gives two pieces and "" gives none.
        if (c != '\0' && std::strchr(szSeparators, c)) {
            if (!strPiece.empty()) {
                vPieces.push_back(strPiece);
            }
            strPiece.clear();
        } else {
            strPiece += c;
        }
    }
    if (!strPiece.empty()) {
        vPieces.push_back(strPiece);
    }
    return vPieces;
}

}  // namespace halvoxen
