#include "settings/StoredText.h"

#include <cstring>

namespace halvoxen {

namespace {
bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::string CutStoredText(const std::string& strText) {
    if (strText.size() <= kMaxStoredText) {
        return strText;
    }
    std::size_t nCut = kMaxStoredText;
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
