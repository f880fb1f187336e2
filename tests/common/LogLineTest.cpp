/*
 * Checks two logging helpers: the time-stamp formatter, fed local times built from calendar
 * fields, and the assertion macros, whose report is caught by pointing the ACE log at a string
 * stream. The log's sinks are switched to that stream only for the check and set back to standard
 * error afterwards, so the order matters: capture, assert, restore, then inspect.
 */
#include <gtest/gtest.h>

#include <ace/Log_Msg.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "common/HvAssert.h"
#include "common/LogLine.h"

namespace halvoxen {
namespace {

ACE_Time_Value LocalTime(int year, int mon, int day, int h, int m, int s, int usec) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A tm_isdst of -1 lets mktime decide daylight saving, so the expected texts hold in any time
    // zone.
    t.tm_isdst = -1;
    return ACE_Time_Value(mktime(&t), usec);
}

TEST(LogTimeStamp, PadsDayAndTruncatesToMilliseconds) {
    EXPECT_EQ("Tue Mar  4 2008 21:05:09.687000",
              FormatLogTimeStamp(LocalTime(2008, 3, 4, 21, 5, 9, 687999)));
    EXPECT_EQ("Sun Dec 31 2023 00:00:00.000000",
              FormatLogTimeStamp(LocalTime(2023, 12, 31, 0, 0, 0, 999)));
}

TEST(HvAssert, WritesTheReportAtErrorPriorityAndReturns) {
    std::ostringstream out;
    ACE_Log_Msg* log = ACE_Log_Msg::instance();
    log->msg_ostream(&out, false);
    log->set_flags(ACE_Log_Msg::OSTREAM);
    log->clr_flags(ACE_Log_Msg::STDERR);

    // Only the failing HV_VERIFY is counted, hence before + 1.
    int before = GetAssertionCount();
    bool result = HV_VERIFY(1 + 1 == 3, "m_nKeepAliveTimerID>=0");
    EXPECT_FALSE(result);
    EXPECT_TRUE(HV_ASSERT(2 > 1));
    EXPECT_EQ(before + 1, GetAssertionCount());

    log->clr_flags(ACE_Log_Msg::OSTREAM);
    log->msg_ostream(nullptr, false);
    log->set_flags(ACE_Log_Msg::STDERR);

    std::string text = out.str();
    // "<stamp> Failed assertion ... at line N\r\n\n": the report's own line end
    // and the log's, so an empty line follows it in the file.
    EXPECT_NE(std::string::npos, text.find(" Failed assertion m_nKeepAliveTimerID>=0 in file "));
    EXPECT_NE(std::string::npos, text.find("LogLineTest.cpp at line "));
    EXPECT_EQ("\r\n\n", text.substr(text.size() - 3));
    EXPECT_EQ(31u, text.find(" Failed"));  // the time stamp is 31 characters
}

}  // namespace
}  // namespace halvoxen
