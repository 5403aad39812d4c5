// One prefetch pass: the two product sources fill the folder set, then each
// folder's prefetch lists are collected, merged and pre-read, in the set's
// sorted order. An error of the repository's answers, the keeper list, a
// "PreReader.cfg" or a list file ends the whole pass without a log line.
#include <windows.h>

#include "apprepo/UQXAppRepoMeths.h"
#include "entry/PreReaderMain.h"
#include "entry/ProductFolders.h"
#include "json/JsonIntf.h"
#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "rtl/FileSystem.h"
#include "rtl/StopRequest.h"
#include "rtl/Text.h"

namespace {

const char kKeeperListRelative[] = "\\Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg";
const char kPrefetchFolder[] = "QXPrefetch\\";
const char kSwitchFile[] = "PreReader.cfg";
const char kSwitchProgram[] = "KDZozozeriv.exe";
const wchar_t kSwitchName[] = L"DarirAraDadadu";

std::string WithTrailingBackslash(std::string folder) {
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    return folder;
}

struct PassState {
    bool filterOn = false;
    std::string filterPID;
    TSortedStringList folders;
    // Each drive's type asked once per pass: under Wine the query costs
    // about half a millisecond, which over a keeper list of many items was
    // most of the sources' time.
    LocalFixedDriveTest isLocalFixedDrive;
};

// What both sources ask of a product folder before anything of it is read:
// local, existing, and holding a prefetch folder. The canonical form of the
// folder, or empty when the product is passed over.
std::string UsableProductFolder(const std::string& folder, PassState& pass) {
    if (folder.empty() || !pass.isLocalFixedDrive(folder) || !DirectoryExists(folder)) return std::string();
    return prefetch_pass::CanonicalProductFolder(WithTrailingBackslash(folder));
}

// --- Repository source --------------------------------------------------------

void AddRepositoryProducts(PassState& pass) {
    TQXAppRepoMethods& repository = AppRepoMethods();
    const IJsonArrayPtr ids = ParseJsonArray(repository.GetPIDList());
    const int count = ids->Count();
    for (int index = 0; index < count; ++index) {
        const std::wstring id = ids->GetString(index);
        const std::wstring record = repository.GetAppRecord(id);
        if (record.empty()) continue;
        const IJsonObjectPtr product = ParseJsonObject(record);
        const std::string path = WideToAnsi(product->GetString(L"path"));
        const std::string pid = WideToAnsi(product->GetString(L"pid"));
        if (pass.filterOn && !prefetch_pass::ProductIdMatches(pid, pass.filterPID)) continue;

        const std::string folder = UsableProductFolder(path, pass);
        if (folder.empty()) continue;
        if (FileExists(folder + kSwitchProgram) && repository.AppExt().GetExtValue(id, kSwitchName) != L"1")
            continue;
        if (DirectoryExists(folder + kPrefetchFolder)) pass.folders.Add(folder);
    }
}

// --- Keeper-list source -------------------------------------------------------

bool SwitchFileSaysOn(const std::string& folder) {
    const std::string switchFile = folder + kPrefetchFolder + kSwitchFile;
    if (!FileExists(switchFile)) return false;
    return LoadJsonObjectFromFile(AnsiToWide(switchFile))->GetBoolean(kSwitchName);
}

void AddKeeperListProducts(PassState& pass) {
    const std::string keeperList = SystemDriveVariable() + kKeeperListRelative;
    if (!FileExists(keeperList)) return;
    const IJsonArrayPtr items = LoadJsonArrayFromFile(AnsiToWide(keeperList));
    const int count = items->Count();
    for (int index = 0; index < count; ++index) {
        // A null item has no members: like an item without them, it names no
        // product folder.
        const IJsonObjectPtr item = items->GetObject(index);
        if (!item) continue;
        const std::string productId = WideToAnsi(item->GetString(L"productID"));
        if (pass.filterOn && !prefetch_pass::ProductIdMatches(productId, pass.filterPID)) continue;

        const std::string folder =
            UsableProductFolder(prefetch_pass::FolderPartOf(WideToAnsi(item->GetString(L"exe"))), pass);
        if (folder.empty() || !DirectoryExists(folder + kPrefetchFolder)) continue;
        if (FileExists(folder + kSwitchProgram) && !SwitchFileSaysOn(folder)) continue;
        pass.folders.Add(folder);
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
    // begins.
    const PreReadPassScope share;
    TSortedStringList listFiles;
    for (const std::string& folder : pass.folders) {
        if (StopRequested()) return;
        listFiles.Clear();
        CollectPrefetchFiles(folder + kPrefetchFolder, listFiles);
        if (!listFiles.Empty()) PreReadPrefetchFiles(listFiles, folder);
    }
}
