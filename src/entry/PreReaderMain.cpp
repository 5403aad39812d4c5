#include "entry/PreReaderMain.h"

#include <windows.h>

#include <algorithm>

#include "prereader/DarirAraDadadu.h"
#include "prereader/PassAccount.h"
#include "prereader/PreReadTesting.h"
#include "rtl/FileBytes.h"
#include "rtl/Handles.h"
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

// A dry run of a pass records the deletion instead.
void DeleteEmptyListFile(const std::string& fileName) {
    pass_account::NoteEmptyListFileDeleted(fileName);
    if (!prereader_testing::DeletionReplaced(fileName)) ::DeleteFileA(fileName.c_str());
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
    TStringList loaded;
    for (const std::string& fileName : files) {
        const std::string bytes = ReadFileSharingRead(fileName);
        loaded.SetText(bytes);
        pass_account::NoteListFile(fileName, loaded.Count());
        if (loaded.Empty()) {
            if (MayDeleteEmptyListFile(fileName, bytes)) DeleteEmptyListFile(fileName);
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
