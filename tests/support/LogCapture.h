// The debug log switched on for a test and read back: the messages written
// since a mark, without the time and thread heads the log puts in front.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

// Switches the log on (with a configuration file of its own) for the
// lifetime of the object and off again afterwards.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages written since the object was made.
    std::vector<std::string> Messages() const { return MessagesSince(start_); }

    // The current end of the log file, for MessagesSince.
    static std::uint64_t Mark();
    // The messages of the lines written after mark; a physical line without
    // a head (from a message holding a line break) is given as it stands.
    static std::vector<std::string> MessagesSince(std::uint64_t mark);

private:
    TempFolder configFolder_;
    std::uint64_t start_ = 0;
};

}  // namespace testsupport
