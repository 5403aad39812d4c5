// What a recorded start left: every open and every mapped image the
// recorders reported, with the process that reported it, and the children
// that were followed or could not be.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recorder {

struct RecordedOpen {
    std::uint32_t processId = 0;
    bool image = false;       // mapped by the loader rather than opened
    std::uint16_t flags = 0;  // recorder_wire::RecordFlags
    std::uint32_t value = 0;  // GetFileType on success, the error code on failure
    std::uint32_t access = 0;
    std::wstring path;
};

struct RecordedChild {
    std::uint32_t processId = 0;
    std::wstring program;
    bool followed = false;
    std::wstring whyNot;  // when not followed
    bool late = false;    // entered after its start, which no recorder saw
};

struct Recording {
    std::vector<RecordedOpen> opens;
    std::vector<RecordedChild> children;
    // Connections to the pipe from processes that were never announced,
    // refused unread, and streams that broke the record layout.
    unsigned refusedConnections = 0;
    unsigned brokenStreams = 0;
};

}  // namespace recorder
