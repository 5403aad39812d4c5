// Helpers for reading and checking debug log files in tests.
#pragma once

#include <string>
#include <vector>

namespace logtest {

// Splits a log file at CR LF; the text after the last CR LF, if any, is the
// last element (so a complete file ends with an empty element removed).
std::vector<std::string> SplitLines(const std::string& text);
// True when line is "[yyyy-mm-dd hh:mm:ss.zzz][<thread id>]  <message>".
bool IsLogLine(const std::string& line, unsigned long threadId, const std::string& message);
// The message part of a log line, or "" when it is not one.
std::string MessageOf(const std::string& line);
// Writes an INI file holding the given lines.
void WriteConfig(const std::string& path, const std::string& content);

extern const char kSeparator[];

}  // namespace logtest
