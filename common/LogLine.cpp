/*
 * Builds the event log's time stamp from an ACE time value and writes each message after it
 * through ACE's singleton logger.
 */
#include "common/LogLine.h"

#include <ace/Log_Msg.h>
#include <ace/OS_NS_sys_time.h>

#include <cstdio>
#include <ctime>

namespace halvoxen {

std::string FormatLogTimeStamp(const ACE_Time_Value& tv) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t secs = tv.sec();
    struct tm local {};
    // localtime_r fills a caller-owned struct, so threads logging at the same time do not share
    // the result.
    localtime_r(&secs, &local);
    char szBuf[64];
    std::snprintf(szBuf, sizeof(szBuf), "%3s %3s %2d %04d %02d:%02d:%02d.%06d",
                  kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12], local.tm_mday,
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(tv.usec() / 1000) * 1000);
    return szBuf;
}

void WriteLogLine(ACE_Log_Priority priority, const std::string& strMessage) {
    std::string strStamp = FormatLogTimeStamp(ACE_OS::gettimeofday());
    ACE_Log_Msg::instance()->log(priority, ACE_TEXT("%s %s\n"), strStamp.c_str(),
                                 strMessage.c_str());
}

}  // namespace halvoxen
