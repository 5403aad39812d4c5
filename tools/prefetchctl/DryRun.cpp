// The dry run behind `prefetchctl check`: a recorder that the pass tells
// every decision, the read seam pointed at it and deletions only tried (the
// pass opens each file and marks each empty list as it would, reads and
// deletes nothing, and tells what it met), and one pass
// started as MainPrefetch starts it (a single-pass manager on the library's
// scheduler, joined before anything is read back).
#include <windows.h>

#include <algorithm>

#include "PassRecord.h"
#include "apprepo/UQXAppRepoMeths.h"
#include "entry/PreReaderMain.h"
#include "json/JsonIntf.h"
#include "prereader/PreReadTesting.h"
#include "rtl/FileSystem.h"
#include "rtl/Text.h"
#include "rtl/Thread.h"
#include "scheduler/f_AllocateHWndUtils.h"
#include "scheduler/f_Scheduler.h"

namespace prefetchctl {

namespace {

// Starts with a backslash because DryRun appends it straight to the system drive: "C:" gives
// "C:\Talwick\KDEnvUpdate\QXbgupKeeper.cfg".
const char kKeeperListRelative[] = "\\Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg";

// Ignores case but nothing else: "C:\App" matches "c:\app", while "C:\App\" with its trailing
// backslash is another folder.
bool SameFolder(const std::string& a, const std::string& b) {
    return ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                            b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

// Returns 0 for a file whose attributes cannot be read as well as for an empty one, so callers
// cannot tell the two apart. The high half is widened before the shift, since shifting a 32-bit
// value by 32 is undefined; high 1 and low 0 give 4294967296.
std::uint64_t SizeOfFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Fills a PassRecord from the pass's notes. Called on the pass's thread
// only; the record is read once the pass has been joined.
class PassRecorder : public pass_account::PassAccount {
public:
    explicit PassRecorder(PassRecord& record) : record_(record) {}

    // Replaces the path DryRun had worked out with the one the pass really used. From here an
    // error is put down to the keeper list, until a later note moves the stage on.
    void KeeperList(const std::string& path, bool exists) override {
        record_.keeperListPath = path;
        record_.keeperListReached = true;
        record_.keeperListExists = exists;
        stage_ = ErrorStage::keeperList;
        file_ = path;
    }
    void KeeperListItems(int count) override { record_.keeperListItems = count; }
    // Brings the stage back from switchFile when the next item begins. The file name is cleared so
    // that an error before the item's own file is opened does not name the previous item's file.
    void KeeperListItem(int index) override {
        stage_ = ErrorStage::keeperListItem;
        item_ = index;
        file_.clear();
    }
    // Only an item in progress turns into the switch file stage; in the other stages the note
    // changes the file name and leaves the stage alone.
    void ReadingFile(const std::string& path) override {
        if (stage_ == ErrorStage::keeperListItem) stage_ = ErrorStage::switchFile;
        file_ = path;
    }

    // A null switchValue means there was no switch, which hasSwitch keeps apart from a switch with
    // an empty value. ProductFolder searches these entries later, so they have to be noted before
    // the folder they lead to.
    void Product(pass_account::ProductSource source, const std::string& id, const std::string& given,
                 const std::string& folder, pass_account::ProductVerdict verdict,
                 const std::string* switchValue) override {
        SourceProduct product;
        product.source = source;
        product.id = id;
        product.given = given;
        product.folder = folder;
        product.verdict = verdict;
        product.hasSwitch = switchValue != nullptr;
        if (switchValue) product.switchValue = *switchValue;
        record_.sourceProducts.push_back(std::move(product));
    }

    // Opens the entry that the following list file and line notes go to, through Product(). It is
    // tied to its sources by folder: one named by both the repository and the keeper list gets
    // both flags set and the ids of both.
    void ProductFolder(const std::string& folder) override {
        ProductRun product;
        product.folder = folder;
        for (const SourceProduct& named : record_.sourceProducts) {
            // A product named twice still counts as a source of the folder, so its id and origin
            // are not lost although its verdict is not pvTaken.
            if (named.verdict != pass_account::pvTaken && named.verdict != pass_account::pvNamedTwice)
                continue;
            if (!SameFolder(named.folder, folder)) continue;
            // An id that both sources give is listed once; ids are compared exactly, case
            // included.
            if (std::find(product.ids.begin(), product.ids.end(), named.id) == product.ids.end())
                product.ids.push_back(named.id);
            (named.source == pass_account::psRepository ? product.fromRepository : product.fromKeeperList) =
                true;
        }
        record_.products.push_back(std::move(product));
        stage_ = ErrorStage::listFiles;
        file_ = folder;
    }
    void ListFile(const std::string& path, int lines) override {
        Product().listFiles.push_back({path, lines, false});
    }
    // Stored with 0 lines, so the overLimit flag is what keeps EmptyListFiles from counting it as
    // an empty list.
    void ListFileOverLimit(const std::string& path, std::uint64_t size) override {
        Product().listFiles.push_back({path, 0, false, true, size});
    }
    // Adds the outcome to the entry that ListFile made earlier for the same path in the current
    // product; a path not noted there changes nothing. The comparison is exact, so the path has to
    // be spelled the same in both notes.
    void EmptyListFile(const std::string& path, pass_account::EmptyListVerdict verdict,
                       unsigned long error) override {
        for (prefetchctl::ListFile& file : Product().listFiles)
            if (file.path == path) {
                file.deletionTried = true;
                file.deletion = verdict;
                file.deletionError = error;
                file.deleted = verdict == pass_account::evDeleted;
            }
    }
    void ListFilters(const std::string& filterExt, const std::string& filterDir) override {
        ProductRun& product = Product();
        product.interpreted = true;
        product.filterExt = filterExt;
        product.filterDir = filterDir;
    }
    // A file line that is to be read is counted at once, with its size on disk; FileOpened and
    // FileLeftUnread take it back later if the read does not come about. A folder entry starts at
    // zero and grows with each FolderFile note.
    void Line(const std::string& written, const std::string& expanded, bool folderEntry,
              pass_account::LineVerdict verdict) override {
        ListLine line;
        line.written = written;
        line.expanded = expanded;
        line.folderEntry = folderEntry;
        line.verdict = verdict;
        if (!folderEntry && verdict == pass_account::lvRead) {
            line.size = SizeOfFile(expanded);
            line.filesRead = 1;
            line.bytesRead = line.size;
            Product().filesRead += 1;
            Product().bytesRead += line.size;
        }
        Product().lines.push_back(std::move(line));
    }
    // Belongs to the line noted last, so a Line for the folder entry must come first in the same
    // product: back() on an empty vector is undefined.
    void FolderFile(const std::string& path, std::int64_t size, pass_account::LineVerdict verdict,
                    const std::string& matched) override {
        ListLine& line = Product().lines.back();
        // The note does not say whether a filtered entry is a folder; the
        // dry run looks, as the folder is there now.
        const DWORD attributes = verdict == pass_account::lvRead ? INVALID_FILE_ATTRIBUTES
                                                                 : ::GetFileAttributesA(path.c_str());
        // A file to be read has INVALID_FILE_ATTRIBUTES here and so never counts as a folder, and
        // lvSubfolder is a folder without looking at the disk.
        const bool folder = verdict == pass_account::lvSubfolder ||
                            (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
        line.entries.push_back({path, size, verdict, matched, folder});
        // Tested first so that a filtered folder does not end up among the passed-over files: a
        // filtered folder "bin" raises foldersPassedOver, a filtered file "a.txt" raises
        // passedOver, and an lvSubfolder entry raises folders.
        if (verdict != pass_account::lvSubfolder && folder) {
            line.foldersPassedOver += 1;
        } else if (verdict == pass_account::lvRead) {
            line.filesRead += 1;
            line.bytesRead += static_cast<std::uint64_t>(size);
            Product().filesRead += 1;
            Product().bytesRead += static_cast<std::uint64_t>(size);
        } else if (verdict == pass_account::lvSubfolder) {
            line.folders += 1;
        } else {
            line.passedOver += 1;
        }
    }
    // The walk of the folder entry noted last; it comes before its files.
    void FolderLoop(const std::string& folder) override {
        ProductRun& product = Product();
        if (!product.lines.empty()) product.lines.back().loops.push_back(folder);
    }
    // The file noted last, by its Line or FolderFile: a file that does not
    // open as the read opens it is not read, and does not count.
    void FileOpened(const std::string& path, unsigned long error) override {
        if (error == 0) return;
        ProductRun& product = Product();
        if (product.lines.empty()) return;
        ListLine& line = product.lines.back();
        // The verdict must still be lvRead, so a second note on the same file cannot subtract it
        // twice.
        if (!line.folderEntry && line.expanded == path && line.verdict == pass_account::lvRead) {
            line.verdict = pass_account::lvCannotOpen;
            line.openError = error;
            line.filesRead = 0;
            line.bytesRead = 0;
            product.filesRead -= 1;
            // Uses line.size, which stays as it was noted, because line.bytesRead is already zero
            // by now.
            product.bytesRead -= line.size;
            return;
        }
        if (line.entries.empty()) return;
        prefetchctl::FolderFile& entry = line.entries.back();
        if (entry.path != path || entry.verdict != pass_account::lvRead) return;
        entry.verdict = pass_account::lvCannotOpen;
        entry.openError = error;
        // Undoes what FolderFile added. With three files of 100 bytes noted and the last one
        // failing, the line goes from 3 files and 300 bytes to 2 files and 200 bytes, with one
        // more passed over.
        line.filesRead -= 1;
        line.bytesRead -= static_cast<std::uint64_t>(entry.size);
        line.passedOver += 1;
        product.filesRead -= 1;
        product.bytesRead -= static_cast<std::uint64_t>(entry.size);
    }
    // Left out: as a file that cannot be opened, with why as the reason.
    // Read in part: only the bytes read count.
    void FileLeftUnread(const std::string& path, std::uint64_t size, std::uint64_t readBytes,
                        pass_account::LineVerdict why) override {
        ProductRun& product = Product();
        if (product.lines.empty()) return;
        ListLine& line = product.lines.back();
        // The inner minimum keeps the unsigned difference from wrapping when more was read than
        // size says: 1000 with 300 read leaves 700 unread, 1000 with 1200 read leaves 0.
        const std::uint64_t unread = size - std::min(size, readBytes);
        if (!line.folderEntry && line.expanded == path && line.verdict == pass_account::lvRead) {
            // Capped at what was counted, since size comes with this note and may exceed the size
            // that Line found on disk; without the cap the totals could wrap to huge values.
            line.bytesRead -= std::min(line.bytesRead, unread);
            product.bytesRead -= std::min(product.bytesRead, unread);
            // After a partial read the line shows the bytes read as its size and stays lvRead,
            // still counted as one file. With nothing read it keeps its size and takes the verdict
            // why below.
            line.size = readBytes != 0 ? readBytes : line.size;
            if (readBytes != 0) return;
            line.verdict = why;
            line.filesRead = 0;
            line.bytesRead = 0;
            product.filesRead -= 1;
            return;
        }
        if (line.entries.empty()) return;
        prefetchctl::FolderFile& entry = line.entries.back();
        if (entry.path != path || entry.verdict != pass_account::lvRead) return;
        line.bytesRead -= std::min(line.bytesRead, unread);
        product.bytesRead -= std::min(product.bytesRead, unread);
        // A partly read entry remains a read file and keeps the size from the folder walk; only
        // the line and product byte totals shrink.
        if (readBytes != 0) return;
        entry.verdict = why;
        line.filesRead -= 1;
        line.passedOver += 1;
        product.filesRead -= 1;
    }
    // Turns the stage reached by the earlier notes into words, so the result depends on those
    // notes arriving in the order of the work. Items are counted from 1 for the reader and from 0
    // for the index: item_ 0 gives "item 1 (index 0)".
    void PassError(const std::string& message) override {
        record_.error = message;
        record_.errorKind = stage_;
        record_.errorItem = item_;
        // For listFiles file_ holds a folder rather than a file, so errorFile stays empty and the
        // folder appears in errorStage alone.
        record_.errorFile = stage_ == ErrorStage::listFiles ? std::string() : file_;
        switch (stage_) {
            case ErrorStage::repository:
                record_.errorStage = "the repository's answers";
                break;
            case ErrorStage::keeperList:
                record_.errorStage = "the keeper list " + file_;
                break;
            case ErrorStage::keeperListItem:
                record_.errorStage = "the keeper list's item " + std::to_string(item_ + 1) + " (index " +
                                     std::to_string(item_) + ")";
                break;
            case ErrorStage::switchFile:
                record_.errorStage = "the PreReader.cfg of the keeper list's item " +
                                     std::to_string(item_ + 1) + " (index " + std::to_string(item_) + ") " +
                                     file_;
                break;
            case ErrorStage::listFiles:
                record_.errorStage = "the list files of " + file_;
                break;
        }
    }

    // Not one of the pass's notes: RecordRead calls it from the read seam, so readRecord is filled
    // independently of the verdicts.
    void FileRead(const std::string& fileName) { record_.readRecord.push_back(fileName); }

private:
    // Gives the product that notes belong to now. A note that arrives before any ProductFolder
    // gets an entry without a folder, so that back() is valid.
    ProductRun& Product() {
        if (record_.products.empty()) record_.products.emplace_back();
        return record_.products.back();
    }

    // Held by reference, so the record must outlive the recorder.
    PassRecord& record_;
    // What the pass is reading now, for an error that ends it.
    ErrorStage stage_ = ErrorStage::repository;
    // Stays -1 until the first keeper list item, and errorItem then says -1 as well.
    int item_ = -1;
    std::string file_;  // the file; for listFiles the product folder
};

// RecordRead receives nothing but a file name, so it finds the recorder through this pointer.
// There can be one RecorderScope at a time: a second would overwrite the pointer, and its end
// would clear it for both.
PassRecorder* activeRecorder = nullptr;

// Uses activeRecorder without a null check, so it may be installed as the seam only while the
// pointer is set.
bool RecordRead(const std::string& fileName) {
    activeRecorder->FileRead(fileName);
    return false;  // nothing is read: the pass only opens the file and says how that went
}

// The units a pass needs, set up as the library's load sets them up, but
// without the debug log: a dry run writes nothing.
class PassUnits {
public:
    PassUnits() {
        InitializeJsonUnit();
        AllocateHWndUtils::Initialize();
        ThreadUnit::Initialize();
    }
    // Takes the units down in the reverse order of their set-up, with the repository unit
    // finalised before the JSON unit.
    ~PassUnits() {
        ThreadUnit::Finalize();
        AllocateHWndUtils::Finalize();
        UQXAppRepoMeths::Finalize(false);
        FinalizeJsonUnit();
    }
    PassUnits(const PassUnits&) = delete;
    PassUnits& operator=(const PassUnits&) = delete;
};

// The recorder installed as the pass's observer and behind the read seam,
// and deletions only tried, for the lifetime of the object.
class RecorderScope {
public:
    // The pointer is set before the seam that uses it, and all four settings must be in place
    // before a pass starts, or its first decisions would go unrecorded.
    explicit RecorderScope(PassRecorder& recorder) {
        activeRecorder = &recorder;
        pass_account::Install(&recorder);
        prereader_testing::SetReadSeam(&RecordRead);
        prereader_testing::SetDeletionsOnlyTried(true);
    }
    // Reverses the constructor, so the seam is gone before activeRecorder becomes null.
    ~RecorderScope() {
        prereader_testing::SetDeletionsOnlyTried(false);
        prereader_testing::SetReadSeam(nullptr);
        pass_account::Install(nullptr);
        activeRecorder = nullptr;
    }
    RecorderScope(const RecorderScope&) = delete;
    RecorderScope& operator=(const RecorderScope&) = delete;
};

}  // namespace

// Counts the files that gave at least one line: list files with 12, 0 and 3 lines make 2. Files
// over the limit are stored with 0 lines and so drop out.
int PassRecord::ListFilesMerged() const {
    int count = 0;
    for (const ProductRun& product : products)
        for (const ListFile& file : product.listFiles) count += file.lines > 0;
    return count;
}

int PassRecord::EmptyListFiles() const {
    int count = 0;
    for (const ProductRun& product : products)
        for (const ListFile& file : product.listFiles) count += file.lines == 0 && !file.overLimit;
    return count;
}

// Counts every merged line whatever its verdict, including those that lead to no read.
int PassRecord::LinesMerged() const {
    int count = 0;
    for (const ProductRun& product : products) count += static_cast<int>(product.lines.size());
    return count;
}

int PassRecord::FilesRead() const {
    int count = 0;
    for (const ProductRun& product : products) count += product.filesRead;
    return count;
}

std::uint64_t PassRecord::BytesRead() const {
    std::uint64_t bytes = 0;
    for (const ProductRun& product : products) bytes += product.bytesRead;
    return bytes;
}

// Lists files in the order of the notes and keeps duplicates. A folder entry contributes its files
// rather than itself, and files that failed to open are left out because their verdict has
// changed.
std::vector<std::string> PassRecord::FilesToRead() const {
    std::vector<std::string> files;
    for (const ProductRun& product : products)
        for (const ListLine& line : product.lines) {
            if (!line.folderEntry && line.verdict == pass_account::lvRead) files.push_back(line.expanded);
            for (const FolderFile& entry : line.entries)
                if (entry.verdict == pass_account::lvRead) files.push_back(entry.path);
        }
    return files;
}

// The order of the locals matters: they are destroyed in reverse, so the units are finalised while
// the recorder is still installed, and the recorder goes before the record it refers to.
PassRecord DryRun(const std::string& filterPID) {
    PassRecord record;
    record.filterPID = filterPID;
    record.systemDrive = SystemDriveVariable();
    record.systemDriveUsable = IsUsableSystemDrive(record.systemDrive);
    // Stands in the record for a pass that ends before it gets to the keeper list;
    // keeperListReached tells whether the pass confirmed it.
    record.keeperListPath = record.systemDrive + kKeeperListRelative;
    PassRecorder recorder(record);
    const RecorderScope recording(recorder);
    const PassUnits units;

    TQXAppRepoMethods& repository = AppRepoMethods();
    record.repositoryPath = WideToAnsi(repository.LibraryPath());
    record.repositoryLoaded = repository.IsAvailable();
    // The entry points are looked up only with the library loaded, so an empty list of missing
    // names means nothing until repositoryLoaded has been checked.
    if (record.repositoryLoaded)
        for (int entry = 0; entry < TQXAppRepoMethods::kEntryPointCount; ++entry)
            if (!repository.EntryPointAddress(static_cast<TQXAppRepoMethods::EntryPoint>(entry)))
                record.repositoryMissingNames.push_back(
                    TQXAppRepoMethods::EntryPointName(static_cast<TQXAppRepoMethods::EntryPoint>(entry)));

    {
        // Joined by its destructor before the record is read.
        TPreReaderManager manager(true, filterPID);
        manager.WaitForSinglePass();
    }
    return record;
}

}  // namespace prefetchctl
