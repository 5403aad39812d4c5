/*
 * Builds what the pre-reader tests need on disk and compares text they read back. Files with odd
 * sizes or wide names go through the Windows calls, and a PE image is put together in memory.
 * Links and truncation are instead done by Linux programs that Wine starts, with Windows paths
 * turned into Linux ones first. Such a program may still be running when its start returns, so the
 * callers poll the file system for its effect and throw or record a test failure when it does not
 * show up in time.
 */
#include "PreReaderTestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace pretest {

TStringList ListOf(const std::vector<std::string>& lines) {
    TStringList list;
    for (const std::string& line : lines) list.Add(line);
    return list;
}

std::string Read(const std::string& path) {
    return "PreReadImage ReadFile: " + path;
}

namespace {

// The caller names Value, which fixes how many bytes are written, in the machine's own order
// (little-endian on x86, as PE wants). Nothing checks the range: offset plus that size must lie
// within bytes.
template <typename Value>
void Put(std::string& bytes, std::size_t offset, Value value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

void MakeSparseFile(const std::string& path, std::uint64_t size) {
    UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot create " + path);
    // Marked sparse before it is given its length, so that the range added below needs no disk
    // space.
    DWORD returned = 0;
    ::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current file pointer, so the move has to come first.
    if (!::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.Get()))
        throw std::runtime_error("cannot size " + path);
}

std::wstring MakeWideFolder(const std::string& folder, const std::wstring& name) {
    const std::wstring path = AnsiToWide(folder) + name;
    // A folder that already exists fails here too, so the name must be new.
    if (!::CreateDirectoryW(path.c_str(), nullptr)) throw std::runtime_error("cannot create a wide folder");
    return path;
}

std::wstring WriteWideFile(const std::string& folder, const std::wstring& name, const std::string& bytes) {
    const std::wstring path = AnsiToWide(folder) + name;
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw std::runtime_error("cannot create a wide file");
    DWORD written = 0;
    // Empty bytes skip the write and leave a file of length zero; a write that stores fewer bytes
    // than asked counts as a failure.
    if (!bytes.empty() &&
        (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size()))
        throw std::runtime_error("cannot write a wide file");
    return path;
}

std::string UnixPath(const std::string& windowsPath) {
    using UnixFileName = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because only Wine's kernel32 exports it; a static import would keep
    // the executable from loading on Windows.
    const auto convert = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert) throw std::runtime_error("not running under Wine");
    char* unix = convert(AnsiToWide(windowsPath).c_str());
    if (!unix) throw std::runtime_error("no Linux path for " + windowsPath);
    // Copied first, since the buffer Wine returned is given back to the process heap next.
    std::string result = unix;
    ::HeapFree(::GetProcessHeap(), 0, unix);
    return result;
}

namespace {

// Wine gives a Linux program no process handle (hProcess is null, and
// hThread is not a handle either), so only a real handle is kept and waited
// for; without one, the callers wait for the program's effect.
void RunLinux(const std::string& commandLine) {
    // CreateProcessA takes a writable command line, hence the copy.
    std::string command = commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        throw std::runtime_error("cannot run " + commandLine);
    if (!process.hProcess) return;
    UniqueKernelHandle processHandle(process.hProcess);
    UniqueKernelHandle threadHandle(process.hThread);
    testsupport::WaitForProcessOrEndIt(process.hProcess, commandLine, 30000);
}

// Keeps a path with spaces one argument. Quotes inside text are not escaped, so it must hold none.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// With no process handle to wait on, the program's effect is waited for.
bool WaitUntil(bool (*condition)(const std::string&), const std::string& path) {
    // 1000 checks 10 ms apart give the roughly 10 s that the error texts name.
    for (int i = 0; i < 1000; ++i) {
        if (condition(path)) return true;
        ::Sleep(10);
    }
    return false;
}

bool LinkExists(const std::string& unixPath) {
    // Z: is Wine's drive for the Linux root, so /tmp/a is asked for as Z:/tmp/a.
    return ::GetFileAttributesA(("Z:" + unixPath).c_str()) != INVALID_FILE_ATTRIBUTES;
}
bool LinkGone(const std::string& unixPath) {
    return !LinkExists(unixPath);
}

}  // namespace

LinuxLinks::~LinuxLinks() {
    for (const std::string& link : links_) {
        // Caught for each link, so one failure does not keep the rest from being removed, and no
        // exception leaves the destructor, which would end the test program.
        try {
            RunLinux("Z:\\bin\\rm -f " + Quoted(link));
            if (!WaitUntil(&LinkGone, link)) ADD_FAILURE() << "rm left the link " << link;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    }
}

void LinuxLinks::Make(const std::string& linkPath, const std::string& target) {
    const std::string unixLink = UnixPath(linkPath);
    RunLinux("Z:\\bin\\ln -s " + Quoted(target) + " " + Quoted(unixLink));
    // Recorded before the wait: a link that appears only after the timeout is still removed, and
    // rm -f accepts one that never came.
    links_.push_back(unixLink);
    if (!WaitUntil(&LinkExists, unixLink))
        throw std::runtime_error("ln made no link at " + linkPath + " within 10 s: it failed or hung");
}

long LinuxRename(const std::string& from, const std::string& to) {
    constexpr long kLinuxRename = 38;  // i386
    long result = 0;
    // The 32-bit Linux system call: number in eax, the two paths in ebx and ecx, result back in
    // eax. The memory clobber makes the compiler store the strings before the call.
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(kLinuxRename), "b"(from.c_str()), "c"(to.c_str())
                 : "memory");
    return result;
}

void TruncateFromLinux(const std::string& path, std::uint64_t size) {
    RunLinux("Z:\\usr\\bin\\truncate -s " + std::to_string(size) + " " + Quoted(UnixPath(path)));
    for (int i = 0; i < 1000; ++i) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // The size comes in two 32-bit halves: 4 GiB and one byte is high 1, low 1.
        if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
            ((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow) == size)
            return;
        ::Sleep(10);
    }
    throw std::runtime_error("truncate left " + path + " at another size within 10 s: it failed or hung");
}

std::string Pe32PlusImageBytes() {
    // 0x200 bytes of headers, then 0x200 of section data. Fields not set below stay zero, among
    // them the entry point and the data directories.
    std::string bytes(0x400, '\0');
    Put<std::uint16_t>(bytes, 0, 0x5A4D);     // MZ
    Put<std::uint32_t>(bytes, 0x3C, 0x40);    // e_lfanew
    Put<std::uint32_t>(bytes, 0x40, 0x4550);  // PE\0\0
    // The file header follows the 4-byte signature at 0x40, and the optional header follows its 20
    // bytes: 0x44 + 20 = 0x58.
    const std::size_t file = 0x44, optional = 0x58;
    Put<std::uint16_t>(bytes, file + 0, 0x8664);            // AMD64
    Put<std::uint16_t>(bytes, file + 2, 1);                 // one section
    Put<std::uint16_t>(bytes, file + 16, 240);              // SizeOfOptionalHeader of PE32+
    Put<std::uint16_t>(bytes, file + 18, 0x2022);           // executable, large-address aware, DLL
    Put<std::uint16_t>(bytes, optional + 0, 0x20B);         // PE32+
    Put<std::uint32_t>(bytes, optional + 4, 0x200);         // SizeOfCode
    Put<std::uint32_t>(bytes, optional + 20, 0x1000);       // BaseOfCode
    Put<std::uint64_t>(bytes, optional + 24, 0x180000000);  // ImageBase
    Put<std::uint32_t>(bytes, optional + 32, 0x1000);       // SectionAlignment
    Put<std::uint32_t>(bytes, optional + 36, 0x200);        // FileAlignment
    Put<std::uint16_t>(bytes, optional + 40, 6);            // OS version
    Put<std::uint16_t>(bytes, optional + 48, 6);            // subsystem version
    // One 0x1000 page for the headers and one for the section.
    Put<std::uint32_t>(bytes, optional + 56, 0x2000);       // SizeOfImage
    Put<std::uint32_t>(bytes, optional + 60, 0x200);        // SizeOfHeaders
    Put<std::uint16_t>(bytes, optional + 68, 2);            // GUI
    Put<std::uint64_t>(bytes, optional + 72, 0x100000);     // stack reserve
    Put<std::uint64_t>(bytes, optional + 80, 0x1000);       // stack commit
    Put<std::uint64_t>(bytes, optional + 88, 0x100000);     // heap reserve
    Put<std::uint64_t>(bytes, optional + 96, 0x1000);       // heap commit
    Put<std::uint32_t>(bytes, optional + 108, 16);          // NumberOfRvaAndSizes
    // 0x58 + 240 = 0x148; the 40-byte section header ends at 0x170, inside the 0x200 of
    // SizeOfHeaders.
    const std::size_t section = optional + 240;
    std::memcpy(bytes.data() + section, ".text", 5);
    Put<std::uint32_t>(bytes, section + 8, 0x1000);       // VirtualSize
    Put<std::uint32_t>(bytes, section + 12, 0x1000);      // VirtualAddress
    Put<std::uint32_t>(bytes, section + 16, 0x200);       // SizeOfRawData
    Put<std::uint32_t>(bytes, section + 20, 0x200);       // PointerToRawData
    Put<std::uint32_t>(bytes, section + 36, 0x60000020);  // code, execute, read
    // File offset 0x200 is the section's first byte, mapped at 0x1000.
    bytes[0x200] = static_cast<char>(0xC3);               // ret
    return bytes;
}

// Works on its own copy, and repeated messages stay, so a comparison still notices one logged
// twice.
std::vector<std::string> Sorted(std::vector<std::string> messages) {
    std::sort(messages.begin(), messages.end());
    return messages;
}

}  // namespace pretest
