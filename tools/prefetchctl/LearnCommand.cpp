// prefetchctl learn: a prefetch list made from a real start. The program is
// started as a start of the product would start it, under the recorder
// (tools/recorder), and every file the start read or mapped becomes a line
// of the list; what the list cannot or should not hold is counted, and with
// --why named.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "recorder/LearnedList.h"
#include "recorder/RecordWire.h"
#include "recorder/StartRecording.h"
#include "rtl/Text.h"

namespace prefetchctl {
namespace {

const char kUsage[] =
    "  prefetchctl learn PRODUCT-FOLDER [--out FILE] [--seconds N] [--until-idle] [--system] [--merge]\n"
    "                    [--force] [--accept-failed] [--why] -- PROGRAM [ARGUMENTS...]\n"
    "      starts PROGRAM under a recorder and writes a prefetch list of the files the start read\n"
    "      or mapped (PRODUCT-FOLDER\\QXPrefetch\\learned.spf unless --out says otherwise)";

const char kHelp[] =
    "PROGRAM starts in its own folder with ARGUMENTS, this console and its standard handles; a\n"
    "bare name is looked for on PATH. The recorder comes in with its static imports, ahead of\n"
    "their DllMains (where the import table cannot be patched, after them, and the summary says\n"
    "so), and follows the children it starts, also those that kernel32 starts (32-bit ones;\n"
    "others are named in the summary). The program runs in a job of its own: every process it\n"
    "starts is waited for, and ended with it.\n"
    "  --seconds N   record for at most N seconds (default 10); recording ends sooner when the\n"
    "                program and every process it started have ended\n"
    "  --until-idle  end the recording when the program waits for input (WaitForInputIdle); a\n"
    "                console program never does, and is recorded as without this option, as is\n"
    "                any program where the system cannot tell (the summary says so)\n"
    "  --out FILE    the list to write; it is not replaced unless --force or --merge is given\n"
    "                (a pass reads only PRODUCT-FOLDER\\QXPrefetch\\*.spf and *.pf)\n"
    "  --merge       add this start's files to the list FILE holds (its lines are kept)\n"
    "  --force       replace an existing list\n"
    "  --accept-failed  let a doubtful start (see below) replace or merge into an existing list\n"
    "  --system      keep files below the Windows folder (left out by default: every program\n"
    "                shares them, and they are nearly always in the cache)\n"
    "  --why         name every file left out, under its reason\n"
    "A program (or any process it started) still running when the recording ends is ended by\n"
    "learn, with exit code 1460. The list names files below PRODUCT-FOLDER as %BINHOME%\\...,\n"
    "below the system, Windows, fonts and program-files folders through their variables, and\n"
    "others by their full path, in the ANSI code page, one per line, sorted. Left out and\n"
    "counted: files created or written, folders, pipes, consoles and devices, network and\n"
    "removable drives, names the ANSI code page cannot spell (a short name is used when it can),\n"
    "files below a \\temp\\ folder, files below the Windows folder, opens that failed, and a file\n"
    "whose every line a pass's merge would take for another file's (files are told apart by\n"
    "identity, not by name).\n"
    "A start whose program exits with a code other than 0, or that learn had to end, is doubtful:\n"
    "a start that failed or was cut short read less than a real one. Its list is written only\n"
    "where there is none yet, or with --accept-failed, and begins with a \";\" line saying how it\n"
    "was recorded.\n"
    "Exit codes: 0 list written, 1 the start opened nothing the list could hold (nothing is\n"
    "written), 2 usage error, or a program that cannot be started or recorded, 3 a doubtful\n"
    "start (the summary says whether its list was written).";

struct LearnArguments {
    std::wstring productFolder;
    std::optional<std::wstring> out;
    DWORD seconds = 10;
    bool untilIdle = false, system = false, merge = false, force = false, acceptFailed = false, why = false;
    std::vector<std::wstring> command;  // PROGRAM and its arguments
};

int UsageError(const std::wstring& message) {
    WriteUtf8(stderr, L"prefetchctl learn: " + message + L"\n");
    std::fprintf(stderr, "usage:\n%s\n", kUsage);
    return 2;
}

int Refuse(const std::wstring& message) {
    WriteUtf8(stderr, L"prefetchctl learn: " + message + L"\n");
    return 2;
}

// Empty on success, else the usage error.
std::wstring Parse(const std::vector<std::wstring>& given, LearnArguments& arguments) {
    bool haveFolder = false;
    std::size_t i = 0;
    for (; i < given.size(); ++i) {
        const std::wstring& argument = given[i];
        if (argument == L"--") {
            ++i;
            break;
        }
        const bool takesValue = argument == L"--out" || argument == L"--seconds";
        if (takesValue && i + 1 >= given.size()) return MissingValueText(argument);
        if (argument == L"--out") {
            arguments.out = given[++i];
        } else if (argument == L"--seconds") {
            const std::wstring& value = given[++i];
            wchar_t* end = nullptr;
            const unsigned long seconds = std::wcstoul(value.c_str(), &end, 10);
            if (value.empty() || *end != L'\0' || value[0] == L'-' || seconds < 1 || seconds > 86400)
                return BadValueText(argument, value, L"a whole number of seconds from 1 to 86400");
            arguments.seconds = static_cast<DWORD>(seconds);
        } else if (argument == L"--until-idle") {
            arguments.untilIdle = true;
        } else if (argument == L"--system") {
            arguments.system = true;
        } else if (argument == L"--merge") {
            arguments.merge = true;
        } else if (argument == L"--force") {
            arguments.force = true;
        } else if (argument == L"--accept-failed") {
            arguments.acceptFailed = true;
        } else if (argument == L"--why") {
            arguments.why = true;
        } else if (argument.rfind(L"--", 0) == 0 || haveFolder) {
            return L"unexpected argument \"" + argument + L"\" (the program comes after \"--\")";
        } else {
            arguments.productFolder = argument;
            haveFolder = true;
        }
    }
    if (!haveFolder) return L"give the product's folder";
    arguments.command.assign(given.begin() + static_cast<std::ptrdiff_t>(std::min(i, given.size())),
                             given.end());
    if (arguments.command.empty()) return L"give the program to start after \"--\"";
    return std::wstring();
}

std::wstring FullPath(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length =
        ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return full;
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A path as given (relative to the current folder), or a bare name on the
// search path, with ".exe" added when it has no extension.
std::wstring FindProgram(const std::wstring& program) {
    if (program.find_first_of(L"\\/:") != std::wstring::npos) {
        const std::wstring full = FullPath(program);
        if (IsFile(full)) return full;
        if (IsFile(full + L".exe")) return full + L".exe";
        return std::wstring();
    }
    std::wstring found(32768, L'\0');
    const DWORD length = ::SearchPathW(nullptr, program.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                       found.data(), nullptr);
    if (length == 0 || length >= found.size()) return std::wstring();
    found.resize(length);
    return IsFile(found) ? found : std::wstring();
}

// Empty when path is a 32-bit Windows program, else what it is instead.
std::wstring WhyNotA32BitProgram(const std::wstring& path) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"it cannot be read (error " + std::to_wstring(::GetLastError()) + L")";
    IMAGE_DOS_HEADER dos{};
    IMAGE_FILE_HEADER header{};
    DWORD signature = 0, read = 0;
    const bool dosRead = ::ReadFile(file, &dos, sizeof(dos), &read, nullptr) && read == sizeof(dos) &&
                         dos.e_magic == IMAGE_DOS_SIGNATURE && dos.e_lfanew > 0;
    bool ntRead = false;
    if (dosRead && ::SetFilePointer(file, dos.e_lfanew, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER)
        ntRead = ::ReadFile(file, &signature, sizeof(signature), &read, nullptr) &&
                 read == sizeof(signature) && ::ReadFile(file, &header, sizeof(header), &read, nullptr) &&
                 read == sizeof(header);
    ::CloseHandle(file);
    if (!ntRead || signature != IMAGE_NT_SIGNATURE) return L"it is no Windows program";
    if (header.Machine != IMAGE_FILE_MACHINE_I386) return L"it is no 32-bit (x86) program";
    if (header.Characteristics & IMAGE_FILE_DLL) return L"it is a library, not a program";
    return std::wstring();
}

// One argument of a command line, quoted as the runtime's parser takes it
// apart again.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash == 2 ? 3 : slash);
}

std::wstring RecorderPath() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return FolderOf(self) + L"\\" + recorder_wire::kRecorderDllName;
}

// The lines of an existing list, as bytes; empty lines dropped.
std::optional<std::vector<std::string>> ReadListLines(const std::wstring& path) {
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr)) && read > 0)
        bytes.append(buffer, read);
    ::CloseHandle(file);
    if (!ok) return std::nullopt;
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);  // the pass stops reading there too
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || bytes[i] == '\r' || bytes[i] == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
            if (i + 1 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == '\n') ++i;
        } else {
            line += bytes[i];
        }
    }
    return lines;
}

// A list's lines: comments (";" lines, which no pass reads as a file) head
// the file in the order they came; the others are sorted as a pass sorts.
struct ListText {
    std::vector<std::string> comments;
    std::vector<std::string> lines;
};

ListText SplitComments(const std::vector<std::string>& given) {
    ListText text;
    for (const std::string& line : given) {
        std::vector<std::string>& into = line[0] == ';' ? text.comments : text.lines;
        if (line[0] != ';' || std::find(into.begin(), into.end(), line) == into.end()) into.push_back(line);
    }
    recorder::SortUnique(text.lines);
    return text;
}

// Writes the list beside its place and moves it there, so that a failed
// write leaves the old list as it was. Empty on success, else the reason.
std::wstring WriteList(const std::wstring& path, const std::vector<std::string>& lines) {
    ::CreateDirectoryW(FolderOf(path).c_str(), nullptr);
    const std::wstring staging = path + L".learning";
    HANDLE file = ::CreateFileW(staging.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return L"it cannot be written (error " + std::to_wstring(::GetLastError()) + L")";
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    DWORD written = 0;
    const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size() && ::FlushFileBuffers(file);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!ok ||
        !::MoveFileExW(staging.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD moveError = ok ? ::GetLastError() : error;
        ::DeleteFileW(staging.c_str());
        return L"it cannot be written (error " + std::to_wstring(moveError) + L")";
    }
    return std::wstring();
}

std::wstring SizeText(std::uint64_t bytes) {
    wchar_t text[64];
    if (bytes < 1024)
        swprintf(text, 64, L"%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        swprintf(text, 64, L"%.1f KiB", bytes / 1024.0);
    else
        swprintf(text, 64, L"%.1f MiB", bytes / 1048576.0);
    return text;
}

void PrintSummary(const LearnArguments& arguments, const std::wstring& program,
                  const recorder::RecordedStart& start, const recorder::LearnedList& list) {
    wchar_t seconds[32];
    swprintf(seconds, 32, L"%.1f s", start.elapsedMs / 1000.0);
    std::wstring text = L"recorded " + program + L"\n";
    switch (start.ending) {
        case recorder::StartEnding::exited:
            text += L"  the program exited with code " + std::to_wstring(start.exitCode) + L" after " +
                    seconds + L"\n";
            break;
        case recorder::StartEnding::timeLimit:
            text += L"  the recording ended after " + std::to_wstring(arguments.seconds) + L" s\n";
            break;
        case recorder::StartEnding::inputIdle:
            text += L"  the program waited for input after " + std::wstring(seconds) + L"\n";
            break;
    }
    if (!start.recorderLate.empty())
        text += L"  the recorder came in after the program's start-up (" + start.recorderLate +
                L"): what the DllMains of its static imports opened is missing\n";
    if (start.idleError != 0)
        text += L"  --until-idle: the system cannot tell when this program waits for input (error " +
                std::to_wstring(start.idleError) + L"), so it was recorded as without the option\n";
    if (start.endedByUs > 0)
        text += L"  ended by learn, still running: " + std::to_wstring(start.endedByUs) + L" process(es)\n";
    else if (start.ending != recorder::StartEnding::exited)
        text += L"  the program exited with code " + std::to_wstring(start.exitCode) + L"\n";
    for (const recorder::RecordedChild& child : start.recording.children) {
        if (child.followed && child.late)
            text += L"  child followed from after its start (started where no recorder saw it): " +
                    child.program + L"\n";
        else if (child.followed)
            text += L"  child followed: " + child.program + L"\n";
        else
            text += L"  child not followed: " + child.program + L" (" + child.whyNot + L")\n";
    }
    if (start.recording.refusedConnections > 0)
        text += L"  refused reports from unknown processes: " +
                std::to_wstring(start.recording.refusedConnections) + L"\n";
    if (start.recording.brokenStreams > 0)
        text += L"  broken report streams: " + std::to_wstring(start.recording.brokenStreams) + L"\n";
    text += L"  files for the list: " + std::to_wstring(list.lines.size()) + L" (" + SizeText(list.bytes) +
            L")\n";
    for (int reason = 0; reason < recorder::loCount; ++reason) {
        if (list.leftOut[reason] == 0) continue;
        text += L"  left out, " +
                AnsiToWide(recorder::LeftOutPhrase(static_cast<recorder::LeftOut>(reason))) + L": " +
                std::to_wstring(list.leftOut[reason]) + L"\n";
        if (arguments.why)
            for (const std::wstring& path : list.leftOutPaths[reason]) text += L"    " + path + L"\n";
    }
    WriteUtf8(stdout, text);
}

// A start that failed or was cut short: its list may lack what a real start
// reads. Empty when the start is a sound one, else how it was recorded.
std::wstring DoubtfulStart(const recorder::RecordedStart& start, DWORD seconds) {
    wchar_t elapsed[32];
    swprintf(elapsed, 32, L"%.1f s", start.elapsedMs / 1000.0);
    if (start.ending == recorder::StartEnding::exited && start.exitCode != 0)
        return L"the program exited with code " + std::to_wstring(start.exitCode) + L" after " + elapsed;
    if (start.ending == recorder::StartEnding::timeLimit && start.endedByUs > 0)
        return L"learn ended it after " + std::to_wstring(seconds) + L" s (--seconds), still running";
    return std::wstring();
}

// Whether a pass of the product would read the list file at path.
bool ReadByPass(const std::wstring& path, const std::wstring& productFolder) {
    const auto upper = [](std::wstring text) {
        if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
        return text;
    };
    std::wstring folder = productFolder;
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    const std::wstring name = upper(path);
    const bool inListFolder = upper(FolderOf(path)) == upper(folder + L"\\QXPrefetch");
    const auto endsWith = [&](const wchar_t* extension) {
        const std::size_t length = std::wcslen(extension);
        return name.size() > length && name.compare(name.size() - length, length, extension) == 0;
    };
    return inListFolder && (endsWith(L".SPF") || endsWith(L".PF"));
}

int Learn(const std::vector<std::wstring>& given) {
    LearnArguments arguments;
    const std::wstring usage = Parse(given, arguments);
    if (!usage.empty()) return UsageError(usage);

    const std::wstring productFolder = FullPath(arguments.productFolder);
    if (IsFile(productFolder))
        return Refuse(productFolder +
                      L" is a file, not a folder; give the folder the product is installed in first, and the "
                      L"program to start after \"--\"");
    if (!IsFolder(productFolder))
        return Refuse(L"no such folder: " + productFolder + L"; give the folder the product is installed in");
    // A pass passes over such a product (its folder is not spelled through a
    // short name): a list learned for it would never be read.
    if (!recorder::ExactAnsiProductFolder(productFolder))
        return Refuse(L"the product folder " + productFolder +
                      L" has a name the ANSI code page cannot spell exactly; a pass passes over the product, "
                      L"so it would never read a list learned for it");
    const std::wstring out =
        FullPath(arguments.out ? *arguments.out : productFolder + L"\\QXPrefetch\\learned.spf");
    if (IsFolder(out)) return Refuse(out + L" is a folder; give --out the name of a list file");
    const bool outExists = IsFile(out);
    if (outExists && !arguments.force && !arguments.merge)
        return Refuse(out +
                      L" exists; give --force to replace it, or --merge to add this start's files to it");
    ListText kept;
    if (outExists && arguments.merge) {
        std::optional<std::vector<std::string>> lines = ReadListLines(out);
        if (!lines)
            return Refuse(out + L" cannot be read (error " + std::to_wstring(::GetLastError()) + L")");
        kept = SplitComments(*lines);
    }

    if (IsFolder(FullPath(arguments.command[0])))
        return Refuse(FullPath(arguments.command[0]) +
                      L" is a folder, not a program; give the program to start after \"--\", and the "
                      L"product's folder before it");
    const std::wstring program = FindProgram(arguments.command[0]);
    if (program.empty())
        return Refuse(L"no such program: " + arguments.command[0] + L"; give its path, or a name on PATH");
    if (const std::wstring why = WhyNotA32BitProgram(program); !why.empty())
        return Refuse(program + L" cannot be recorded: " + why + L"; learn records 32-bit Windows programs");
    const std::wstring recorderPath = RecorderPath();
    if (!IsFile(recorderPath))
        return Refuse(L"the recorder " + recorderPath + L" is missing; it belongs beside prefetchctl.exe");

    recorder::StartOptions options;
    options.program = program;
    options.commandLine = Quoted(program);
    for (std::size_t i = 1; i < arguments.command.size(); ++i)
        options.commandLine += L" " + Quoted(arguments.command[i]);
    options.folder = FolderOf(program);
    options.recorderPath = recorderPath;
    options.seconds = arguments.seconds;
    options.untilIdle = arguments.untilIdle;
    recorder::RecordedStart start;
    try {
        start = recorder::RecordStart(options);
    } catch (const recorder::StartError& error) {
        WriteUtf8(stderr, L"prefetchctl learn: " + program + L": ");
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "prefetchctl learn: %s\n", error.what());
        return 2;
    }

    recorder::ListOptions listOptions;
    listOptions.productFolder = productFolder;
    listOptions.system = arguments.system;
    const recorder::LearnedList list = recorder::MakeLearnedList(start.recording, listOptions);
    PrintSummary(arguments, program, start, list);
    if (list.lines.empty()) {
        WriteUtf8(stdout, L"nothing for the list: " + out + L" is left as it was\n");
        return 1;
    }
    const std::wstring doubt = DoubtfulStart(start, arguments.seconds);
    if (!doubt.empty()) {
        WriteUtf8(stdout, L"a doubtful start: " + doubt +
                              L"; a start that failed or was cut short may have read less than a real one\n");
        if (outExists && !arguments.acceptFailed) {
            WriteUtf8(stdout, L"not written: " + out +
                                  L" is left as it was; give --accept-failed to let this start replace or "
                                  L"merge into it\n");
            return 3;
        }
    }
    ListText written = kept;
    if (!doubt.empty()) written.comments.push_back(WideToAnsi(L"; learned from a doubtful start: " + doubt));
    written.lines.insert(written.lines.end(), list.lines.begin(), list.lines.end());
    recorder::SortUnique(written.lines);
    std::vector<std::string> lines = written.comments;
    lines.insert(lines.end(), written.lines.begin(), written.lines.end());
    if (const std::wstring failure = WriteList(out, lines); !failure.empty())
        return Refuse(out + L": " + failure);
    std::wstring done = L"wrote " + out + L": " + std::to_wstring(written.lines.size()) + L" lines";
    if (outExists && arguments.merge)
        done += L", " + std::to_wstring(written.lines.size() - kept.lines.size()) + L" of them new";
    if (!doubt.empty()) done += L", headed by a comment saying the start was doubtful";
    WriteUtf8(stdout, done + L"\n");
    if (!ReadByPass(out, productFolder))
        WriteUtf8(stdout, L"note: a pass reads only the *.spf and *.pf files in " + productFolder +
                              L"\\QXPrefetch\\; it will not read this list where it is\n");
    return doubt.empty() ? 0 : 3;
}

const PrefetchCommand learnCommand({"learn", kUsage, nullptr, kHelp, Learn});

}  // namespace
}  // namespace prefetchctl
