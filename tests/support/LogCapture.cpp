/*
 * Switches SimpleLog on through a temporary configuration file and reads its output back by byte
 * offset: a mark is the log's size at that moment.
 */
#include "support/LogCapture.h"

#include <windows.h>

#include "log/SimpleLog.h"

namespace testsupport {

LogCapture::LogCapture() {
    SimpleLog::InitializeFromConfigFile(
        configFolder_.WriteFile("KDConfig.ini", "[system]\r\ndebugswitch=1\r\n"));
    // Taken once the log is set up, so lines already in the file are left out.
    start_ = Mark();
}

LogCapture::~LogCapture() {
    SimpleLog::Finalize();
}

std::uint64_t LogCapture::Mark() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The file is made by the first line written.
    if (!::GetFileAttributesExA(SimpleLog::LogFilePath().c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> LogCapture::MessagesSince(std::uint64_t mark) {
    if (!FileExists(SimpleLog::LogFilePath())) return {};
    // The mark must not lie past the file's end, or substr throws.
    const std::string text = ReadFileBytes(SimpleLog::LogFilePath()).substr(static_cast<std::size_t>(mark));
    std::vector<std::string> messages;
    for (const std::string& line : SplitCrLfLines(text)) {
        const std::size_t head = line.find("]  ");
        messages.push_back(head == std::string::npos ? line : line.substr(head + 3));
    }
    return messages;
}

}  // namespace testsupport
