// What the recorder inside a started program tells prefetchctl, and how: a
// stream of records over a named pipe, each a fixed head followed by a path
// in UTF-16. Shared by the recorder library and the collecting side, so both
// read the same layout; both are 32-bit builds of this tree.
#pragma once

#include <cstdint>

namespace recorder_wire {

enum RecordKind : std::uint16_t {
    rkHello = 1,             // value: the sender's process ID; path: its image
    rkImage = 2,             // an image the loader mapped; path: its full name
    rkOpen = 3,              // a file-open call; see the flags
    rkChildFollowed = 4,     // value: the child's process ID; path: its program
    rkChildNotFollowed = 5,  // value: the child's process ID (0 if none); path: its program
};

enum RecordFlags : std::uint16_t {
    rfSucceeded = 0x0001,
    rfDirectory = 0x0002,  // the handle is a folder
    rfWrites = 0x0004,     // the call asked for write access
    rfCreated = 0x0008,    // the call made the file or replaced its contents
    rfFinalPath = 0x0010,  // the path was taken from the handle, not the arguments
};

// value of an rkOpen record: the handle's GetFileType on success, the
// error code on failure.
struct RecordHead {
    std::uint32_t size;  // of the whole record, head included
    std::uint16_t kind;
    std::uint16_t flags;
    std::uint32_t value;
    std::uint32_t access;
    std::uint32_t disposition;
};
static_assert(sizeof(RecordHead) == 20);

// A path is at most 32,767 characters; a record longer than this is refused
// as a broken stream.
constexpr std::uint32_t kMaxRecordSize = sizeof(RecordHead) + 32768 * 2;

// What the collecting side hands the recorder's start function: the pipe to
// report on, written into the started process.
struct StartBlock {
    wchar_t pipeName[128];
};

// What learn adds to a suspended program for its loader to map the
// recorder with the program's static imports, ahead of them: a new import
// table whose first descriptor names the recorder (by ordinal 1), followed
// by copies of the program's own. The block lies outside the image; the
// import directory points at its descriptors, and the recorder's DllMain
// finds the pipe's name in the head just before them.
struct ImportBlockHead {
    char magic[8];  // kImportBlockMagic
    StartBlock start;
    std::uint32_t lookup[2];  // the recorder's import by ordinal, then the end
    std::uint32_t address[2];
    char dllName[780];  // the recorder's full path, ANSI
};
constexpr char kImportBlockMagic[8] = {'P', 'F', 'R', 'E', 'C', 'I', 'M', 'P'};
constexpr std::uint32_t kStartOrdinal = 1;

// The recorder's start function, exported undecorated: called in the started
// process by a remote thread after the library is loaded. Returns 0 when it
// is recording, else a Windows error code.
constexpr char kStartFunctionName[] = "RecorderStart";
constexpr wchar_t kRecorderDllName[] = L"prefetchrecorder.dll";

}  // namespace recorder_wire
