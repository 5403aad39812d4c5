// The walk of a folder tree that a folder entry of a prefetch list stands
// for, handing each entry over as it is found; DirFileToList writes them as
// "path=size" lines. Folder links are listed like folders, but each real
// folder is descended only once per walk: a link back to an ancestor would
// otherwise repeat the tree below it until the path grew too long, and two
// such links make the walk exponential.
// Below its start, a walk that has met no link has reached every folder
// through its one parent, so no folder can have come twice; asking each one
// for its identity (an open, a query and a close per folder, as much as the
// listing itself) is put off until the first link (a folder entry with the
// reparse-point attribute: junctions, symbolic links, mount points, and
// Linux symlinks under Wine) turns up.
// A stop request of the calling thread ends the walk between two entries;
// the caller then has what was found so far.
// Names are taken from the wide enumeration and spelled without best fit:
// best fit turns a fullwidth ".\." into the folder itself, which no link
// guard sees and which repeats the walk until memory runs out.
#include <windows.h>

#include <atomic>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/FolderListing.h"
#include "prereader/PassAccount.h"
#include "prereader/PreReadTesting.h"
#include "rtl/FileNames.h"
#include "rtl/FileSystem.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"

namespace {

std::atomic<prereader_testing::ListingObserver> listingObserver{nullptr};

// What names a folder whatever the path it was reached by.
struct FolderIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator<(const FolderIdentity& other) const {
        return std::tie(volume, indexHigh, indexLow) <
               std::tie(other.volume, other.indexHigh, other.indexLow);
    }
};

bool GetFolderIdentity(const std::string& folder, FolderIdentity& identity) {
    // Backup semantics open a folder; the handle follows links to their target.
    UniqueFileHandle handle(::CreateFileA(folder.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle || !::GetFileInformationByHandle(handle.Get(), &information)) return false;
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return true;
}

bool IsSelfOrParent(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// File-name wildcards: "*" for any run of characters, "?" for any one,
// ASCII letters compared without regard to case.
bool MatchesMask(std::string_view name, std::string_view mask) {
    std::size_t n = 0, m = 0;
    std::size_t starMask = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || AsciiUpper(mask[m]) == AsciiUpper(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

class FolderWalk {
public:
    FolderWalk(const prereader::FolderWalkOptions& options, const prereader::FolderEntrySink& take)
        : options_(options), take_(take) {}

    // folder is known to be a folder: the walk's start was tested, and every
    // subfolder comes from a find entry with the folder attribute. isLink:
    // that entry had the reparse-point attribute (false for the start).
    void Walk(std::string folder, int depth, bool isLink) {
        if (depth == 0) return;
        folder = WithTrailingBackslash(std::move(folder));
        if (!FirstVisit(folder, isLink)) return pass_account::NoteFolderLoop(folder);
        std::vector<Subfolder> subfolders;
        ListEntries(folder, depth, subfolders);
        // The folder's own entries first, then each subfolder depth first.
        for (const Subfolder& subfolder : subfolders) {
            if (StopRequested()) return;
            Walk(folder + subfolder.name, depth - 1, subfolder.isLink);
        }
    }

private:
    struct Subfolder {
        std::string name;
        bool isLink;
    };

    // False when the folder was walked already under this or another path.
    // Until the first link, the folders walked are only noted; at the first
    // link their identities are taken, and from then on every folder's.
    // A folder whose identity cannot be read is walked; the ANSI path limit
    // still bounds how often that can repeat.
    bool FirstVisit(const std::string& folder, bool isLink) {
        if (!linkMet_) {
            if (!isLink) {
                walkedBeforeLink_.push_back(folder);
                return true;
            }
            linkMet_ = true;
            for (const std::string& walked : walkedBeforeLink_) {
                FolderIdentity identity;
                if (GetFolderIdentity(walked, identity)) walked_.insert(identity);
            }
            walkedBeforeLink_.clear();
            walkedBeforeLink_.shrink_to_fit();
        }
        FolderIdentity identity;
        if (!GetFolderIdentity(folder, identity)) return true;
        return walked_.insert(identity).second;
    }

    // Names come from the wide enumeration, each spelled exactly in the file
    // calls' code page or by its short name (see rtl/FileNames.h); an entry
    // that has neither spelling, or whose name the path calls would take for
    // a device or trim to another name, is passed over with a log line, its
    // subtree too.
    void ListEntries(const std::string& folder, int depth, std::vector<Subfolder>& subfolders) {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle find(::FindFirstFileW(FileApiToWide(folder + "*.*").c_str(), &entry));
        if (!find) return;
        std::string name;
        do {
            if (StopRequested()) return;
            if (IsSelfOrParent(entry.cFileName)) continue;
            if (!TryAnsiFindName(entry, name)) {
                WriteLog(std::string("DirFileToList: passed over ") +
                         (IsReservedName(entry.cFileName) ? "a device name or a name Windows trims: "
                                                          : "a name outside the ANSI code page: ") +
                         folder + AnsiNameForLog(entry.cFileName));
                continue;
            }
            const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isFolder) subfolders.push_back({name, (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
            if (options_.mask != "*.*" && !MatchesMask(name, options_.mask)) continue;
            if (options_.lastLevelOnly && depth != 1) continue;
            if (options_.fullPaths)
                listed_.path.assign(folder).append(name);
            else
                listed_.path.assign(name);
            listed_.size = (static_cast<std::uint64_t>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
            listed_.isFolder = isFolder;
            take_(listed_);
        } while (::FindNextFileW(find.Get(), &entry));
    }

    const prereader::FolderWalkOptions& options_;
    const prereader::FolderEntrySink& take_;
    prereader::FolderEntry listed_;  // the entry being handed over; a sink may move its path away
    bool linkMet_ = false;
    std::vector<std::string> walkedBeforeLink_;
    std::set<FolderIdentity> walked_;
};

}  // namespace

namespace prereader_testing {
void SetListingObserver(ListingObserver observer) {
    listingObserver.store(observer);
}
}  // namespace prereader_testing

void prereader::ListFolderTree(const std::string& folder, const FolderWalkOptions& options,
                               const FolderEntrySink& take) {
    if (const auto observer = listingObserver.load(std::memory_order_relaxed)) observer(folder);
    if (folder.empty() || !DirectoryExists(folder)) return;
    FolderWalk(options, take).Walk(folder, options.depth, false);
}

void DirFileToList(const std::string& folder, TStringList& list, const std::string& mask, bool lastLevelOnly,
                   bool fullPaths, int depth) {
    const prereader::FolderWalkOptions options{mask, lastLevelOnly, fullPaths, depth};
    prereader::ListFolderTree(folder, options, [&list](prereader::FolderEntry& entry) {
        list.Add(entry.path + "=" + IntToStr(static_cast<std::int64_t>(entry.size)));
    });
}
