/*
 * Splits, builds and compares channel paths by scanning for "/" and lowering ASCII letters.
 * ChannelPathsEqual lowers whole paths and then splits them, so two paths match exactly when their
 * non-empty pieces are equal one by one after lowering.
 */
#include "protocol/ChannelPath.h"

namespace halvoxen {

std::vector<std::string> SplitChannelPath(const std::string& strPath) {
    std::vector<std::string> vecNames;
    std::string::size_type nStart = 0;
    // The "<=" lets the piece after the last "/" be read, and nStart steps past the size once the
    // end has been used; "/a//b" yields the pieces "", "a", "" and "b", of which "a" and "b" are
    // kept.
    while (nStart <= strPath.size()) {
        std::string::size_type nEnd = strPath.find('/', nStart);
        if (nEnd == std::string::npos) {
            nEnd = strPath.size();
        }
        if (nEnd > nStart) {
            vecNames.push_back(strPath.substr(nStart, nEnd - nStart));
        }
        nStart = nEnd + 1;
    }
    return vecNames;
}

std::string BuildChannelPath(const std::vector<std::string>& vecNames) {
    std::string strPath = "/";
    for (const std::string& strName : vecNames) {
        strPath += strName;
        strPath += '/';
    }
    return strPath;
}

std::string LowerAscii(const std::string& str) {
    std::string strLower = str;
    for (char& c : strLower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return strLower;
}

bool ChannelNamesEqual(const std::string& strName1, const std::string& strName2) {
    return LowerAscii(strName1) == LowerAscii(strName2);
}

bool ChannelPathsEqual(const std::string& strPath1, const std::string& strPath2) {
    return SplitChannelPath(LowerAscii(strPath1)) == SplitChannelPath(LowerAscii(strPath2));
}

}  // namespace halvoxen
