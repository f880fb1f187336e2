// One server-wide ban as stored in the ban list file. Plain value; the node's
// own ban record is converted field by field to and from it.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {

// Texts hold at most kMaxStoredText bytes (settings/StoredText.h).
struct BanInfo {
    std::string strAddress;  // IPv4 in dotted form
    int32_t nBanTime = 0;    // seconds since 1970 UTC
    std::string strChannelPath;
    int32_t nUserID = 0;  // not stored: 0 in a record read from the file
    std::string strNickname;
};

}  // namespace halvoxen
