#include "entry/PreReaderMain.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "rtl/Exceptions.h"
#include "rtl/FileBytes.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"

namespace {

// --- Finding the list files -------------------------------------------------

bool EndsWithTextAscii(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           SameTextAscii(std::string_view(text).substr(text.size() - tail.size()), tail);
}

// Adds the files of folder whose name really ends with extension. The
// search also matches short 8.3 names, so "*.spf" finds "x.spfx" (X~1.SPF)
// too; only the real name says what a file is.
void AddListFiles(const std::string& folder, const std::string& extension, TSortedStringList& files) {
    WIN32_FIND_DATAA entry{};
    UniqueFindHandle find(::FindFirstFileA((folder + "*" + extension).c_str(), &entry));
    if (!find) return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == ".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        if (EndsWithTextAscii(name, extension)) files.Add(folder + name);
    } while (::FindNextFileA(find.Get(), &entry));
}

// --- Deleting empty list files ----------------------------------------------

bool IsReparsePointOrMissing(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A list file is removed only when nothing can be lost: it holds no byte or
// only NUL bytes (text that merely begins with a NUL, such as big-endian
// UTF-16, has content); its name really ends with .spf or .pf (the short
// 8.3 name of "x.spfx" also matches "*.spf"); and neither the file nor its
// folder is a link, which could make the host delete files elsewhere with
// its own rights.
bool MayDeleteEmptyListFile(const std::string& fileName, const std::string& bytes) {
    if (!std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; })) return false;
    if (!EndsWithTextAscii(fileName, ".spf") && !EndsWithTextAscii(fileName, ".pf")) return false;
    const std::size_t slash = fileName.find_last_of('\\');
    if (slash == std::string::npos) return false;
    return !IsReparsePointOrMissing(fileName) && !IsReparsePointOrMissing(fileName.substr(0, slash));
}

// --- Loading list files ------------------------------------------------------

// Far above any real list (a few thousand lines of paths), and low enough
// that a pass in a 32-bit host never runs out of memory on one.
constexpr std::uint64_t kListFileLimit = 16 * 1024 * 1024;

// The bytes of a list file, or false (logged) when it is over the limit and
// passed over; the product's other list files still count. An error of the
// open or the read leaves this call.
bool LoadListFile(const std::string& fileName, std::string& bytes) {
    std::uint64_t size = 0;
    if (ReadFileSharingReadUpTo(fileName, kListFileLimit, bytes, size)) return true;
    WriteLog(Format("PreReaderMain skip list file %s: %s bytes, over the 16 MiB limit", fileName.c_str(),
                    IntToStr(static_cast<std::int64_t>(size)).c_str()));
    return false;
}

void MoveLinesTo(std::vector<std::string>& pending, std::vector<std::string> lines) {
    if (pending.empty()) {
        pending = std::move(lines);
        return;
    }
    pending.reserve(pending.size() + lines.size());
    for (std::string& line : lines) pending.push_back(std::move(line));
}

}  // namespace

void TPreReaderManager::CollectPrefetchFiles(const std::string& prefetchFolder, TSortedStringList& files) {
    std::string folder = prefetchFolder;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    AddListFiles(folder, ".spf", files);
    AddListFiles(folder, ".pf", files);
}

void TPreReaderManager::PreReadPrefetchFiles(const TSortedStringList& files,
                                             const std::string& productFolder) {
    TSortedStringList merged;
    // Lines loaded but not merged yet, in load order. They are merged once
    // they are as many as the merged lines, so that many small list files
    // cost O(n log n) in all, as one large one does.
    std::vector<std::string> pending;
    TStringList loaded;
    for (const std::string& fileName : files) {
        if (StopRequested()) return;
        std::string bytes;
        if (!LoadListFile(fileName, bytes)) continue;
        loaded.SetText(bytes);
        if (loaded.Empty()) {
            if (MayDeleteEmptyListFile(fileName, bytes)) ::DeleteFileA(fileName.c_str());
            continue;
        }
        // The file's bytes go before its lines are merged: a file is held
        // once as bytes and once as lines at most, never a third time.
        std::string().swap(bytes);
        MoveLinesTo(pending, loaded.TakeLines());
        if (pending.size() >= static_cast<std::size_t>(merged.Count())) {
            if (!merged.AddLines(std::move(pending))) return;
            pending.clear();
        }
    }
    if (!merged.AddLines(std::move(pending))) return;
    // The interpretation of one product's list never ends the pass.
    try {
        PreReadImageFromPF(merged, productFolder);
    } catch (...) {
    }
}
