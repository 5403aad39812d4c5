// One prefetch pass: the two product sources fill the folder set, then each
// folder's prefetch lists are collected, merged and pre-read, in the set's
// sorted order. An error of the repository's answers, the keeper list, a
// "PreReader.cfg" or a list file ends the whole pass without a log line; a
// keeper list or "PreReader.cfg" over the size limit ends it with one.
#include <windows.h>

#include <cstdint>

#include "apprepo/UQXAppRepoMeths.h"
#include "entry/PreReaderMain.h"
#include "entry/ProductFolders.h"
#include "json/JsonIntf.h"
#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PassAccount.h"
#include "rtl/Exceptions.h"
#include "rtl/FileNames.h"
#include "rtl/FileSystem.h"
#include "rtl/StopRequest.h"
#include "rtl/Stream.h"
#include "rtl/Text.h"

namespace {

const char kKeeperListRelative[] = "\\Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg";
const char kPrefetchFolder[] = "QXPrefetch\\";
const char kSwitchFile[] = "PreReader.cfg";
const char kSwitchProgram[] = "KDZozozeriv.exe";
const wchar_t kSwitchName[] = L"DarirAraDadadu";

// What both sources ask of a product folder before anything of it is read:
// local, existing, and holding a prefetch folder (a relative folder would
// resolve against the host's current folder, and a network or removable one
// would make a privileged host reach out to a server or wait on a system
// prompt). The canonical form of the folder, or empty when the product is
// passed over. A folder with a name that the path calls take for a device is
// passed over too: asking whether "C:\Prod\COM1" exists opens the serial
// port. isLocal asks each drive's type once per pass: under Wine the
// query costs about half a millisecond, which over a keeper list of many
// items was most of the sources' time.
std::string UsableProductFolder(const std::string& folder, LocalFixedDriveTest& isLocal) {
    if (folder.empty() || !isLocal(folder) || HasDeviceNameComponent(folder) || !DirectoryExists(folder))
        return std::string();
    return prefetch_pass::CanonicalProductFolder(WithTrailingBackslash(folder));
}

// The account of a pass hears why a product was taken or passed over.
using pass_account::ProductVerdict;

void NoteProduct(pass_account::ProductSource source, const std::string& id, const std::string& given,
                 const std::string& folder, ProductVerdict verdict,
                 const std::string* switchValue = nullptr) {
    if (pass_account::PassAccount* account = pass_account::Current())
        account->Product(source, id, given, folder, verdict, switchValue);
}

void NoteProduct(pass_account::ProductSource source, const std::wstring& id, const std::string& given,
                 const std::string& folder, ProductVerdict verdict,
                 const std::wstring* switchValue = nullptr) {
    pass_account::PassAccount* const account = pass_account::Current();
    if (!account) return;
    const std::string value = switchValue ? WideToAnsi(*switchValue) : std::string();
    account->Product(source, WideToAnsi(id), given, folder, verdict, switchValue ? &value : nullptr);
}

// Why UsableProductFolder refused folder.
ProductVerdict UnusableFolderVerdict(const std::string& folder) {
    if (folder.empty()) return pass_account::pvNoFolder;
    if (!IsLocalFixedDrivePath(folder)) return pass_account::pvNotLocal;
    if (HasDeviceNameComponent(folder)) return pass_account::pvDeviceName;
    return pass_account::pvMissingFolder;
}

// Only with an account listening: the verdict asks the drive's type again.
template <typename Id>
void NoteUnusableFolder(pass_account::ProductSource source, const Id& id, const std::string& given) {
    if (pass_account::Current()) NoteProduct(source, id, given, std::string(), UnusableFolderVerdict(given));
}

struct PassState {
    bool filterOn = false;
    std::string filterPID;
    TSortedStringList folders;
    LocalFixedDriveTest isLocal;
};

// --- Repository source --------------------------------------------------------

void AddRepositoryProducts(PassState& pass) {
    TQXAppRepoMethods& repository = AppRepoMethods();
    const IJsonArrayPtr ids = ParseJsonArray(repository.GetPIDList());
    const int count = ids->Count();
    for (int index = 0; index < count; ++index) {
        if (StopRequested()) return;
        const std::wstring id = ids->GetString(index);
        const std::wstring record = repository.GetAppRecord(id);
        if (record.empty()) {
            NoteProduct(pass_account::psRepository, id, std::string(), std::string(),
                        pass_account::pvNoRecord);
            continue;
        }
        const IJsonObjectPtr product = ParseJsonObject(record);
        const std::wstring widePath = product->GetString(L"path");
        const std::string pid = WideToAnsi(product->GetString(L"pid"));
        // The filter matches an ID of the same length, ASCII letters in either case.
        if (pass.filterOn && !SameTextAscii(pid, pass.filterPID)) {
            NoteProduct(pass_account::psRepository, id, WideToAnsi(widePath), std::string(),
                        pass_account::pvOtherProduct);
            continue;
        }
        std::string path;
        if (!TryExactAnsiPath(widePath, path)) {
            NoteProduct(pass_account::psRepository, id, AnsiNameForLog(widePath), std::string(),
                        pass_account::pvUnspellable);
            continue;
        }

        const std::string folder = UsableProductFolder(path, pass.isLocal);
        if (folder.empty()) {
            NoteUnusableFolder(pass_account::psRepository, id, path);
            continue;
        }
        std::wstring switchValue;
        const bool switched = FileExists(folder + kSwitchProgram);
        if (switched && (switchValue = repository.AppExt().GetExtValue(id, kSwitchName)) != L"1") {
            NoteProduct(pass_account::psRepository, id, path, folder, pass_account::pvSwitchedOff,
                        &switchValue);
            continue;
        }
        if (!DirectoryExists(folder + kPrefetchFolder)) {
            NoteProduct(pass_account::psRepository, id, path, folder, pass_account::pvNoPrefetchFolder);
            continue;
        }
        const bool added = pass.folders.Add(folder);
        NoteProduct(pass_account::psRepository, id, path, folder,
                    added ? pass_account::pvTaken : pass_account::pvNamedTwice,
                    switched ? &switchValue : nullptr);
    }
}

// --- Keeper-list source -------------------------------------------------------

// Far above any real keeper list or switch file (a few kilobytes), and low
// enough that a pass in a 32-bit host never runs out of memory on one: a
// document costs the reader many times its size in nodes.
constexpr std::int64_t kJsonFileLimit = 16 * 1024 * 1024;

// The JSON file fileName, read as LoadJsonValueFromFile reads it, when it is
// not over the limit. One that is over it is not read: that is an error of
// the file as much as an unreadable one, and it ends the pass as that would,
// with a log line saying why. The size is taken on the open handle, which
// keeps writers out, so the file cannot grow past it while it is read.
IJsonValuePtr LoadPassJsonFile(const std::string& fileName) {
    TFileStream file(FileApiToWide(fileName), TFileStream::Mode::OpenReadSharingRead);
    const std::int64_t size = file.Size();
    if (size > kJsonFileLimit) {
        const std::string message =
            Format("PreReaderMain file over the 16 MiB limit, the pass ends: %s (%s bytes)", fileName.c_str(),
                   IntToStr(size).c_str());
        WriteLog(message);
        throw Exception(message);
    }
    IJsonValuePtr value = ParseJsonValue(L"{}");
    value->LoadFromStream(file, false);
    return value;
}

// The product's PreReader.cfg: absent, or its switch off or on.
enum class SwitchFile { absent, off, on };

SwitchFile ReadSwitchFile(const std::string& folder) {
    const std::string switchFile = folder + kPrefetchFolder + kSwitchFile;
    if (!FileExists(switchFile)) return SwitchFile::absent;
    pass_account::NoteReadingFile(switchFile);
    return LoadPassJsonFile(switchFile)->AsObject()->GetBoolean(kSwitchName) ? SwitchFile::on
                                                                             : SwitchFile::off;
}

void AddKeeperListProducts(PassState& pass) {
    const std::string drive = SystemDriveVariable();
    const std::string keeperList = drive + kKeeperListRelative;
    // Read each pass: SYSTEMDRIVE may have gone since the repository was bound.
    const bool exists = IsUsableSystemDrive(drive) && FileExists(keeperList);
    pass_account::NoteKeeperList(keeperList, exists);
    if (!exists) return;
    pass_account::NoteReadingFile(keeperList);
    const IJsonArrayPtr items = LoadPassJsonFile(keeperList)->AsArray();
    const int count = items->Count();
    pass_account::NoteKeeperListItems(count);
    for (int index = 0; index < count; ++index) {
        if (StopRequested()) return;
        pass_account::NoteKeeperListItem(index);
        // A null item has no members: like an item without them, it names no
        // product folder.
        const IJsonObjectPtr item = items->GetObject(index);
        if (!item) {
            NoteProduct(pass_account::psKeeperList, "", "", "", pass_account::pvNullItem);
            continue;
        }
        const std::string productId = WideToAnsi(item->GetString(L"productID"));
        // Matched as the repository's IDs are.
        if (pass.filterOn && !SameTextAscii(productId, pass.filterPID)) {
            NoteProduct(pass_account::psKeeperList, productId, "", "", pass_account::pvOtherProduct);
            continue;
        }

        const std::wstring exe = item->GetString(L"exe");
        std::string program;
        if (!TryExactAnsiPath(exe, program)) {
            NoteProduct(pass_account::psKeeperList, productId, AnsiNameForLog(exe), "",
                        pass_account::pvUnspellable);
            continue;
        }
        const std::string given = prefetch_pass::FolderPartOf(program);
        const std::string folder = UsableProductFolder(given, pass.isLocal);
        if (folder.empty()) {
            NoteUnusableFolder(pass_account::psKeeperList, productId, given);
            continue;
        }
        if (!DirectoryExists(folder + kPrefetchFolder)) {
            NoteProduct(pass_account::psKeeperList, productId, given, folder,
                        pass_account::pvNoPrefetchFolder);
            continue;
        }
        // Not static: the first use of a function's static that needs a
        // constructor makes the runtime set up a condition variable (two
        // semaphores) that nothing gives back when the library is freed.
        const std::string kOn = "true", kOff = "false";
        const bool switched = FileExists(folder + kSwitchProgram);
        if (switched) {
            const SwitchFile state = ReadSwitchFile(folder);
            if (state != SwitchFile::on) {
                NoteProduct(
                    pass_account::psKeeperList, productId, given, folder,
                    state == SwitchFile::absent ? pass_account::pvNoSwitchFile : pass_account::pvSwitchedOff,
                    state == SwitchFile::absent ? nullptr : &kOff);
                continue;
            }
        }
        const bool added = pass.folders.Add(folder);
        NoteProduct(pass_account::psKeeperList, productId, given, folder,
                    added ? pass_account::pvTaken : pass_account::pvNamedTwice, switched ? &kOn : nullptr);
    }
}

}  // namespace

void TPreReaderManager::DoPrefetch() {
    WriteLog("MainPrefetch FilterPID:" + FilterPID_);
    if (!AppRepoMethods().IsAvailable()) return;

    PassState pass;
    pass.filterOn = !FilterPID_.empty();
    pass.filterPID = FilterPID_;
    {
        // The sources' documents are gone once they have filled the set; the
        // memory kept for them goes back before the long pre-read.
        const JsonMemoryTrimScope trim;
        AddRepositoryProducts(pass);
        AddKeeperListProducts(pass);
    }

    // What the products' lists share, their memory budget among it: the
    // memory free now, when the sources' documents are gone and the reading
    // begins; and the drive types the sources asked. A service pass, which
    // nobody waits for, gives way to the programs that read the disk
    // meanwhile; a MainPrefetch pass is waited for, often by the product
    // about to start, and reads at full speed.
    const PreReadPassScope share(pass.isLocal, runOnce_ ? ppWaitedFor : ppBackground);
    TSortedStringList listFiles;
    for (const std::string& folder : pass.folders) {
        if (StopRequested()) return;
        listFiles.Clear();
        pass_account::NoteProductFolder(folder);
        CollectPrefetchFiles(folder + kPrefetchFolder, listFiles);
        if (!listFiles.Empty()) PreReadPrefetchFiles(listFiles, folder);
    }
}
