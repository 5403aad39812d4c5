// Helpers for reading and checking debug log files in tests.
#pragma once

#include <string>

namespace logtest {

// True when line is "[yyyy-mm-dd hh:mm:ss.zzz][<thread id>]  <message>".
bool IsLogLine(const std::string& line, unsigned long threadId, const std::string& message);
// The message part of a log line, or "" when it is not one.
std::string MessageOf(const std::string& line);

extern const char kSeparator[];

}  // namespace logtest
