#include "settings/BanTime.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "settings/StoredText.h"

namespace halvoxen {

namespace {

// A decimal number from the start of the piece; non-digits end it, no digits
// give 0, and a number too large for a date field is held at a bound mktime
// rejects.
int ReadPiece(const std::string& strPiece) {
    long long nValue = std::strtoll(strPiece.c_str(), nullptr, 10);
    const long long nBound = 100000000;
    if (nValue > nBound) {
        return static_cast<int>(nBound);
    }
    if (nValue < -nBound) {
        return static_cast<int>(-nBound);
    }
    return static_cast<int>(nValue);
}

}  // namespace

std::string FormatBanTime(int32_t nTime) {
    time_t tTime = nTime;
    struct tm local {};
    localtime_r(&tTime, &local);
    char szText[64];
    std::snprintf(szText, sizeof(szText), "%.4d/%.2d/%.2d %.2d:%.2d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
    return szText;
}

int32_t ParseBanTime(const std::string& strText) {
    std::vector<std::string> vPieces = SplitText(strText, "/ :");
    if (vPieces.size() != 5) {
        return 0;
    }
    struct tm local {};
    local.tm_year = ReadPiece(vPieces[0]) - 1900;
    local.tm_mon = ReadPiece(vPieces[1]) - 1;
    local.tm_mday = ReadPiece(vPieces[2]);
    local.tm_hour = ReadPiece(vPieces[3]);
    local.tm_min = ReadPiece(vPieces[4]);
    local.tm_sec = 0;
    local.tm_isdst = -1;  // whatever the rules say for that date
    time_t tTime = mktime(&local);
    // A date mktime or the 32-bit field cannot hold reads as no time at all.
    if (tTime == static_cast<time_t>(-1) || tTime < INT32_MIN || tTime > INT32_MAX) {
        return 0;
    }
    return static_cast<int32_t>(tTime);
}

}  // namespace halvoxen
