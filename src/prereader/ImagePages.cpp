// The image path of the pre-reader, for systems older than Windows Vista:
// their cache manager does not keep what a plain read brought in for an
// image that the loader maps later, so the image itself is mapped and one
// byte of each of its pages is read. The mapping is an image section made by
// the memory manager alone, never a module of the loader: the loader would
// relocate the image, read its directories and enter it in the process's
// module list, where a damaged image faults inside the loader and a host
// loading the same file meanwhile would be handed our module, never
// initialised.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PathText.h"
#include "prereader/PreReadPaths.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"

namespace {

constexpr std::size_t kDefaultPageSize = 4096;
// How much is touched between two looks at the stop request.
constexpr std::size_t kStopPollBytes = 1048576;

constexpr std::uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr std::uint32_t kNtSignature = 0x4550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32OptionalHeaderSize = 224;
constexpr std::size_t kLfanewOffset = 0x3C;
constexpr std::size_t kSizeOfOptionalHeaderOffset = 0x14;
constexpr std::size_t kOptionalHeaderOffset = 0x18;
constexpr std::size_t kSizeOfImageOffset = 0x50;  // from the NT headers

template <typename Value>
Value ReadAt(const void* base, std::size_t offset) {
    Value value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

bool IsReadable(const MEMORY_BASIC_INFORMATION& region) {
    const DWORD access = region.Protect & 0xFF;
    return region.State == MEM_COMMIT && !(region.Protect & PAGE_GUARD) && access != PAGE_NOACCESS &&
           access != PAGE_EXECUTE;
}

// Bytes from base to the end of the readable, committed memory that follows
// it within the same allocation (a mapped module is one allocation).
std::size_t ReadableExtent(const void* base) {
    MEMORY_BASIC_INFORMATION region{};
    if (!base || ::VirtualQuery(base, &region, sizeof region) == 0) return 0;
    const void* allocation = region.AllocationBase;
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    std::uintptr_t end = start;
    while (IsReadable(region) && region.AllocationBase == allocation) {
        end = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (end == 0 || ::VirtualQuery(reinterpret_cast<const void*>(end), &region, sizeof region) == 0)
            break;
    }
    return end > start ? end - start : 0;
}

// Offset of the NT headers, when the DOS header says where they are.
std::uint32_t NtHeadersOffset(const void* moduleBase) {
    return ReadAt<std::uint32_t>(moduleBase, kLfanewOffset);
}

}  // namespace

bool IsImageFileExt(const std::string& fileName) {
    const std::string extension = AsciiLowerCase(prereader::FileExtension(fileName));
    for (const char* image : {".exe", ".dll", ".ocx", ".bpl", ".drv"})
        if (extension == image) return true;
    return false;
}

bool IsValidPE32Image(const void* moduleBase) {
    return IsValidPE32Image(moduleBase, ReadableExtent(moduleBase));
}

bool IsValidPE32Image(const void* moduleBase, std::size_t mappedSize) {
    if (!moduleBase || mappedSize < kLfanewOffset + sizeof(std::uint32_t)) return false;
    if (ReadAt<std::uint16_t>(moduleBase, 0) != kDosMagic) return false;
    // e_lfanew comes from the file: every read below must stay inside the
    // mapping, including the SizeOfImage that the caller reads afterwards.
    const std::uint64_t nt = NtHeadersOffset(moduleBase);
    const std::uint64_t headersEnd = nt + kOptionalHeaderOffset + kPe32OptionalHeaderSize;
    if (nt + sizeof(std::uint32_t) > mappedSize) return false;
    if (ReadAt<std::uint32_t>(moduleBase, nt) != kNtSignature) return false;
    if (nt + kSizeOfOptionalHeaderOffset + sizeof(std::uint16_t) > mappedSize) return false;
    if (ReadAt<std::uint16_t>(moduleBase, nt + kSizeOfOptionalHeaderOffset) != kPe32OptionalHeaderSize)
        return false;
    if (headersEnd > mappedSize) return false;
    return ReadAt<std::uint16_t>(moduleBase, nt + kOptionalHeaderOffset) == kPe32Magic;
}

bool TouchImagePages(const void* base, std::size_t length) {
    if (!base || length == 0) RaiseAssertionFailure();
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const std::size_t page = system.dwPageSize ? system.dwPageSize : kDefaultPageSize;
    // Every address below the last one, a page apart; a range that runs past
    // the end of the address space has none.
    const auto first = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t beforeLast = length - 1;
    if (first + beforeLast < first) return true;
    const std::size_t pages = beforeLast / page + (beforeLast % page != 0);
    const UniqueVectoredHandler guard = prereader::GuardPageTouches();
    if (!guard) return false;
    // A stop request is looked at once per kStopPollBytes, before the page there.
    const std::size_t pagesPerPoll = std::max<std::size_t>(1, kStopPollBytes / page);
    for (std::size_t touched = 0; touched < pages;) {
        if (touched != 0 && StopRequested()) break;
        const std::size_t batch = std::min(pagesPerPoll, pages - touched);
        if (!prereader::TouchPageBytes(reinterpret_cast<const void*>(first + touched * page), batch, page))
            return false;
        touched += batch;
    }
    return true;
}

namespace prereader {

namespace {

// The file mapped as an image section: its sections at their addresses with
// their own protections, nothing of it run, bound or relocated. The view
// keeps the section and the file open by itself, so both handles go at once.
// Sharing reading and deletion as the loader does, so a product that runs or
// replaces its files meanwhile sees no difference from a load.
UniqueMappedView MapImageView(const std::string& fileName) {
    const UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return UniqueMappedView();
    const UniqueKernelHandle section(
        ::CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY | SEC_IMAGE, 0, 0, nullptr));
    if (!section) return UniqueMappedView();
    return UniqueMappedView(::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, 0));
}

}  // namespace

unsigned long ProbeMappedImage(const std::string& fileName) {
    if (!IsImageFileExt(fileName)) return ERROR_BAD_EXE_FORMAT;
    const UniqueMappedView view = MapImageView(fileName);
    if (!view) {
        const DWORD error = ::GetLastError();
        return error != 0 ? error : ERROR_BAD_EXE_FORMAT;
    }
    return IsValidPE32Image(view.Get(), ReadableExtent(view.Get())) ? 0 : ERROR_BAD_EXE_FORMAT;
}

bool TouchMappedImage(const std::string& fileName, std::uint32_t length) {
    if (!IsImageFileExt(fileName)) return false;
    // The line's wording is what the log's readers know the image path by.
    WriteLog("PreReadImage LoadLibraryExA: " + fileName);
    const UniqueMappedView view = MapImageView(fileName);
    if (!view) return false;
    // One walk over the view serves both the header test and the touch.
    const std::size_t readable = ReadableExtent(view.Get());
    if (!IsValidPE32Image(view.Get(), readable)) return false;
    const std::uint32_t sizeOfImage =
        ReadAt<std::uint32_t>(view.Get(), NtHeadersOffset(view.Get()) + kSizeOfImageOffset);
    std::size_t touchLength = (length != 0 && length <= sizeOfImage) ? length : sizeOfImage;
    // A section without read rights is mapped without access, and touching
    // it would fault in the host: stop where the readable image ends.
    touchLength = std::min(touchLength, readable);
    // A page that cannot be brought in (the file shrank under the view)
    // ends the touch: false, as for an image that cannot be mapped.
    return TouchImagePages(view.Get(), touchLength);
}

}  // namespace prereader
