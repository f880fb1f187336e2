// The minute-precision local time stamps of the ban list and the files list:
// "%.4d/%.2d/%.2d %.2d:%.2d" (year, month, day, hour, minute). Pure functions
// over the process's local time zone; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

namespace halvoxen {

// The time broken down as local time; seconds are not written.
std::string FormatBanTime(int32_t nTime);

// Splits at every "/", blank and ":" and reads exactly five decimal pieces as
// year, month, day, hour and minute of local time, with the daylight-saving
// rule in force on that date. Any other number of pieces gives 0.
int32_t ParseBanTime(const std::string& strText);

}  // namespace halvoxen
