#include "LogTestSupport.h"

#include "support/TestSupport.h"

#include <regex>

namespace logtest {

const char kSeparator[] = "<<================================================>>";

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

namespace {
const std::regex& LinePattern() {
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

void WriteConfig(const std::string& path, const std::string& content) {
    testsupport::WriteFileBytes(path, content);
}

}  // namespace logtest
