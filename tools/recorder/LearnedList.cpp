// A file is one entry of the list however the start reached it: by a
// relative path, a short name, a "\\?\" path or the loader. The recorder
// names a successful open from its handle, so the long, final path is the
// key; a line is written from it through the folders' variables, and each
// line is checked the way the pass will read it: expanded with the pass's
// own expansion, it must name the very file the start opened.
#include "LearnedList.h"

#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "RecordWire.h"
#include "prereader/PathVariables.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace recorder {
namespace {

using namespace recorder_wire;

std::wstring Upper(std::wstring text) {
    if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::wstring Lower(std::wstring text) {
    if (!text.empty()) ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// "\\?\C:\x" is "C:\x", "\\?\UNC\server\share" is "\\server\share".
std::wstring Win32Path(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

template <typename Call>
std::wstring GrowingCall(Call call) {
    std::wstring text(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
        if (length == 0) return std::wstring();
        if (length < text.size()) {
            text.resize(length);
            return text;
        }
        text.resize(length + 1);
    }
    return std::wstring();
}

std::wstring ShortPath(const std::wstring& path) {
    return GrowingCall(
        [&](wchar_t* buffer, DWORD size) { return ::GetShortPathNameW(path.c_str(), buffer, size); });
}

std::wstring LongPath(const std::wstring& path) {
    return GrowingCall(
        [&](wchar_t* buffer, DWORD size) { return ::GetLongPathNameW(path.c_str(), buffer, size); });
}

UniqueFileHandle OpenForIdentity(const std::wstring& path) {
    return UniqueFileHandle(::CreateFileW(path.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring FinalPath(const std::wstring& path) {
    using GetFinalPathFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const auto getFinalPath = reinterpret_cast<GetFinalPathFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW")));
    if (!getFinalPath) return std::wstring();
    const UniqueFileHandle handle = OpenForIdentity(path);
    if (!handle) return std::wstring();
    return Win32Path(GrowingCall(
        [&](wchar_t* buffer, DWORD size) { return getFinalPath(handle.Get(), buffer, size, 0); }));
}

struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    auto operator<=>(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
    const UniqueFileHandle handle = OpenForIdentity(path);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !::GetFileInformationByHandle(handle.Get(), &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber, information.nFileIndexHigh,
                        information.nFileIndexLow};
}

// The ANSI code page's bytes of text, or nothing when a character has no
// exact counterpart there.
std::optional<std::string> ExactAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? 0x80 /* WC_ERR_INVALID_CHARS */ : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* report = utf8 ? nullptr : &usedDefault;
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, report);
    if (size <= 0 || usedDefault) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, bytes.data(), size, nullptr, report);
    if (usedDefault) return std::nullopt;
    return bytes;
}

// A folder a line may start from, by every spelling a recorded path may
// begin with: as given, long, short, and final (links resolved).
struct Folder {
    const wchar_t* variable;  // "%BINHOME%"; nullptr for the Windows folder's test
    std::vector<std::wstring> spellings;
};

Folder MakeFolder(const wchar_t* variable, const std::wstring& path) {
    Folder folder{variable, {}};
    if (path.empty()) return folder;
    for (std::wstring spelling : {path, LongPath(path), ShortPath(path), FinalPath(path)}) {
        while (spelling.size() > 3 && spelling.back() == L'\\') spelling.pop_back();
        if (spelling.empty()) continue;
        if (std::find(folder.spellings.begin(), folder.spellings.end(), Upper(spelling)) ==
            folder.spellings.end())
            folder.spellings.push_back(Upper(spelling));
    }
    return folder;
}

// The length of the spelling of folder that path begins with, at a
// backslash; 0 when none.
std::size_t PrefixLength(const Folder& folder, const std::wstring& upperPath) {
    std::size_t best = 0;
    for (const std::wstring& spelling : folder.spellings)
        if (upperPath.size() > spelling.size() && upperPath.compare(0, spelling.size(), spelling) == 0 &&
            upperPath[spelling.size()] == L'\\')
            best = std::max(best, spelling.size());
    return best;
}

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = L"";
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, 0, path))) return std::wstring();
    return path;
}

std::wstring WindowsFolder() {
    return GrowingCall([](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
}

class LineMaker {
public:
    explicit LineMaker(const ListOptions& options) : expansion_(AnsiProductFolder(options.productFolder)) {
        // In the order a tie between equal folders is decided (a 32-bit
        // system has one system folder under two names).
        folders_.push_back(MakeFolder(L"%BINHOME%", options.productFolder));
        folders_.push_back(MakeFolder(L"%SYSTEM%", ShellFolder(CSIDL_SYSTEM)));
        folders_.push_back(MakeFolder(L"%SYSTEMX86%", ShellFolder(CSIDL_SYSTEMX86)));
        folders_.push_back(MakeFolder(L"%FONTS%", ShellFolder(CSIDL_FONTS)));
        folders_.push_back(MakeFolder(L"%WINDOWS%", ShellFolder(CSIDL_WINDOWS)));
        folders_.push_back(MakeFolder(L"%PROGRAMFILES%", ShellFolder(CSIDL_PROGRAM_FILES)));
        folders_.push_back(MakeFolder(L"%PROGRAMFILESX86%", ShellFolder(CSIDL_PROGRAM_FILESX86)));
        const std::wstring windows = WindowsFolder();
        if (windows.size() >= 2 && windows[1] == L':')
            folders_.push_back(MakeFolder(L"%QXPATH%", windows.substr(0, 2) + L"\\Talwick"));
        windows_ = MakeFolder(nullptr, windows);
    }

    bool BelowWindows(const std::wstring& path) const { return PrefixLength(windows_, Upper(path)) > 0; }

    // The lines that name the file at path as the pass reads them, the
    // long spelling first, then the short one; none, and the reason why.
    std::vector<std::string> LinesFor(const std::wstring& path, const std::optional<FileIdentity>& identity,
                                      LeftOut& reason) const {
        reason = loUnspellable;
        std::vector<std::wstring> forms = {path};
        const std::wstring shortForm = ShortPath(path);
        if (!shortForm.empty() && Upper(shortForm) != Upper(path)) forms.push_back(shortForm);
        std::vector<std::string> lines;
        for (const std::wstring& form : forms) {
            const std::optional<std::string> line = ExactAnsi(Spelled(form));
            if (!line) continue;
            if (ReadsAsSameFile(*line, identity))
                lines.push_back(*line);
            else
                reason = loMisread;
        }
        return lines;
    }

private:
    std::wstring Spelled(const std::wstring& path) const {
        const std::wstring upper = Upper(path);
        const Folder* best = nullptr;
        std::size_t bestLength = 0;
        for (const Folder& folder : folders_) {
            const std::size_t length = PrefixLength(folder, upper);
            if (length > bestLength) {
                best = &folder;
                bestLength = length;
            }
        }
        return best ? best->variable + path.substr(bestLength) : path;
    }

    bool ReadsAsSameFile(const std::string& line, const std::optional<FileIdentity>& identity) const {
        if (!identity || line.empty() || line.back() == '*') return false;
        const std::string upper = [&] {
            std::string text = line;
            for (char& c : text) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            return text;
        }();
        if (upper.find("!%CMD:FILTEREXT%") != std::string::npos ||
            upper.find("!%CMD:FILTERDIR%") != std::string::npos)
            return false;
        std::string expanded = line;
        if (!expansion_.Expand(expanded)) return false;
        return IdentityOf(AnsiToWide(expanded)) == identity;
    }

    prereader::PathVariables expansion_;
    std::vector<Folder> folders_;
    Folder windows_;
};

int CompareAsThePass(const std::string& a, const std::string& b) {
    return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                            b.data(), static_cast<int>(b.size()));
}

struct PassOrder {
    bool operator()(const std::string& a, const std::string& b) const {
        return CompareAsThePass(a, b) == CSTR_LESS_THAN;
    }
};

// A file for the list, with every line that names it.
struct Candidate {
    std::vector<std::string> lines;
    std::wstring path;
    std::uint64_t bytes;
};

struct Seen {
    std::wstring path;
    bool succeeded = false, read = false, written = false, folder = false, pipe = false, device = false;
};

// Where a path on no local fixed drive stays out, or loCount when it is on one.
LeftOut PlaceOf(const std::wstring& path) {
    if (path.rfind(L"\\\\.\\", 0) == 0) return loDevice;
    if (path.rfind(L"\\\\", 0) == 0) return loRemote;
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return loDevice;
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    switch (::GetDriveTypeW(root)) {
        case DRIVE_FIXED:
        case DRIVE_RAMDISK:
            return loCount;
        case DRIVE_REMOTE:
        case DRIVE_REMOVABLE:
        case DRIVE_CDROM:
            return loRemote;
        default:
            return loDevice;
    }
}

}  // namespace

const char* LeftOutPhrase(LeftOut reason) {
    switch (reason) {
        case loWritten:
            return "created or written";
        case loFolder:
            return "folders";
        case loPipe:
            return "pipes";
        case loDevice:
            return "consoles and devices";
        case loRemote:
            return "on network or removable drives";
        case loUnspellable:
            return "names the ANSI code page cannot spell, with no short name it can";
        case loTemp:
            return "below a \\temp\\ folder";
        case loWindows:
            return "below the Windows folder (--system keeps them)";
        case loFailed:
            return "opens that failed (missing or refused)";
        case loGone:
            return "no longer there after the start";
        case loMisread:
            return "names the pass would read as another file";
        case loFolded:
            return "names the pass's merge takes for another file's line (no other spelling)";
        case loCount:
            break;
    }
    return "";
}

std::string AnsiProductFolder(const std::wstring& productFolder) {
    std::wstring folder = productFolder;
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    if (const std::optional<std::string> ansi = ExactAnsi(folder)) return *ansi;
    if (const std::optional<std::string> ansi = ExactAnsi(ShortPath(folder))) return *ansi;
    return std::string();
}

bool ExactAnsiProductFolder(const std::wstring& productFolder) {
    return ExactAnsi(productFolder).has_value();
}

void SortUnique(std::vector<std::string>& lines) {
    std::stable_sort(lines.begin(), lines.end(), PassOrder());
    lines.erase(std::unique(lines.begin(), lines.end(),
                            [](const std::string& a, const std::string& b) {
                                return CompareAsThePass(a, b) == CSTR_EQUAL;
                            }),
                lines.end());
}

LearnedList MakeLearnedList(const Recording& recording, const ListOptions& options) {
    std::map<std::wstring, Seen> seen;
    for (const RecordedOpen& open : recording.opens) {
        const std::wstring path = Win32Path(open.path);
        if (path.empty()) continue;
        Seen& entry = seen[Upper(path)];
        if (entry.path.empty()) entry.path = path;
        if (!(open.flags & rfSucceeded)) continue;
        entry.succeeded = true;
        if (open.image) {
            entry.read = true;
        } else if (open.value == FILE_TYPE_PIPE) {
            entry.pipe = true;
        } else if (open.value != FILE_TYPE_DISK) {
            entry.device = true;
        } else if (open.flags & rfDirectory) {
            entry.folder = true;
        } else if (open.flags & (rfWrites | rfCreated)) {
            entry.written = true;
        } else {
            entry.read = true;
        }
    }

    const LineMaker maker(options);
    LearnedList list;
    std::set<FileIdentity> files;
    std::vector<Candidate> candidates;
    const auto leaveOut = [&](LeftOut reason, const std::wstring& path) {
        ++list.leftOut[reason];
        list.leftOutPaths[reason].push_back(path);
    };
    for (const auto& [key, entry] : seen) {
        if (entry.written) {
            leaveOut(loWritten, entry.path);
        } else if (entry.folder) {
            leaveOut(loFolder, entry.path);
        } else if (entry.pipe) {
            leaveOut(loPipe, entry.path);
        } else if (entry.device) {
            leaveOut(loDevice, entry.path);
        } else if (!entry.succeeded) {
            leaveOut(loFailed, entry.path);
        } else if (const LeftOut place = PlaceOf(entry.path); place != loCount) {
            leaveOut(place, entry.path);
        } else if (Lower(entry.path).find(L"\\temp\\") != std::wstring::npos) {
            leaveOut(loTemp, entry.path);
        } else if (!options.system && maker.BelowWindows(entry.path)) {
            leaveOut(loWindows, entry.path);
        } else {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            if (!::GetFileAttributesExW(entry.path.c_str(), GetFileExInfoStandard, &data) ||
                (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                leaveOut(loGone, entry.path);
                continue;
            }
            const std::optional<FileIdentity> identity = IdentityOf(entry.path);
            if (identity && !files.insert(*identity).second) continue;  // the same file by another path
            LeftOut reason = loCount;
            std::vector<std::string> lines = maker.LinesFor(entry.path, identity, reason);
            if (lines.empty()) {
                leaveOut(reason, entry.path);
                continue;
            }
            candidates.push_back(
                {std::move(lines), entry.path,
                 (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
        }
    }
    // Two files whose lines compare equal (Strasse.txt and Stra\u00dfe.txt)
    // would be one line to the pass's merge: the second is written by
    // another spelling where it has one, else left out and said so.
    std::set<std::string, PassOrder> taken;
    for (const Candidate& candidate : candidates) {
        const auto free = std::find_if(candidate.lines.begin(), candidate.lines.end(),
                                       [&](const std::string& line) { return !taken.contains(line); });
        if (free == candidate.lines.end()) {
            leaveOut(loFolded, candidate.path);
            continue;
        }
        taken.insert(*free);
        list.lines.push_back(*free);
        list.bytes += candidate.bytes;
    }
    SortUnique(list.lines);
    return list;
}

}  // namespace recorder
