#include "entry/PreReaderMain.h"

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "entry/ListFileDeletion.h"
#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PassAccount.h"
#include "rtl/FileBytes.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"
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
// one that has none is left out, with a log line, so that its open can
// neither fail and end the pass nor reach another file.
void AddListFiles(const std::string& folder, const std::wstring& extension, TSortedStringList& files) {
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle find(::FindFirstFileW((AnsiToWide(folder) + L"*" + extension).c_str(), &entry));
    if (!find) return;
    std::string name;
    do {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (!EndsWithTextAscii(entry.cFileName, extension)) continue;
        if (!TryAnsiFindName(entry, name)) {
            WriteLog("CollectPrefetchFiles: passed over a name outside the ANSI code page: " + folder +
                     AnsiNameForLog(entry.cFileName));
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

}  // namespace

void TPreReaderManager::CollectPrefetchFiles(const std::string& prefetchFolder, TSortedStringList& files) {
    std::string folder = prefetchFolder;
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    AddListFiles(folder, L".spf", files);
    AddListFiles(folder, L".pf", files);
}

void TPreReaderManager::PreReadPrefetchFiles(const TSortedStringList& files,
                                             const std::string& productFolder) {
    std::string prefetchFolder = productFolder;
    if (prefetchFolder.empty() || prefetchFolder.back() != '\\') prefetchFolder += '\\';
    prefetchFolder += kPrefetchFolder;
    TSortedStringList merged;
    TStringList loaded;
    for (const std::string& fileName : files) {
        const std::string bytes = ReadFileSharingRead(fileName);
        loaded.SetText(bytes);
        pass_account::NoteListFile(fileName, loaded.Count());
        if (loaded.Empty()) {
            if (AllNul(bytes)) list_files::DeleteIfEmpty(fileName, prefetchFolder);
            continue;
        }
        for (const std::string& line : loaded) merged.Add(line);
    }
    // The interpretation of one product's list never ends the pass.
    try {
        PreReadImageFromPF(merged, productFolder);
    } catch (...) {
    }
}
