/*
 * Both helpers match a line against one shared pattern, so they agree on what a log line is; group
 * 8 holds the thread ID and group 9 the message.
 */
#include "LogTestSupport.h"

#include <regex>

namespace logtest {

const char kSeparator[] = "<<================================================>>";

namespace {
const std::regex& LinePattern() {
    // The last group also takes line breaks, which a plain dot would not.
    static const std::regex pattern(
        R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})\]\[([1-9]\d*)\]  ([\s\S]*)$)");
    return pattern;
}
}  // namespace

bool IsLogLine(const std::string& line, unsigned long threadId, const std::string& message) {
    std::smatch match;
    if (!std::regex_match(line, match, LinePattern())) return false;
    return match[8].str() == std::to_string(threadId) && match[9].str() == message;
}

std::string MessageOf(const std::string& line) {
    std::smatch match;
    return std::regex_match(line, match, LinePattern()) ? match[9].str() : std::string();
}

}  // namespace logtest
