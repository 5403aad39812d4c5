// PreReadImageFromPF: interprets one product's merged prefetch list. The
// directives at its head set the filters, every line has its path variables
// expanded, folder entries ("...\*") are walked and filtered, file entries
// are taken as they stand, and each eligible file goes to PreReadImage.
#include <charconv>
#include <span>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/ListFilters.h"
#include "prereader/PathText.h"
#include "prereader/PathVariables.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Text.h"

namespace {

using prereader::ListFilters;

constexpr std::int64_t kSizeCap = 104857600;  // 100 MiB; larger files under folder entries are skipped
constexpr std::uint32_t kChunk = 1048576;

// The decimal size of a listing line; 0 when it is not a number.
std::int64_t ParseSize(std::string_view text) {
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return size;
}

// An error while reading one file skips that file only.
void PreReadLogged(const std::string& fileName) {
    try {
        PreReadImage(fileName, 0, kChunk);
    } catch (const std::exception& error) {
        WriteLog(std::string("PreReadImageFromPF Exception:") + error.what());
    } catch (...) {
        WriteLog("PreReadImageFromPF Exception:");
    }
}

void PreReadFolderEntry(const std::string& path, const ListFilters& filters) {
    TStringList listing;
    DirFileToList(path, listing, "*.*", false, true, -1);
    WriteLog(Format("DirFileToList: %s count: %s", path.c_str(), IntToStr(listing.Count()).c_str()));
    for (const std::string& entry : listing) {
        // The size never holds "=", a file name may: cut at the last one.
        const std::size_t equals = entry.rfind('=');
        const std::string name = entry.substr(0, equals);
        const std::int64_t size =
            equals == std::string::npos ? 0 : ParseSize(std::string_view(entry).substr(equals + 1));
        if (size > kSizeCap || filters.IsFilteredExt(name) || filters.IsFilteredDir(name)) continue;
        WriteLog("DirFileToList:" + name);
        PreReadLogged(name);
    }
}

void PreReadLine(std::string line, const prereader::PathVariables& variables, const ListFilters& filters) {
    if (!variables.Expand(line)) return;
    // Only local absolute paths: a relative path would resolve against the
    // host's current folder, a network path would make the host authenticate
    // to a remote server, and a device path may block for ever.
    if (!line.empty() && line.back() == '*') {
        const std::string path = line.substr(0, line.size() - 1);
        if (prereader::IsLocalAbsolutePath(path)) PreReadFolderEntry(path, filters);
    } else if (prereader::IsLocalAbsolutePath(line) && FileExists(line)) {
        PreReadLogged(line);
    }
}

void Interpret(std::span<const std::string> lines, const std::string& productFolder) {
    // Any error other than one of PreReadImage ends this list, without the
    // end line; the caller is not told.
    try {
        WriteLog("PreReadImageFromPF begin");
        const ListFilters filters = ListFilters::FromListHead(lines);
        const prereader::PathVariables variables(productFolder);
        for (const std::string& line : lines) PreReadLine(line, variables, filters);
        WriteLog("PreReadImageFromPF end");
    } catch (...) {
    }
}

}  // namespace

void PreReadImageFromPF(const TSortedStringList& lines, const std::string& productFolder) {
    Interpret(std::span<const std::string>(lines.begin(), lines.end()), productFolder);
}

void PreReadImageFromPF(const TStringList& lines, const std::string& productFolder) {
    Interpret(std::span<const std::string>(lines.begin(), lines.end()), productFolder);
}
