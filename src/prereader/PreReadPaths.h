// The two ways PreReadImage warms a file, chosen by the system version.
// Internal to the pre-reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "prereader/FilesRead.h"
#include "prereader/PassPace.h"
#include "prereader/ReadAhead.h"
#include "prereader/ReadBuffer.h"
#include "rtl/Handles.h"

namespace prereader {

// PreReadImage reading into buffer, which the caller keeps for the files
// that follow, where PreReadImage takes a buffer of its own for each call.
bool PreReadImageReusingBuffer(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize,
                               ReadBuffer& buffer);

// Windows Vista and later: read the file from start to end in large chunks.
// knownSize: the file's size as the caller found it a moment ago (from a
// folder listing or the file's attributes), the bound of a whole-file read
// without asking the open file again; none: asked of the open file.
// bounds: what a pass holds the read to (ReadBounds); null: nothing.
// pace: a background pass's, which hints the handle's I/O priority low.
bool ReadThroughCache(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize,
                      ReadBuffer& buffer, std::optional<std::uint64_t> knownSize = std::nullopt,
                      ReadBounds* bounds = nullptr, const PassPace* pace = nullptr);
// A read-through read made ahead of the file's turn, on a helper thread
// (ReadAhead.h): the file opened as ReadThroughCache opens it, its identity
// asked and the hint given, knownSize bytes read, no more than maxBytes,
// and no effect on the pass.
AheadRead ReadAheadOfTurn(const std::string& fileName, std::uint64_t knownSize, std::uint64_t maxBytes,
                          ReadBuffer& buffer, const PassPace* pace);
// In the file's turn, on the reading thread: what ReadThroughCache would
// have done with it and given, from what the read ahead found: false when
// it did not open, or was read before in the pass (bounds->readBefore);
// otherwise the log line, bounds->bytesRead, and true.
bool TakeAheadRead(const std::string& fileName, const AheadRead& ahead, ReadBounds* bounds);
// Older systems: map an executable image as an image section, without the
// loader, and touch its pages, no more than bounds->maxBytes of them.
bool TouchMappedImage(const std::string& fileName, std::uint32_t length, ReadBounds* bounds = nullptr);

// What each path would meet at the start of reading fileName, found without
// reading it (a dry run): 0 when the file opens as that path opens it and
// is one it goes on with (a disk file; on the image path, an image of this
// system's kind), otherwise the system's error or ERROR_BAD_FILE_TYPE /
// ERROR_BAD_EXE_FORMAT.
// With bounds, a file read before in the pass gives 0 and bounds->readBefore.
unsigned long ProbeReadThrough(const std::string& fileName, ReadBounds* bounds = nullptr);
unsigned long ProbeMappedImage(const std::string& fileName, ReadBounds* bounds = nullptr);

// Reads the byte at first and at every step after it, count bytes in all;
// true when every read succeeded. While the handler of GuardPageTouches is
// registered, a read that faults (an access violation or an in-page error)
// ends the call with false instead of the process; without it the fault is
// raised as usual.
bool TouchPageBytes(const void* first, std::size_t count, std::size_t step);
// Registers that handler for the owner's lifetime; null when the system
// cannot register it.
UniqueVectoredHandler GuardPageTouches();

}  // namespace prereader
