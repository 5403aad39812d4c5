// List collection for one product folder: the manager's two static steps
// between finding a product and pre-reading it. CollectPrefetchFiles finds
// the list files of a prefetch folder by their real names; and
// PreReadPrefetchFiles loads them within a size limit, merges their lines
// into one sorted list without duplicates, deletes the product's own list
// files that hold nothing, and hands the merged list to the pre-reader.
#include "entry/PreReaderMain.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "entry/ListFileDeletion.h"
#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PassAccount.h"
#include "rtl/Exceptions.h"
#include "rtl/FileBytes.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"

namespace {

// --- Finding the list files -------------------------------------------------

const char kPrefetchFolder[] = "QXPrefetch\\";

bool EndsWithTextAscii(std::wstring_view text, std::wstring_view tail) {
    return text.size() >= tail.size() && AsciiLowerCase(text.substr(text.size() - tail.size())) == tail;
}

// Adds the files of folder whose name really ends with extension (in lower
// case). The search also matches short 8.3 names, so "*.spf" finds
// "x.spfx" (X~1.SPF) too; only the real name says what a file is. A list
// file is added by the name the 8-bit calls reach it by (rtl/FileNames.h);
// one that has none, or whose name the calls would take for a device (a
// console host's "CON.spf") or trim, is left out, with a log line, so that
// its open can neither fail and end the pass nor reach another file.
void AddListFiles(const std::string& folder, const std::wstring& extension, TSortedStringList& files) {
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle find(::FindFirstFileW((FileApiToWide(folder) + L"*" + extension).c_str(), &entry));
    if (!find) return;
    std::string name;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!EndsWithTextAscii(entry.cFileName, extension)) continue;
        if (!TryAnsiFindName(entry, name)) {
            WriteLog(std::string("CollectPrefetchFiles: passed over ") +
                     (IsReservedName(entry.cFileName) ? "a device name or a name Windows trims: "
                                                      : "a name outside the ANSI code page: ") +
                     folder + AnsiNameForLog(entry.cFileName));
            continue;
        }
        files.Add(folder + name);
    } while (::FindNextFileW(find.Get(), &entry));
}

// Only bytes that are all NUL (or none) may be deleted: text that merely
// begins with a NUL, such as big-endian UTF-16, has content.
bool AllNul(const std::string& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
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
    pass_account::NoteListFileOverLimit(fileName, size);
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
    const std::string folder = WithTrailingBackslash(prefetchFolder);
    AddListFiles(folder, L".spf", files);
    AddListFiles(folder, L".pf", files);
}

void TPreReaderManager::PreReadPrefetchFiles(const TSortedStringList& files,
                                             const std::string& productFolder) {
    const std::string prefetchFolder = WithTrailingBackslash(productFolder) + kPrefetchFolder;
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
        pass_account::NoteListFile(fileName, loaded.Count());
        if (loaded.Empty()) {
            if (AllNul(bytes)) {
                const list_files::DeletionOutcome outcome =
                    list_files::DeleteIfEmpty(fileName, prefetchFolder);
                pass_account::NoteEmptyListFile(fileName, outcome.verdict, outcome.error);
            }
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
