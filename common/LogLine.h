// The event log's line format: a local time stamp, one blank, the message and
// a line end, written through ACE's logging facility (which serialises lines
// from every thread and decides where they go: a file, syslog or nowhere).
#pragma once

#include <ace/Log_Priority.h>
#include <ace/Time_Value.h>

#include <string>

namespace halvoxen {

// "%3s %3s %2d %04d %02d:%02d:%02d.%06d" in local time: day and month names in
// English, and the sub-second part as milliseconds times 1000, so it always
// ends in 000. Example: "Tue Mar  4 2008 21:05:09.687000".
std::string FormatLogTimeStamp(const ACE_Time_Value& tv);

// Writes "<time stamp> <message>\n" at the given priority.
void WriteLogLine(ACE_Log_Priority priority, const std::string& strMessage);

}  // namespace halvoxen
