// PreReadImageFromPF: interprets one product's merged prefetch list. The
// directives at its head set the filters, every line has its path variables
// expanded, folder entries ("...\*") are walked and filtered, file entries
// are taken as they stand, and each eligible file goes to PreReadImage,
// all of them through one read buffer. A stop request of the calling thread
// is looked at between files and ends the list quietly.
#include <charconv>
#include <span>
#include <vector>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/FolderListing.h"
#include "prereader/ListFilters.h"
#include "prereader/PassAccount.h"
#include "prereader/PathVariables.h"
#include "prereader/PreReadPaths.h"
#include "prereader/ReadBuffer.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/StopRequest.h"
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

// What the account of a pass hears of a file below a folder entry; the
// reason is only worked out when someone listens.
void NoteFolderFile(const ListFilters& filters, const std::string& name, std::int64_t size, bool subfolder,
                    bool passedOver) {
    pass_account::PassAccount* const account = pass_account::Current();
    if (!account) return;
    std::string matched;
    pass_account::LineVerdict verdict = pass_account::lvRead;
    if (size > kSizeCap) {
        verdict = pass_account::lvOverSizeCap;
    } else if (passedOver) {
        switch (filters.MatchingRule(name, matched)) {
            case ListFilters::frBuiltinExtension:
                verdict = pass_account::lvBuiltinExtension;
                break;
            case ListFilters::frFilterExt:
                verdict = pass_account::lvFilterExt;
                break;
            case ListFilters::frTempFolder:
                verdict = pass_account::lvTempFolder;
                break;
            case ListFilters::frFilterDir:
                verdict = pass_account::lvFilterDir;
                break;
            case ListFilters::frNone:
                break;
        }
    } else if (subfolder) {
        verdict = pass_account::lvSubfolder;
    }
    account->FolderFile(name, size, verdict, matched);
}

// One interpretation: the filters and variable values of the list, and the
// buffer that every file of the list is read through, released with the
// object when the list is done.
class ListReader {
public:
    ListReader(std::span<const std::string> lines, const std::string& productFolder)
        : filters_(ListFilters::FromListHead(lines)), variables_(productFolder) {}

    // Stops early, without another log line, when the thread is asked to stop.
    void ReadLines(std::span<const std::string> lines) {
        pass_account::NoteListFilters(filters_.FilterExt(), filters_.FilterDir());
        for (const std::string& line : lines) {
            if (StopRequested()) return;
            ReadLine(line);
        }
        WriteLog("PreReadImageFromPF end");
    }

private:
    void ReadLine(const std::string& written) {
        std::string line = written;
        if (!variables_.Expand(line))
            return pass_account::NoteLine(written, line, false, pass_account::lvUnresolvedVariable);
        // Only paths on local fixed drives: a relative path would resolve
        // against the host's current folder, a network path or drive would
        // make the host authenticate to a remote server, an empty removable
        // or CD drive may stop the pass on a system prompt, and a device path
        // may block for ever.
        if (!line.empty() && line.back() == '*') {
            const std::string path = line.substr(0, line.size() - 1);
            const bool local = isLocal_(path);
            pass_account::NoteLine(written, path, true,
                                   local ? pass_account::lvRead : pass_account::lvNotLocal);
            if (local) ReadFolderEntry(path);
        } else if (!isLocal_(line)) {
            pass_account::NoteLine(written, line, false, pass_account::lvNotLocal);
        } else if (!FileExists(line)) {
            pass_account::NoteLine(written, line, false, pass_account::lvMissing);
        } else {
            pass_account::NoteLine(written, line, false, pass_account::lvRead);
            ReadLogged(line);
        }
    }

    void ReadFolderEntry(const std::string& path) {
        TStringList listing;
        std::vector<bool> folderLines;
        prereader::ListFolderTree(path, listing, &folderLines, "*.*", false, true, -1);
        // A walk cut short by a stop has no count worth logging.
        if (StopRequested()) return;
        WriteLog(Format("DirFileToList: %s count: %s", path.c_str(), IntToStr(listing.Count()).c_str()));
        for (int line = 0; line < listing.Count(); ++line) {
            if (StopRequested()) return;
            const std::string& entry = listing[line];
            // The size never holds "=", a file name may: cut at the last one.
            const std::size_t equals = entry.rfind('=');
            const std::string name = entry.substr(0, equals);
            const std::int64_t size =
                equals == std::string::npos ? 0 : ParseSize(std::string_view(entry).substr(equals + 1));
            if (size > kSizeCap || filters_.IsFilteredExt(name) || filters_.IsFilteredDir(name)) {
                NoteFolderFile(filters_, name, size, folderLines[line], true);
                continue;
            }
            WriteLog("DirFileToList:" + name);
            NoteFolderFile(filters_, name, size, folderLines[line], false);
            // A subfolder's line: opening it as a file could only fail.
            if (folderLines[line]) continue;
            ReadLogged(name);
        }
    }

    // An error while reading one file skips that file only.
    void ReadLogged(const std::string& fileName) {
        try {
            prereader::PreReadImage(fileName, 0, kChunk, buffer_);
        } catch (const std::exception& error) {
            WriteLog(std::string("PreReadImageFromPF Exception:") + error.what());
        } catch (...) {
            WriteLog("PreReadImageFromPF Exception:");
        }
    }

    const ListFilters filters_;
    const prereader::PathVariables variables_;
    prereader::ReadBuffer buffer_;
    LocalFixedDriveTest isLocal_;
};

void Interpret(std::span<const std::string> lines, const std::string& productFolder) {
    // Any error other than one of PreReadImage ends this list, without the
    // end line; the caller is not told.
    try {
        WriteLog("PreReadImageFromPF begin");
        ListReader(lines, productFolder).ReadLines(lines);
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
