// PreReadImageFromPF: interprets one product's merged prefetch list. The
// directives at its head set the filters, every line has its path variables
// expanded, folder entries ("...\*") are walked and filtered, file entries
// are taken as they stand, and each eligible file goes to PreReadImage,
// all of them through the pass's read buffer, until the pass's memory
// budget is reached. A stop request of the calling thread is looked at
// between files and ends the list quietly.
//
// Per file, the work beside the reads is kept to what the system cannot
// spare: the size comes from the folder listing or the attributes that
// showed the file exists, so the open file is not asked again, and the
// system version that chooses how files are warmed is asked once per list.
// What is left (the listings and attribute queries) runs one thread ahead
// of the reads where a list has a walk or many lines.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <span>
#include <vector>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/FolderListing.h"
#include "prereader/ListFilters.h"
#include "prereader/ListLookAhead.h"
#include "prereader/PassAccount.h"
#include "prereader/PathVariables.h"
#include "prereader/PreReadPaths.h"
#include "prereader/PreReadTesting.h"
#include "prereader/PassShare.h"
#include "prereader/ReadAhead.h"
#include "rtl/Exceptions.h"
#include "rtl/FileNames.h"
#include "rtl/FileSystem.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"
#include "rtl/Thread.h"

namespace {

using prereader::ListFilters;

constexpr std::int64_t kSizeCap = 104857600;  // 100 MiB; larger files under folder entries are skipped
constexpr std::uint32_t kChunk = 1048576;
constexpr double kReadThroughVersion = 6.0;  // Windows Vista
// A list of file entries only is interpreted ahead of its reads from this
// many lines on: an attribute query a line, against a thread's start.
constexpr std::size_t kLinesWorthAThread = 256;

std::atomic<bool> lookAheadAllowed{true};
std::atomic<bool> readAheadAllowed{true};

// The size of path when it names an existing file (a folder does not
// count), from one attribute query.
std::optional<std::uint64_t> ExistingFileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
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

// One list: its interpretation (the filters and variable values of the
// list; what each line stands for) and its reading, with what it shares
// with the other lists of its pass (the read buffer, the drive types, the
// memory budget), or has to itself outside a pass. The interpretation finds
// files and hands them to the reading side as ReadSteps; the reading side
// does everything with an effect. A list worth it is interpreted one thread
// ahead of its reads (prereader/ListLookAhead.h).
class ListReader {
public:
    ListReader(std::span<const std::string> lines, const std::string& productFolder)
        : filters_(ListFilters::FromListHead(lines)),
          variables_(productFolder),
          readThrough_(GetOSVersion() >= kReadThroughVersion),
          share_(prereader::PassShare::Current()) {
        if (!share_) share_ = &ownShare_.emplace();
    }

    // Stops early, without another log line, when the thread is asked to stop.
    void ReadLines(std::span<const std::string> lines) {
        pass_account::NoteListFilters(filters_.FilterExt(), filters_.FilterDir());
        const bool ended = LookAheadPays(lines) ? ReadLookingAhead(lines) : ReadInTurn(lines);
        if (!ended) return;
        if (ownShare_) ownShare_->budget.LogWhatWasLeft();
        WriteLog("PreReadImageFromPF end");
    }

private:
    // --- The interpretation ---------------------------------------------------

    // False when a stop request ended it.
    bool Interpret(std::span<const std::string> lines, prereader::ReadStepSink& sink) {
        for (const std::string& line : lines) {
            if (StopRequested()) return false;
            InterpretLine(line, sink);
            sink.LineDone();
        }
        return true;
    }

    void InterpretLine(const std::string& written, prereader::ReadStepSink& sink) {
        std::string line = written;
        if (!variables_.Expand(line))
            return pass_account::NoteLine(written, line, false, pass_account::lvUnresolvedVariable);
        // Only paths on local fixed drives: a relative path would resolve
        // against the host's current folder, a network path or drive would
        // make the host authenticate to a remote server, an empty removable
        // or CD drive may stop the pass on a system prompt, and a device path
        // may block for ever. Nor a path with a name that the path calls
        // take for a device: "...\com1.dll" would open the serial port.
        if (!line.empty() && line.back() == '*') {
            const std::string path = line.substr(0, line.size() - 1);
            if (!share_->isLocalFixedDrive(path))
                return pass_account::NoteLine(written, path, true, pass_account::lvNotLocal);
            if (HasDeviceNameComponent(path)) return PassOverDevice(written, path, true);
            pass_account::NoteLine(written, path, true, pass_account::lvRead);
            InterpretFolderEntry(path, sink);
        } else if (!share_->isLocalFixedDrive(line)) {
            pass_account::NoteLine(written, line, false, pass_account::lvNotLocal);
        } else if (HasDeviceNameComponent(line)) {
            PassOverDevice(written, line, false);
        } else if (const std::optional<std::uint64_t> size = ExistingFileSize(line)) {
            pass_account::NoteLine(written, line, false, pass_account::lvRead);
            sink.Take({std::move(line), *size, prereader::ReadStep::Kind::fileEntry});
        } else {
            pass_account::NoteLine(written, line, false, pass_account::lvMissing);
        }
    }

    static void PassOverDevice(const std::string& written, const std::string& path, bool folderEntry) {
        WriteLog("PreReadImageFromPF: passed over a device name: " + path);
        pass_account::NoteLine(written, path, folderEntry, pass_account::lvDeviceName);
    }

    void InterpretFolderEntry(const std::string& path, prereader::ReadStepSink& sink) {
        // Without a log to write the count to first, the entries go to the
        // reading side as the walk finds them.
        if (sink.Streams()) {
            prereader::ListFolderTree(path, prereader::FolderWalkOptions{},
                                      [this, &sink](prereader::FolderEntry& entry) { TakeListed(entry, sink); });
            return;
        }
        std::vector<prereader::FolderEntry> listing;
        prereader::ListFolderTree(path, prereader::FolderWalkOptions{},
                                  [&listing](prereader::FolderEntry& entry) { listing.push_back(std::move(entry)); });
        // A walk cut short by a stop has no count worth logging.
        if (StopRequested()) return;
        WriteLog(Format("DirFileToList: %s count: %s", path.c_str(),
                        IntToStr(static_cast<std::int64_t>(listing.size())).c_str()));
        // Handed on as one run, so that the reading side can read ahead in it.
        std::vector<prereader::ReadStep> steps;
        steps.reserve(listing.size());
        for (prereader::FolderEntry& entry : listing) steps.push_back(StepOf(entry));
        listing = {};
        sink.TakeRun(steps);
    }

    // An entry below a folder entry as the reading side takes it: passed
    // over when a filter or the size cap leaves it out.
    prereader::ReadStep StepOf(prereader::FolderEntry& entry) const {
        // Signed as the size cap and the account take it.
        const std::int64_t size = static_cast<std::int64_t>(entry.size);
        using Kind = prereader::ReadStep::Kind;
        const Kind kind = size > kSizeCap || filters_.IsFilteredExt(entry.path) || filters_.IsFilteredDir(entry.path)
                              ? Kind::passedOver
                          : entry.isFolder ? Kind::subfolder
                                           : Kind::folderFile;
        return {std::move(entry.path), entry.size, kind};
    }

    // An entry below a folder entry: passed over here when a filter or the
    // size cap leaves it out, otherwise handed on.
    void TakeListed(prereader::FolderEntry& entry, prereader::ReadStepSink& sink) {
        prereader::ReadStep step = StepOf(entry);
        if (step.kind == prereader::ReadStep::Kind::passedOver)
            return NoteFolderFile(filters_, step.path, static_cast<std::int64_t>(step.size), false, true);
        sink.Take(std::move(step));
    }

    // --- The reading side -----------------------------------------------------

    // Reads each step as the interpretation finds it, on this thread.
    class InTurn final : public prereader::ReadStepSink {
    public:
        explicit InTurn(ListReader& reader) : reader_(reader) {}
        void Take(prereader::ReadStep&& step) override { reader_.Read(step); }
        void TakeRun(std::vector<prereader::ReadStep>& steps) override { reader_.ReadRun(steps); }
        bool Streams() const override { return false; }

    private:
        ListReader& reader_;
    };

    bool ReadInTurn(std::span<const std::string> lines) {
        InTurn sink(*this);
        return Interpret(lines, sink);
    }

    // The interpretation one thread ahead. Only where nothing but the reads
    // has an effect while the interpretation runs (no debug log, no account
    // of the pass listening: their lines would otherwise come in another
    // order), and where the list has a walk or enough lines to make up for
    // a thread.
    bool LookAheadPays(std::span<const std::string> lines) const {
        if (SimpleLog::IsSwitchOn() || pass_account::Current() || !lookAheadAllowed.load()) return false;
        if (lines.size() >= kLinesWorthAThread) return true;
        for (const std::string& line : lines)
            if (!line.empty() && line.back() == '*') return true;
        return false;
    }

    bool ReadLookingAhead(std::span<const std::string> lines) {
        std::optional<prereader::ListLookAhead> ahead;
        try {
            ahead.emplace([this, lines](prereader::ReadStepSink& sink) { Interpret(lines, sink); });
        } catch (const EThread&) {
            return ReadInTurn(lines);
        }
        std::vector<prereader::ReadStep> batch;
        while (ahead->Next(batch))
            if (!ReadRun(batch)) return false;
        if (StopRequested()) return false;
        // An error of the interpretation ends the list as it would on this thread.
        if (const std::exception_ptr error = ahead->Error()) std::rethrow_exception(error);
        return true;
    }

    // Steps in the order given, with reads ahead where they pay; false when
    // a stop request ended the run.
    bool ReadRun(std::span<const prereader::ReadStep> steps) {
        BeginRun(steps);
        bool ended = true;
        for (const prereader::ReadStep& step : steps) {
            if (StopRequested()) {
                ended = false;
                break;
            }
            Read(step);
        }
        EndRun();
        return ended;
    }

    void Read(const prereader::ReadStep& step) {
        // Where in the run it stands, when it is part of one.
        std::optional<std::size_t> inRun;
        if (!run_.empty() && &step >= run_.data() && &step < run_.data() + run_.size()) {
            inRun = static_cast<std::size_t>(&step - run_.data());
            Advance(*inRun);
        }
        if (step.kind == prereader::ReadStep::Kind::passedOver)
            return NoteFolderFile(filters_, step.path, static_cast<std::int64_t>(step.size), false, true);
        if (step.kind == prereader::ReadStep::Kind::fileEntry) return ReadLogged(step.path, step.size, inRun);
        // Over the budget, the files below a folder entry are passed over
        // without a line each.
        if (share_->budget.Reached()) {
            if (step.kind == prereader::ReadStep::Kind::folderFile) {
                share_->budget.PassOver(step.size);
                NoteFolderFile(filters_, step.path, static_cast<std::int64_t>(step.size), false, false);
                pass_account::NoteFileLeftUnread(step.path, step.size, 0, pass_account::lvOverBudget);
            }
            return;
        }
        if (SimpleLog::IsSwitchOn()) WriteLog("DirFileToList:" + step.path);
        const bool isFolder = step.kind == prereader::ReadStep::Kind::subfolder;
        NoteFolderFile(filters_, step.path, static_cast<std::int64_t>(step.size), isFolder, false);
        // A subfolder's entry: opening it as a file could only fail.
        if (!isFolder) ReadLogged(step.path, step.size, inRun);
    }

    // An error while reading one file skips that file only. What was read
    // counts against the budget at the size that was found for it; a file
    // read before in the pass, by another name, is not read or counted
    // again; and a file larger than what is left of the budget is read up
    // to the budget's end. inRun: the file's place in the run being read,
    // where the reads ahead are.
    void ReadLogged(const std::string& fileName, std::uint64_t size, std::optional<std::size_t> inRun = {}) {
        if (share_->budget.Reached()) {
            share_->budget.PassOver(size);
            pass_account::NoteFileLeftUnread(fileName, size, 0, pass_account::lvOverBudget);
            return;
        }
        prereader::ReadBounds bounds;
        bounds.maxBytes = share_->budget.Left();
        bounds.filesRead = &share_->filesRead;
        try {
            // A dry run of the pass opens the file as the read would, and
            // tells what came of it, instead of reading it.
            if (!prereader_testing::ReadGoesOn(fileName)) {
                const unsigned long error = readThrough_ ? prereader::ProbeReadThrough(fileName, &bounds)
                                                         : prereader::ProbeMappedImage(fileName, &bounds);
                pass_account::NoteFileOpened(fileName, error);
                if (bounds.readBefore)
                    pass_account::NoteFileLeftUnread(fileName, size, 0, pass_account::lvReadBefore);
                else if (error == 0)
                    Charge(fileName, size, std::min(size, bounds.maxBytes), bounds);
                return;
            }
            // A background pass gives way between files to whoever else reads the disk.
            prereader::PassPace* const pace = share_->pace ? &*share_->pace : nullptr;
            if (pace && !pace->BeforeRead()) return;
            std::optional<prereader::AheadRead> ahead;
            std::uint64_t waited = 0;
            if (inRun) {
                ReadAheadOf(*inRun);
                const std::int64_t asked = prereader::ReadClockTicks();
                if (share_->ahead) ahead = share_->ahead->Take(runBase_ + *inRun);
                waited = prereader::ReadClockMicrosSince(asked);
            }
            // Only a read made while no other of the pass's reads is in
            // flight tells the pace what the disk gives one reader.
            const bool alone = !ahead && (!share_->ahead || share_->ahead->InFlight() == 0);
            const std::int64_t began = prereader::ReadClockTicks();
            bool read = false;
            if (ahead)
                read = prereader::TakeAheadRead(fileName, *ahead, &bounds);
            else if (readThrough_)
                read = prereader::ReadThroughCache(fileName, 0, kChunk, share_->buffer, size, &bounds, pace);
            else
                read = prereader::TouchMappedImage(fileName, 0, &bounds);
            const std::uint64_t micros = ahead ? ahead->micros : prereader::ReadClockMicrosSince(began);
            // A read ahead waited behind the others in flight: what tells
            // whether the disk moves a head is how long the pass waited for
            // it (on one head, an access for every file), not its own time.
            share_->depth.Took(ahead ? waited : micros);
            const std::uint64_t readBytes = readThrough_ ? bounds.bytesRead : std::min(size, bounds.maxBytes);
            if (pace && alone) pace->ReadTook(micros, read ? readBytes : 0);
            if (read) Charge(fileName, size, readBytes, bounds);
        } catch (const std::exception& error) {
            WriteLog(std::string("PreReadImageFromPF Exception:") + error.what());
        } catch (...) {
            WriteLog("PreReadImageFromPF Exception:");
        }
    }

    // --- Reads ahead of their turn (prereader/ReadAhead.h) -------------------

    void BeginRun(std::span<const prereader::ReadStep> steps) {
        run_ = steps;
        runBase_ = nextRunBase_;
        nextRunBase_ += steps.size();
        frontier_ = 0;
        frontierBytes_ = 0;
    }

    // Reads started ahead and not come to (a stop ended the run) are dropped.
    void EndRun() {
        if (share_->ahead) share_->ahead->DropAll();
        run_ = {};
    }

    // The bytes a step's read counts against the budget in its turn.
    static std::uint64_t Counted(const prereader::ReadStep& step) {
        using Kind = prereader::ReadStep::Kind;
        return step.kind == Kind::fileEntry || step.kind == Kind::folderFile ? step.size : 0;
    }

    // The reading side comes to run_[index].
    void Advance(std::size_t index) {
        if (index < frontier_) {
            frontierBytes_ -= std::min(frontierBytes_, Counted(run_[index]));
        } else {
            frontier_ = index + 1;
            frontierBytes_ = 0;
        }
    }

    // Before run_[index] is read: the steps after it are read ahead, as
    // many as the helpers take, while the reads come quickly (ReadDepth),
    // each a small file, and only as far as the budget is sure to let the
    // run read every step up to it in its turn: near the budget's end the
    // reads go one by one, so that what is read is what one reader reads.
    // The image path maps one file at a time, and a dry run reads nothing.
    void ReadAheadOf(std::size_t index) {
        if (!readThrough_ || !readAheadAllowed.load() || prereader_testing::ReadSeamInstalled() ||
            !share_->depth.Several() || StopRequested())
            return;
        try {
            if (!share_->ahead) {
                const prereader::PassPace* const pace = share_->pace ? &*share_->pace : nullptr;
                share_->ahead = std::make_unique<prereader::ReadAhead>(
                    [pace](const std::string& path, std::uint64_t size, std::uint64_t maxBytes,
                           prereader::ReadBuffer& buffer) {
                        return prereader::ReadAheadOfTurn(path, size, maxBytes, buffer, pace);
                    });
            }
            prereader::ReadAhead& ahead = *share_->ahead;
            const std::uint64_t left = share_->budget.Left();
            std::uint64_t before = Counted(run_[index]) + frontierBytes_;
            while (frontier_ < run_.size() && ahead.HasRoom()) {
                const prereader::ReadStep& next = run_[frontier_];
                const std::uint64_t bytes = Counted(next);
                if (before > left || bytes > left - before) break;
                // Only files, and only small ones, are worth a helper.
                const bool worth = (next.kind == prereader::ReadStep::Kind::fileEntry ||
                                    next.kind == prereader::ReadStep::Kind::folderFile) &&
                                   next.size <= prereader::ReadAhead::kLargestFile;
                if (worth && !ahead.Start(runBase_ + frontier_, next.path, next.size, left - before)) break;
                before += bytes;
                frontierBytes_ += bytes;
                ++frontier_;
            }
        } catch (...) {
            // Without reads ahead the files are read in their turn.
        }
    }

    // A read that the budget ended short of the file's size counts what it
    // read; any other, the size.
    void Charge(const std::string& fileName, std::uint64_t size, std::uint64_t readBytes,
                const prereader::ReadBounds& bounds) {
        if (readBytes < size && readBytes >= bounds.maxBytes) {
            share_->budget.ChargePart(readBytes, size);
            pass_account::NoteFileLeftUnread(fileName, size, readBytes, pass_account::lvOverBudget);
            return;
        }
        share_->budget.Charge(size);
    }

    const ListFilters filters_;
    // Used by the interpretation only, which resolves a variable when it
    // first meets it.
    const prereader::PathVariables variables_;
    const bool readThrough_;  // else the image path of systems before Vista
    // The drive types are asked by the interpretation only; the budget and
    // the buffer are the reading side's.
    prereader::PassShare* share_;
    std::optional<prereader::PassShare> ownShare_;

    // The run being read (a folder listing, or a batch found ahead), and
    // where its reads ahead stand: run_[frontier_] is the first step not yet
    // looked at, and frontierBytes_ what the steps between the one being
    // read and it count against the budget. Every run's steps have ordinals
    // of their own, from runBase_.
    std::span<const prereader::ReadStep> run_;
    std::uint64_t runBase_ = 0;
    std::uint64_t nextRunBase_ = 0;
    std::size_t frontier_ = 0;
    std::uint64_t frontierBytes_ = 0;
};

// A list is written in the ANSI code page. In a host whose file calls read
// the OEM one, its lines are spelled in that first, each in its place (the
// directives count places); a line that cannot be spelled there exactly
// becomes an empty one, which reads nothing.
std::vector<std::string> SpelledForFileCalls(std::span<const std::string> lines) {
    std::vector<std::string> spelled(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!TryFileApiSpelling(lines[i], spelled[i])) {
            WriteLog("PreReadImageFromPF: passed over a line the file calls' code page cannot spell: " +
                     lines[i]);
            spelled[i].clear();
        }
    return spelled;
}

void Interpret(std::span<const std::string> lines, const std::string& productFolder) {
    // Any error other than one of PreReadImage ends this list, without the
    // end line; the caller is not told.
    try {
        WriteLog("PreReadImageFromPF begin");
        std::vector<std::string> spelled;
        if (FileApiCodePage() != ::GetACP()) {
            spelled = SpelledForFileCalls(lines);
            lines = spelled;
        }
        ListReader(lines, productFolder).ReadLines(lines);
    } catch (...) {
    }
}

}  // namespace

namespace prereader_testing {
void SetListLookAhead(bool allowed) {
    lookAheadAllowed.store(allowed);
}
void SetReadAhead(bool allowed) {
    readAheadAllowed.store(allowed);
}
}  // namespace prereader_testing

void PreReadImageFromPF(const TSortedStringList& lines, const std::string& productFolder) {
    Interpret(std::span<const std::string>(lines.begin(), lines.end()), productFolder);
}

void PreReadImageFromPF(const TStringList& lines, const std::string& productFolder) {
    Interpret(std::span<const std::string>(lines.begin(), lines.end()), productFolder);
}
