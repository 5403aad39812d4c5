// prefetchctl check, run as a real process over a fixture machine, against
// a real pass of the library run in this process over the same fixture:
// both must find the same files, check must neither read nor delete, and
// every reason check gives must be the pass's own. Also the exit codes of
// check and run, and run's refusal of a library that is not this one.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "HostFixture.h"
#include "PreReaderTestSupport.h"
#include "apprepo/UQXAppRepoMeths.h"
#include "entry/PreReaderMain.h"
#include "json/JsonIntf.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"
#include "rtl/Thread.h"
#include "scheduler/f_AllocateHWndUtils.h"
#include "scheduler/f_Scheduler.h"

namespace {

using hosttest::HostFixture;
using hosttest::KeeperItem;
using hosttest::RepoProduct;

// The quotes are added and nothing inside is escaped. A text that holds a quote itself, or ends
// with a backslash, would change how the usual Windows argument rules split the command line, so
// callers pass file names and fixture paths with a name at their end.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The arguments go onto the command line as they stand, so a test quotes paths in them itself. The
// system drive comes last, which points the child process at the fixture and leaves this process's
// environment alone. An option left without its value at the end of the arguments is therefore
// followed by another option, not by the end of the line.
testsupport::ProcessResult Prefetchctl(const HostFixture& machine, const std::string& arguments) {
    return testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " " + arguments + " --system-drive " +
                                   Quoted(machine.SystemDrive()));
}

// The fixture's own copy of the product DLL, whose debug log stays in the fixture.
std::string DllOf(const HostFixture& machine) {
    return machine.Root() + "bin\\RAVuzEziZudevu.dll";
}

// Exit code 1 is accepted beside 0 because check also uses it when a pass would read nothing, and
// its document is still wanted then. A higher code fails the test but does not stop it, since a
// gtest ASSERT cannot be used in a function that returns a value. The --files option is passed
// along with --json, and the callers then look for single files under "entries".
JsonPtr<IJsonObject> CheckJson(const HostFixture& machine, const std::string& arguments = "") {
    const testsupport::ProcessResult result = Prefetchctl(machine, "check --json --files " + arguments);
    EXPECT_LE(result.exitCode, 1u) << result.err;
    return ParseJsonObject(Utf8ToWide(result.out));
}

// Fixture paths and the names recorded from a pass are narrow strings, so check's wide texts are
// brought to the ANSI code page before they are compared or used as map keys.
std::string Text(const std::wstring& text) {
    return WideToAnsi(text);
}

// The files check says a pass would read, in the pass's order.
std::vector<std::string> FilesOfCheck(const JsonPtr<IJsonObject>& check) {
    // A line counts only when its own outcome is "read". A file line then adds its expanded path,
    // and a folder entry adds those of its entries that are "read" themselves, at the place where
    // the folder line stands. This keeps the result comparable, element by element, with the order
    // in which a pass reads.
    std::vector<std::string> files;
    const auto products = check->GetArray(L"products");
    for (int p = 0; p < products->Count(); ++p) {
        const auto lines = products->GetObject(p)->GetArray(L"lines");
        for (int l = 0; l < lines->Count(); ++l) {
            const auto line = lines->GetObject(l);
            if (line->GetString(L"outcome") != L"read") continue;
            if (line->GetString(L"kind") == L"file") files.push_back(Text(line->GetString(L"expanded")));
            const auto entries = line->GetArray(L"entries");
            // The null test is needed because a line may carry no "entries" array, as one that
            // names a single file has nothing to walk.
            for (int e = 0; entries && e < entries->Count(); ++e)
                if (entries->GetObject(e)->GetString(L"outcome") == L"read")
                    files.push_back(Text(entries->GetObject(e)->GetString(L"path")));
        }
    }
    return files;
}

// Every reason check gives, keyed by the line as written, the file below a
// folder entry, or "<source>:<id>" for a product of a source.
std::map<std::string, std::string> ReasonsOfCheck(const JsonPtr<IJsonObject>& check) {
    // Products, lines, files and loops share one map, and a later entry replaces an earlier one
    // with the same key. A test that looks up a line as written must therefore use a text that no
    // other taken product's list also holds. A line that is read appears too, with an empty
    // reason.
    std::map<std::string, std::string> reasons;
    const auto sources = check->GetArray(L"sourceProducts");
    for (int s = 0; s < sources->Count(); ++s) {
        const auto product = sources->GetObject(s);
        // For a product of a source the text comes from "verdict", not "reason", so a product that
        // is accepted shows up as "taken". The keys look like "repository:LINES" or "keeper
        // list:AGAIN", and the source name keeps equal IDs of the two sources apart.
        reasons[Text(product->GetString(L"source") + L":" + product->GetString(L"id"))] =
            Text(product->GetString(L"verdict"));
    }
    const auto products = check->GetArray(L"products");
    for (int p = 0; p < products->Count(); ++p) {
        const auto lines = products->GetObject(p)->GetArray(L"lines");
        for (int l = 0; l < lines->Count(); ++l) {
            const auto line = lines->GetObject(l);
            reasons[Text(line->GetString(L"written"))] = Text(line->GetString(L"reason"));
            const auto entries = line->GetArray(L"entries");
            for (int e = 0; entries && e < entries->Count(); ++e)
                reasons[Text(entries->GetObject(e)->GetString(L"path"))] =
                    Text(entries->GetObject(e)->GetString(L"reason"));
            // Folder loops are listed as bare paths with no reason of their own, so the reason is
            // supplied here. The paths end with a backslash, which keeps them distinct from files.
            const auto loops = line->GetArray(L"folderLoops");
            for (int f = 0; loops && f < loops->Count(); ++f)
                reasons[Text(loops->GetString(f))] = "folder-loop";
        }
    }
    return reasons;
}

// What the read seam saw of a real pass run in this process, as
// MainPrefetch runs it, with machine as the system drive.
std::vector<std::string> readByPass;
// No lock guards the shared list. RealPass clears it before the manager exists and returns it
// after the manager is destroyed, and a new caller has to keep to that order. The answer is true
// whatever the name is.
bool RecordAndRead(const std::string& fileName) {
    readByPass.push_back(fileName);
    return true;
}

// The steps depend on their order: the units are set up before the manager and torn down after it,
// in reverse, with the repository unit released while the JSON unit is still up. The pass is a
// real one and deletes empty list files, so a test must run check first and the pass after it.
// SYSTEMDRIVE stays changed in this process afterwards.
std::vector<std::string> RealPass(const HostFixture& machine) {
    ::SetEnvironmentVariableA("SYSTEMDRIVE", machine.SystemDrive().c_str());
    InitializeJsonUnit();
    AllocateHWndUtils::Initialize();
    ThreadUnit::Initialize();
    readByPass.clear();
    // The seam is set before the manager is built, so that not even the first file of the pass can
    // escape the record.
    prereader_testing::SetReadSeam(&RecordAndRead);
    {
        // The block ends the manager's life here. Its destructor runs while the seam and the units
        // it relies on are still in place. Without the block it would run at the return, after
        // they had been taken down.
        TPreReaderManager manager(true, "");
        manager.WaitForSinglePass();
    }
    prereader_testing::SetReadSeam(nullptr);
    ThreadUnit::Finalize();
    AllocateHWndUtils::Finalize();
    UQXAppRepoMeths::Finalize(false);
    FinalizeJsonUnit();
    return readByPass;
}

// Three products from the repository (one switched on by its extension
// value, one switched off) and two from the keeper list (one of them also
// in the repository), with folder entries, a filter directive, duplicate
// lines across list files and an empty list file.
void MakeProducts(HostFixture& machine) {
    // The outcome is three products. EDITOR has no KDZozozeriv.exe and needs no switch, VIEWER has
    // one and is let in by its value "1", and SYNC has one and is let in by the true in its
    // PreReader.cfg. ARCHIVER's "0" keeps it out. EDITOR2 names the folder "editor", which is
    // EDITOR's own in another letter case, so it adds nothing.
    const std::string root = machine.Root();
    machine.WriteFile("Editor/bin/editor.exe", "editor");
    machine.WriteFile("Editor/plugins/a.dll", "plugin a");
    machine.WriteFile("Editor/plugins/deep/b.dll", "plugin b");
    machine.WriteFile("Editor/plugins/notes.log", "log");
    machine.WriteFile("Editor/cache/c.bin", "cache");
    // The directive keeps cache\c.bin out although the last line names its folder. The file
    // notes.log is left out with no directive at all, because its extension is among those a pass
    // excludes by itself.
    machine.WriteFile("Editor/QXPrefetch/editor.spf",
                      "!%CMD:FILTERDIR%=cache\r\n%BINHOME%\\bin\\editor.exe\r\n%BINHOME%\\plugins\\*\r\n"
                      "%BINHOME%\\cache\\*\r\n");
    // These two lines repeat lines of editor.spf in another letter case, and they must add no
    // file. The expected names have the spelling of editor.spf, and the comparison is case
    // sensitive, so the test also shows which spelling survives the merge.
    machine.WriteFile("Editor/QXPrefetch/extra.pf",
                      "%BINHOME%\\PLUGINS\\*\r\n%BINHOME%\\bin\\EDITOR.EXE\r\n");
    // An empty list file is what a pass deletes. It is the witness for both halves of the first
    // test: it must still exist after check and be gone after the pass.
    machine.WriteFile("Editor/QXPrefetch/stale.spf", "");
    machine.WriteFile("Viewer/KDZozozeriv.exe", "");
    machine.WriteFile("Viewer/data/v.dat", "viewer data");
    machine.WriteFile("Viewer/QXPrefetch/viewer.spf", "%BINHOME%\\data\\*\r\n");
    machine.WriteFile("Archiver/KDZozozeriv.exe", "");
    machine.WriteFile("Archiver/a.exe", "archiver");
    machine.WriteFile("Archiver/QXPrefetch/a.spf", "%BINHOME%\\a.exe\r\n");
    machine.WriteFile("Sync/bin/KDZozozeriv.exe", "");
    machine.WriteFile("Sync/bin/sync.exe", "sync");
    machine.WriteFile("Sync/bin/QXPrefetch/PreReader.cfg", "{\"DarirAraDadadu\": true}");
    machine.WriteFile("Sync/bin/QXPrefetch/sync.spf", "%BINHOME%\\sync.exe\r\n");
    machine.InstallRepository({RepoProduct("EDITOR", root + "Editor"),
                               RepoProduct("VIEWER", root + "Viewer\\", "1"),
                               RepoProduct("ARCHIVER", root + "Archiver\\", "0")});
    machine.WriteKeeperList("[" + KeeperItem("SYNC", root + "Sync\\bin\\sync.exe") + "," +
                            KeeperItem("EDITOR2", root + "editor\\editor.exe") + "]");
}

TEST(CheckCommand, FindsTheFilesARealPassReadsAndNeitherReadsNorDeletes) {
    HostFixture machine("C:\\");
    MakeProducts(machine);
    const std::string root = machine.Root();

    // Check has to run before the pass. The other way round stale.spf would already be gone, and
    // neither its survival nor the count of empty lists could be tested.
    const auto check = CheckJson(machine);
    const std::vector<std::string> checked = FilesOfCheck(check);
    EXPECT_TRUE(testsupport::FileExists(root + "Editor\\QXPrefetch\\stale.spf"))
        << "check deleted a list file";
    // The order is part of the claim. SYNC comes from the keeper list, yet its file stands between
    // those of EDITOR and VIEWER, so the products are expected in alphabetical order and not
    // source by source.
    const std::vector<std::string> expected = {
        root + "Editor\\bin\\editor.exe", root + "Editor\\plugins\\a.dll",
        root + "Editor\\plugins\\deep\\b.dll", root + "Sync\\bin\\sync.exe", root + "Viewer\\data\\v.dat"};
    EXPECT_EQ(checked, expected);
    // The four list files are editor.spf, extra.pf, viewer.spf and sync.spf, and the empty
    // stale.spf is counted apart from them. The byte total follows the file order above: "editor"
    // 6, "plugin a" 8, "plugin b" 8, "sync" 4 and "viewer data" 11, which makes 37.
    const auto totals = check->GetObject(L"totals");
    EXPECT_EQ(totals->GetInteger(L"products"), 3);
    EXPECT_EQ(totals->GetInteger(L"listFiles"), 4);
    EXPECT_EQ(totals->GetInteger(L"emptyListFiles"), 1);
    EXPECT_EQ(totals->GetInteger(L"files"), 5);
    EXPECT_EQ(totals->GetInteger(L"bytes"), 6 + 8 + 8 + 4 + 11);

    // This is the comparison the test exists for: same names, same spelling, same order. It stands
    // near the end because the pass changes the fixture, and the line after it relies on that
    // change.
    EXPECT_EQ(RealPass(machine), checked) << "check and the pass disagree";
    EXPECT_FALSE(testsupport::FileExists(root + "Editor\\QXPrefetch\\stale.spf")) << "the pass deletes it";
}

// A pass with little memory free reads its first files and leaves the
// rest: check tells which, as the pass's budget decides, instead of calling
// them read. 7 bytes: editor.exe (6) whole, a.dll (8) its first byte, then
// nothing more.
TEST(CheckCommand, SaysWhichFilesThePassesMemoryBudgetLeavesOut) {
    HostFixture machine("C:\\");
    MakeProducts(machine);
    const std::string root = machine.Root();
    const auto check = CheckJson(machine, "--budget 7");
    // The file a.dll is listed although only one of its 8 bytes fits. A file that is read in part
    // counts as read, both here and in the totals below, which give 2 files and 6 + 1 bytes.
    EXPECT_EQ(FilesOfCheck(check),
              (std::vector<std::string>{root + "Editor\\bin\\editor.exe", root + "Editor\\plugins\\a.dll"}));
    const std::map<std::string, std::string> reasons = ReasonsOfCheck(check);
    // Files found under a folder entry are looked up by full path, while sync.exe has a line of
    // its own and is looked up by that line as written. The presence test comes first because at()
    // throws on a missing key, which would end the test without naming the file.
    for (const std::string& left : {root + "Editor\\plugins\\deep\\b.dll", std::string("%BINHOME%\\sync.exe"),
                                    root + "Viewer\\data\\v.dat"}) {
        ASSERT_TRUE(reasons.count(left)) << left;
        EXPECT_EQ(reasons.at(left), "over-budget") << left;
    }
    EXPECT_EQ(check->GetObject(L"totals")->GetInteger(L"files"), 2);
    EXPECT_EQ(check->GetObject(L"totals")->GetInteger(L"bytes"), 6 + 1);
    const testsupport::ProcessResult text = Prefetchctl(machine, "check --budget 7");
    EXPECT_NE(text.out.find("sync.exe: passed over: over the pass's memory budget"), std::string::npos)
        << text.out;
}

// One file under two spellings is read once by a pass, and check says so.
TEST(CheckCommand, SaysThatAFileReachedAgainByAnotherNameIsNotReadAgain) {
    HostFixture machine("C:\\");
    const std::string product = machine.MakeProduct("Prod");
    // The plain spelling is written first and the ".\" one second, so that the result shows the
    // effect of sorting: "." sorts before "P", the second line is the one that gets read, and the
    // first is the one reported as read before. Both spellings lead to the same file on disk,
    // which is why the total is 1.
    machine.WriteFile("Prod/QXPrefetch/list.spf", "%BINHOME%\\Prod.bin\r\n%BINHOME%\\.\\Prod.bin\r\n");
    machine.InstallRepository({RepoProduct("PROD", product)});
    const auto check = CheckJson(machine);
    // The merged list is sorted: ".\\" comes first.
    EXPECT_EQ(FilesOfCheck(check), std::vector<std::string>{product + ".\\Prod.bin"});
    EXPECT_EQ(ReasonsOfCheck(check)["%BINHOME%\\Prod.bin"], "read-before");
    EXPECT_EQ(check->GetObject(L"totals")->GetInteger(L"files"), 1);
}

TEST(CheckCommand, GivesThePassOwnReasonForEverythingItPassesOver) {
    HostFixture machine("C:\\");
    const std::string root = machine.Root();
    machine.WriteFile("Lines/keep.dll", "k");
    machine.WriteFile("Lines/data/x.tmp", "x");
    machine.WriteFile("Lines/data/y.log", "y");
    machine.WriteFile("Lines/data/Temp/z.dll", "z");
    machine.WriteFile("Lines/data/skip/w.dll", "w");
    // 104857601 is 100 x 1024 x 1024 + 1, one byte more than 100 MiB, so the file is just large
    // enough to be refused for its size. It is made sparse so that the test need not write that
    // much data.
    pretest::MakeSparseFile(root + "Lines\\data\\big.bin", 104857601);
    pretest::LinuxLinks links;
    links.Make(root + "Lines\\data\\self", ".");
    // Each line meets a different rule, so a reason in the table below can come from one place
    // only. N: and R: have to appear to the child process as a network drive and a CD drive, and
    // com1.dll is refused because Windows reserves the name COM1 even with an extension.
    machine.WriteFile("Lines/QXPrefetch/lines.spf",
                      "!%CMD:FILTEREXT%=.tmp\r\n!%CMD:FILTERDIR%=skip\r\n%BINHOME%\\keep.dll\r\n"
                      "%BINHOME%\\gone.dll\r\nrelative\\x.dll\r\nN:\\x.dll\r\nR:\\x.dll\r\n\\\\.\\pipe\\x\r\n"
                      "\\\\server\\share\\x.dll\r\n%BINHOME%\\data\\*\r\n%BINHOME%\\com1.dll\r\n");
    // This product has a folder but no QXPrefetch folder in it, which is a different answer from
    // GONE below, whose folder is not created at all.
    machine.WriteFile("NoLists/app.exe", "");
    machine.WriteFile("Off/KDZozozeriv.exe", "");
    machine.WriteFile("Off/QXPrefetch/a.spf", "x\r\n");
    // NoCfg and CfgOff both hold KDZozozeriv.exe, so the keeper list's products there need a
    // PreReader.cfg that switches them on. The first has none and the second says false, and check
    // must tell the two cases apart.
    machine.WriteFile("NoCfg/KDZozozeriv.exe", "");
    machine.WriteFile("NoCfg/QXPrefetch/a.spf", "x\r\n");
    machine.WriteFile("CfgOff/KDZozozeriv.exe", "");
    machine.WriteFile("CfgOff/QXPrefetch/PreReader.cfg", "{\"DarirAraDadadu\": false}");
    machine.WriteFile("CfgOff/QXPrefetch/a.spf", "x\r\n");
    // The value "01" must not be taken for the "1" that switches VIEWER on in MakeProducts: the
    // text counts, not its numeric value. DEVICE points at nul.d, and NUL stays a reserved name
    // with an extension, so this product is refused for its name and not as a missing folder.
    machine.InstallRepository({RepoProduct("LINES", root + "Lines"), RepoProduct("NOLISTS", root + "NoLists"),
                               RepoProduct("OFF", root + "Off", "01"), RepoProduct("GONE", root + "Gone"),
                               RepoProduct("NET", "N:\\Prod"), RepoProduct("EMPTY", ""),
                               RepoProduct("DEVICE", root + "Lines\\nul.d")});
    // AGAIN names the folder of LINES in capitals. The repository's product was taken first, so
    // the keeper list's one is the one reported as named twice. The executables named here are not
    // created, because the folder they stand in is what decides.
    machine.WriteKeeperList("[" + KeeperItem("AGAIN", root + "LINES\\app.exe") + "," +
                            KeeperItem("NOCFG", root + "NoCfg\\a.exe") + "," +
                            KeeperItem("CFGOFF", root + "CfgOff\\a.exe") + "]");

    const std::map<std::string, std::string> reasons = ReasonsOfCheck(CheckJson(machine));
    const std::string data = root + "Lines\\data\\";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"repository:LINES", "taken"},
        {"repository:NOLISTS", "no-prefetch-folder"},
        {"repository:OFF", "switched-off"},
        {"repository:GONE", "missing-folder"},
        {"repository:NET", "not-local"},
        {"repository:EMPTY", "no-folder"},
        {"repository:DEVICE", "device-name"},
        {"keeper list:AGAIN", "named-twice"},
        {"keeper list:NOCFG", "no-switch-file"},
        {"keeper list:CFGOFF", "switched-off"},
        {"!%CMD:FILTEREXT%=.tmp", "directive"},
        {"%BINHOME%\\keep.dll", ""},
        {"%BINHOME%\\gone.dll", "missing"},
        {"relative\\x.dll", "relative"},
        {"N:\\x.dll", "network-drive"},
        {"R:\\x.dll", "cd-drive"},
        {"\\\\.\\pipe\\x", "device-path"},
        {"\\\\server\\share\\x.dll", "network-path"},
        {"%BINHOME%\\com1.dll", "device-name"},
        {data + "x.tmp", "filterext"},
        {data + "y.log", "excluded-extension"},
        {data + "Temp\\z.dll", "temp-folder"},
        {data + "skip\\w.dll", "filterdir"},
        {data + "big.bin", "over-size-cap"},
        {data + "self\\", "folder-loop"},
    };
    // The check goes one way: what the table names must be present with this reason, while further
    // entries in check's account go unnoticed. The ASSERT stops before an end iterator would be
    // dereferenced.
    for (const auto& [what, reason] : expected) {
        const auto found = reasons.find(what);
        ASSERT_NE(found, reasons.end()) << what << " is missing from check's account";
        EXPECT_EQ(found->second, reason) << what;
    }
}

TEST(CheckCommand, SaysWhatAPassMeetsOpeningEachFileAndDeletingEachEmptyList) {
    // check opens and marks as the pass does, so what it says of each file
    // is what a real pass then does: files that another process holds open
    // without sharing are not read, and empty lists that the system will not
    // let go (read-only, or held open without delete sharing) stay.
    HostFixture machine("C:\\");
    const std::string root = machine.Root();
    const std::string app = root + "App\\";
    machine.WriteFile("App/app.exe", "app");
    machine.WriteFile("App/busy.dll", "busy");
    machine.WriteFile("App/data/free.dat", "free");
    machine.WriteFile("App/data/held.dat", "held");
    machine.WriteFile("App/QXPrefetch/app.spf",
                      "%BINHOME%\\app.exe\r\n%BINHOME%\\busy.dll\r\n%BINHOME%\\data\\*\r\n");
    machine.WriteFile("App/QXPrefetch/empty.spf", "");
    // Four NUL bytes are not a zero-length file, yet the table below expects this list to be
    // deleted like the empty one. A list without text is empty, whatever its size on disk.
    machine.WriteFile("App/QXPrefetch/nuls.pf", std::string(4, '\0'));
    machine.WriteFile("App/QXPrefetch/readonly.spf", "");
    machine.WriteFile("App/QXPrefetch/shared.pf", "");
    machine.InstallRepository({RepoProduct("APP", root + "App")});
    ASSERT_TRUE(::SetFileAttributesA((app + "QXPrefetch\\readonly.spf").c_str(), FILE_ATTRIBUTE_READONLY));
    // The share mode is what matters here. With 0 no other open succeeds while the handle lives;
    // with FILE_SHARE_READ others may read, but an open that asks for delete access is refused.
    const auto open = [](const std::string& path, DWORD share) {
        return UniqueFileHandle(::CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    // The three handles are locals of the test and stay open to its end, so both runs of check and
    // the real pass meet the same conditions. Closing one early would make the pass read or delete
    // something that check had said it would not.
    const UniqueFileHandle busy = open(app + "busy.dll", 0);
    const UniqueFileHandle held = open(app + "data\\held.dat", 0);
    const UniqueFileHandle shared = open(app + "QXPrefetch\\shared.pf", FILE_SHARE_READ);
    ASSERT_TRUE(busy.Valid() && held.Valid() && shared.Valid());

    const auto check = CheckJson(machine);
    const auto product = check->GetArray(L"products")->GetObject(0);
    // The two lists that stay fail at different steps. The read-only one can be opened but refuses
    // to be marked for deletion, and the shared one cannot even be opened for it. The two that go
    // carry an empty "kept" text.
    const struct {
        const char* name;
        bool deleted;
        const wchar_t* kept;
    } lists[] = {
        {"empty.spf", true, L""},
        {"nuls.pf", true, L""},
        {"readonly.spf", false, L"cannot-mark"},
        {"shared.pf", false, L"cannot-open"},
    };
    const auto listFiles = product->GetArray(L"listFiles");
    for (const auto& list : lists) {
        const std::string path = app + "QXPrefetch\\" + list.name;
        EXPECT_TRUE(testsupport::FileExists(path)) << "check deleted " << list.name;
        // The flag catches a list file that check leaves out. Without it the inner loop would
        // match nothing, compare nothing and let the test succeed.
        bool found = false;
        for (int f = 0; f < listFiles->Count(); ++f) {
            const auto file = listFiles->GetObject(f);
            if (Text(file->GetString(L"path")) != path) continue;
            found = true;
            EXPECT_EQ(file->GetBoolean(L"deleted"), list.deleted) << list.name;
            EXPECT_EQ(file->GetString(L"kept"), list.kept) << list.name;
        }
        EXPECT_TRUE(found) << list.name << " is missing from check's account";
    }
    const std::map<std::string, std::string> reasons = ReasonsOfCheck(check);
    EXPECT_EQ(reasons.at("%BINHOME%\\busy.dll"), "cannot-open");
    EXPECT_EQ(reasons.at(app + "data\\held.dat"), "cannot-open");
    const std::vector<std::string> checked = FilesOfCheck(check);
    // What remains is app.exe with 3 bytes and free.dat with 4. The files that cannot be opened
    // count neither as files nor as bytes.
    EXPECT_EQ(checked, (std::vector<std::string>{app + "app.exe", app + "data\\free.dat"}));
    EXPECT_EQ(check->GetObject(L"totals")->GetInteger(L"files"), 2);
    EXPECT_EQ(check->GetObject(L"totals")->GetInteger(L"bytes"), 3 + 4);

    const testsupport::ProcessResult text = Prefetchctl(machine, "check --files");
    EXPECT_NE(text.out.find("readonly.spf: empty, kept: the system refuses to delete it"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("busy.dll: passed over: cannot be opened as a pass opens it ("),
              std::string::npos)
        << text.out;

    // The real pass: it reads what check said, and deletes only what check
    // said it deletes.
    std::vector<std::string> read;
    {
        // The files are taken from the pass's log lines here and not from the seam's record, so
        // RealPass's result is dropped. The capture has to be alive while the pass runs, and the
        // messages are copied out before the block ends it.
        pretest::LogCapture log;
        RealPass(machine);
        const std::string head = "PreReadImage ReadFile: ";
        // With 0 as its start position rfind can match only at the front of the message, so this
        // is a prefix test. What follows the prefix is the file name, which is compared with
        // check's paths as it stands.
        for (const std::string& message : log.Messages())
            if (message.rfind(head, 0) == 0) read.push_back(message.substr(head.size()));
    }
    EXPECT_EQ(read, checked);
    // After the pass, existence must be the exact opposite of what check foretold: empty.spf and
    // nuls.pf are gone, readonly.spf and shared.pf remain.
    for (const auto& list : lists)
        EXPECT_EQ(testsupport::FileExists(app + "QXPrefetch\\" + list.name), !list.deleted) << list.name;
    ::SetFileAttributesA((app + "QXPrefetch\\readonly.spf").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CheckCommand, ExitCodesSayWhetherAPassReadAndOutputsSayWhatWasMeasured) {
    // The three fixtures stand for the three situations the exit codes separate: one product that
    // can be read, no repository at all, and one product whose only file cannot be opened.
    HostFixture machine("C:\\");
    HostFixture empty("C:\\");
    HostFixture busy("C:\\");
    machine.WriteFile("App/app.exe", "app");
    machine.WriteFile("App/QXPrefetch/app.spf", "%BINHOME%\\app.exe\r\n");
    machine.InstallRepository({RepoProduct("APP", machine.Root() + "App")});
    const std::string dll = " --dll " + Quoted(DllOf(machine));
    // Its only file is held open without sharing: a pass cannot read it.
    const std::string busyFile = busy.WriteFile("App/app.exe", "app");
    busy.WriteFile("App/QXPrefetch/app.spf", "%BINHOME%\\app.exe\r\n");
    busy.InstallRepository({RepoProduct("APP", busy.Root() + "App")});
    const UniqueFileHandle holder(::CreateFileA(busyFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    // If the file were not really held, the last row would find it readable and fail with a
    // misleading exit code, so the test stops here instead.
    ASSERT_TRUE(holder.Valid());

    struct Case {
        const HostFixture* machine;
        std::string arguments;
        unsigned long exitCode;
        std::vector<std::string> output;  // texts standard output holds
        std::string error = "";           // a text standard error holds
    };
    // Exit code 0 means a pass reads something, 1 that it reads nothing, and 2 that the arguments
    // or the library cannot be used. The row "check app" finds the product APP, so IDs are matched
    // without regard to letter case. The "service --seconds" row gets its error because the --dll
    // option follows where the number should be.
    const std::vector<Case> cases = {
        {&machine, "check", 0, {"  files: 1\r\n"}},
        {&machine, "check app", 0, {"repository product \"APP\""}},
        {&machine, "check OTHER", 1,
         {"passed over: not the product asked for", "no source names the product \"OTHER\"",
          "`prefetchctl repo list`"}},
        // A script that reads the JSON or only the exit code learns why as well.
        {&machine, "check OTHER --json", 1,
         {"\"error\":{\"stage\":\"the product asked for\",\"message\":\"no source names the product "
          "\\\"OTHER\\\"\"},\"warning\":\"a pass reads nothing: no source names the product \\\"OTHER\\\""},
         "prefetchctl check: warning: a pass reads nothing: no source names the product \"OTHER\""},
        {&machine, "check --json", 0, {"\"error\":null,\"warning\":null"}},
        {&empty, "check", 1,
         {"warning: a pass reads nothing: no repository library at ", "`prefetchctl check` shows the path tried"}},
        {&machine, "check --bogus", 2, {}, "prefetchctl check: unexpected argument \"--bogus\"\r\nusage:"},
        {&machine, "check A B", 2, {}, "unexpected argument \"B\""},
        // The debug log (on in the fixture) measures; check's dry run is labelled a prediction.
        {&machine, "run" + dll, 0,
         {"(measured: the lines this run's pass wrote)", "files read: 1\r\n",
          "what a pass reads now, by check (its dry run after the pass; a prediction, not a measurement):",
          "  files: 1\r\n"}},
        {&machine, "run" + dll + " --no-account", 0, {"files read: 1\r\n"}},
        // --passes ends the service once its pass has ended, by the log the library holds open.
        {&machine, "service" + dll + " --seconds 120 --passes 1 --no-account", 0,
         {", once its pass had ended (stop took", "passes started: 1", "(1 pass ended)"}},
        // The exit code does not depend on whether the account is printed.
        {&machine, "run NOPE" + dll, 1,
         {"files read: 0", "warning: the pass read no file (its debug log)", "no source names the product \"NOPE\""}},
        {&machine, "run NOPE" + dll + " --no-account", 1, {"warning: the pass read no file (its debug log)"}},
        {&empty, "run --dll " + Quoted(DllOf(empty)), 1, {"warning: the pass read no file", "no repository library"}},
        // Usage errors say what was wrong, with the usage under them.
        {&machine, "run --frob" + dll, 2, {}, "prefetchctl run: unexpected argument \"--frob\"\r\nusage:"},
        {&machine, "run A B" + dll, 2, {}, "prefetchctl run: unexpected argument \"B\""},
        {&machine, "service" + dll, 2, {}, "prefetchctl service: --seconds N is required"},
        {&machine, "service --seconds" + dll, 2, {},
         "prefetchctl service: option --seconds needs a value\r\nusage:"},
        {&machine, "service" + dll + " --seconds abc", 2, {},
         "option --seconds takes a whole number of seconds from 0 to 4294967, not \"abc\""},
        {&machine, "service" + dll + " --seconds -1", 2, {},
         "option --seconds takes a whole number of seconds from 0 to 4294967, not \"-1\""},
        {&machine, "service" + dll + " --seconds 1.5", 2, {},
         "option --seconds takes a whole number of seconds from 0 to 4294967, not \"1.5\""},
        {&machine, "service" + dll + " --seconds 5 x", 2, {}, "unexpected argument \"x\""},
        // A library that cannot be used is named in words.
        {&machine, "run --dll kernel32.dll", 2, {}, "is not the prefetch library"},
        {&machine, "run --dll " + Quoted(machine.Root() + "nope.dll"), 2, {}, "nope.dll: no such file"},
        {&machine, "run --dll " + Quoted(machine.Root() + "App"), 2, {}, "App: a folder, not a library"},
        {&machine, "run --dll " + Quoted(machine.Root() + "App\\QXPrefetch\\app.spf"), 2, {},
         "app.spf: not a 32-bit Windows library"},
        {&busy, "check", 1, {"warning: a pass reads nothing: the files its lists name cannot be opened"}},
    };
    for (const Case& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(*each.machine, each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode) << each.arguments << "\n" << result.out << result.err;
        for (const std::string& text : each.output)
            EXPECT_NE(result.out.find(text), std::string::npos) << each.arguments << ": no " << text << "\n"
                                                                << result.out;
        // A row that gives no error text holds an empty string here, which find locates at
        // position 0, so the expectation then holds for any output.
        EXPECT_NE(result.err.find(each.error), std::string::npos) << each.arguments << "\n" << result.err;
        // An exit code of 2 must come with a message on standard error. This also covers a later
        // row that gives the code but leaves its error text empty.
        if (each.exitCode == 2) {
            EXPECT_FALSE(result.err.empty()) << each.arguments << ": no message";
        }
    }
}

// An error of a keeper-list item or of its PreReader.cfg ends the pass:
// check names that item and that file, and what is wrong with it, never
// an earlier item or the keeper list itself.
TEST(CheckCommand, NamesTheItemAndTheFileWhoseErrorEndedThePass) {
    // Each fixture has an empty repository, so an error can come only from the keeper list or a
    // PreReader.cfg. B holds KDZozozeriv.exe, which is what makes a pass look at B's
    // PreReader.cfg. With second set, the sound product A comes first and the faulty item moves
    // from index 0 to index 1; secondItem, if given, takes the place of B's item.
    struct Machine {
        HostFixture fixture{"C:\\"};
        std::string cfg;
        std::string keeper;
        Machine(const std::string& cfgText, bool second, const std::string& secondItem = "") {
            fixture.InstallRepository({});
            const std::string a = fixture.MakeProduct("A");
            const std::string b = fixture.MakeProduct("B");
            fixture.WriteFile("B/KDZozozeriv.exe", "");
            cfg = b + "QXPrefetch\\PreReader.cfg";
            // An empty cfgText does not mean an empty file: it asks for one of 1500 MiB, far over
            // the 16 MiB limit that the expected message names. It is written sparse to keep the
            // fixture small on disk.
            if (cfgText.empty())
                hosttest::WriteSparseFile(cfg, 1500LL * 1024 * 1024);
            else
                fixture.WriteFile("B/QXPrefetch/PreReader.cfg", cfgText);
            const std::string itemB = KeeperItem("B", b + "main.exe");
            fixture.WriteKeeperList("[" + (second ? KeeperItem("A", a + "main.exe") + "," +
                                                        (secondItem.empty() ? itemB : secondItem)
                                                  : itemB) +
                                    "]");
            keeper = fixture.Root() + "Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg";
        }
    };
    // "[1,2]" is well-formed JSON but an array, so the complaint must be about its kind and not
    // its syntax. In stringItem the second item is the string "abc", which fails before any
    // PreReader.cfg is in question, so the contents "{}" play no part there.
    const Machine firstCfg("[1,2]", false), secondCfg("[1,2]", true), stringItem("{}", true, "\"abc\""),
        hugeCfg("", false);
    // The absent texts matter as much as the present ones: they are what would appear if the blame
    // fell on the wrong item or file. For secondCfg, for instance, neither "item 1 " nor "index 0"
    // may occur anywhere in the output.
    const struct {
        const Machine* machine;
        std::vector<std::string> output;
        std::vector<std::string> absent;
    } cases[] = {
        {&firstCfg,
         {"that is: the PreReader.cfg of the keeper list's item 1 (index 0), " + firstCfg.cfg +
              ", is not a JSON object",
          "`prefetchctl json " + firstCfg.cfg + " --strict` shows what it holds"},
         {"not a list of products"}},
        {&secondCfg,
         {"while reading the PreReader.cfg of the keeper list's item 2 (index 1) " + secondCfg.cfg,
          "that is: the PreReader.cfg of the keeper list's item 2 (index 1), "},
         {"item 1 ", "index 0", "(its PreReader.cfg)"}},
        {&stringItem,
         {"that is: item 2 (index 1) of the keeper list is not a product: an object {...} (or null) is "
          "expected (value type error: jvString to jvObject)"},
         {"PreReader.cfg of", "--strict", "<TJsonValue>", "`prefetchctl check` names the error"}},
        // Its size, not its JSON, is at fault: neither file is "not JSON".
        {&hugeCfg,
         {"that is: the PreReader.cfg of the keeper list's item 1 (index 0), " + hugeCfg.cfg +
          ", is larger than a pass reads of such a file (PreReaderMain file over the 16 MiB limit"},
         {"cannot be read as JSON", "the keeper list cannot", " --strict"}},
    };
    for (const auto& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(each.machine->fixture, "check");
        EXPECT_EQ(result.exitCode, 1u) << result.out << result.err;
        for (const std::string& text : each.output)
            EXPECT_NE(result.out.find(text), std::string::npos) << "no " << text << "\n" << result.out;
        for (const std::string& text : each.absent)
            EXPECT_EQ(result.out.find(text), std::string::npos) << "says " << text << "\n" << result.out;
    }
}

// Names and list lines come from outside: a control byte in them (an
// escape sequence, a bell) is shown as \xNN in the text output, never passed
// to the terminal, and escaped in the JSON document.
TEST(CheckCommand, ControlBytesOfNamesAndLinesAreShownEscaped) {
    HostFixture machine("C:\\");
    machine.InstallRepository({});
    const std::string product = machine.MakeProduct("Ctl");
    // The line holds ESC [2J, the terminal sequence that clears the screen, and a bell. In the C++
    // literal a hex escape takes as many hex digits as follow it, so the characters after these
    // two must not be hex digits; "[" and "x" are not.
    machine.WriteFile("Ctl/QXPrefetch/ctl.spf", "%BINHOME%\\\x1b[2J\x07x.dll\r\n");
    machine.WriteKeeperList("[{\"productID\":\"A\\u001b]0;title\\u0007\",\"exe\":\"" +
                            hosttest::JsonText(product + "main.exe") + "\"}]");
    const struct {
        const char* arguments;
        std::vector<std::string> output;
    } cases[] = {
        {"check", {"keeper-list product \"A\\x1B]0;title\\x07\"", "line \"%BINHOME%\\\\x1B[2J\\x07x.dll\""}},
        {"check --json", {"\"id\":\"A\\u001b]0;title\\u0007\"", "\\u001b[2J\\u0007x.dll"}},
    };
    for (const auto& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(machine, each.arguments);
        EXPECT_EQ(result.exitCode, 0u) << each.arguments << "\n" << result.out << result.err;
        for (const std::string& text : each.output)
            EXPECT_NE(result.out.find(text), std::string::npos) << each.arguments << ": no " << text << "\n"
                                                                << result.out;
        // Finding the escaped forms is not enough, since the raw bytes might be printed elsewhere
        // as well. The whole output is searched for either of the two bytes.
        EXPECT_EQ(result.out.find_first_of("\x1b\x07"), std::string::npos) << each.arguments << "\n" << result.out;
    }
}

// A SYSTEMDRIVE that names no drive would put the repository library below
// the root of the current drive, or the current folder: it makes the
// repository unavailable, and check says so.
TEST(CheckCommand, ASystemDriveThatNamesNoDriveMakesTheRepositoryUnavailable) {
    const struct {
        const char* arguments;
        std::vector<std::string> output;
    } cases[] = {
        {"check --system-drive \"\"",
         {"    SYSTEMDRIVE is empty, which makes the repository unavailable: no library is loaded from it",
          "warning: a pass reads nothing: SYSTEMDRIVE is empty, which makes the repository unavailable"}},
        {"check --json --system-drive \"\"", {"\"systemDrive\":\"\",\"systemDriveUsable\":false"}},
        {"check --system-drive Talwick", {"SYSTEMDRIVE is \"Talwick\", not a drive, which makes"}},
    };
    for (const auto& each : cases) {
        // The process is started directly and not through Prefetchctl, which would add a
        // --system-drive of its own after the one under test.
        const testsupport::ProcessResult result =
            testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " " + each.arguments);
        EXPECT_EQ(result.exitCode, 1u) << each.arguments << "\n" << result.out << result.err;
        for (const std::string& text : each.output)
            EXPECT_NE(result.out.find(text), std::string::npos) << each.arguments << ": no " << text << "\n"
                                                                << result.out;
    }
}

// Without the debug log nothing measures what a pass read: run says so
// (exit 3) when --no-account leaves check out too, and labels check's
// prediction as such otherwise.
TEST(CheckCommand, WithoutTheDebugLogWhatAPassReadIsNotKnownOrPredicted) {
    HostFixture machine("C:\\");
    machine.WriteFile("App/app.exe", "app");
    machine.WriteFile("App/QXPrefetch/app.spf", "%BINHOME%\\app.exe\r\n");
    machine.InstallRepository({RepoProduct("APP", machine.Root() + "App")});
    // The first two characters of the Windows folder are its drive, such as "C:", and the settings
    // file is addressed from the root of that drive, not below the fixture's root.
    char windows[MAX_PATH] = {};
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    // The fixture switched the log on and puts the file back as it was.
    testsupport::WriteFileBytes(std::string(windows, 2) + "\\Talwick\\Common\\KDConfig.ini",
                                "[system]\r\ndebugswitch=0\r\n");
    const std::string dll = " --dll " + Quoted(DllOf(machine));
    // The codes follow from what is still known without a log. With check's account there is a
    // prediction, so run gives 0 for APP and 1 for NOPE; with --no-account nothing is left to
    // judge by and the code is 3, for the service as well.
    const struct {
        std::string arguments;
        unsigned long exitCode;
        const char* output;
    } cases[] = {
        {"run" + dll, 0, "what a pass reads now, by check"},
        {"run" + dll + " --no-account", 3, "result: not known: the debug log is off"},
        {"run NOPE" + dll, 1, "(by check; the debug log is off)"},
        {"service --seconds 0 --no-account" + dll, 3, "passes started: not counted (the debug log is off)"},
    };
    for (const auto& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(machine, each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode) << each.arguments << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find(each.output), std::string::npos) << each.arguments << "\n" << result.out;
        // The colon and the blank belong to the search text. The sentences that say the debug log
        // is off do not contain it, so they do not trip this test.
        EXPECT_EQ(result.out.find("debug log: "), std::string::npos) << each.arguments << "\n" << result.out;
    }
}

// The service's passes are counted from its debug log, and the exit code
// follows what the log says they read; a stop before the first pass has
// read anything says so.
TEST(CheckCommand, ServiceCountsItsPassesFromTheDebugLog) {
    HostFixture machine("C:\\");
    machine.WriteFile("App/app.exe", "app");
    machine.WriteFile("App/QXPrefetch/app.spf", "%BINHOME%\\app.exe\r\n");
    machine.InstallRepository({RepoProduct("APP", machine.Root() + "App")});
    const testsupport::ProcessResult result =
        Prefetchctl(machine, "service --seconds 0 --dll " + Quoted(DllOf(machine)));
    EXPECT_NE(result.out.find("  passes started: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("what a pass reads now, by check"), std::string::npos) << result.out;
    // The trailing blank is deliberate: a plain "passes started: 1" that is followed by the end of
    // the line is allowed, and only a 1 with more text after it is refused.
    EXPECT_EQ(result.out.find("passes started: 1 "), std::string::npos) << "a count, not a computation";
    // The exit code and the warning are both tied to the same printed number. If the log says 0
    // files, the code is 1 and the warning is there; otherwise the code is 0 and the warning is
    // absent.
    const bool readNothing = result.out.find("files read: 0\r\n") != std::string::npos;
    EXPECT_EQ(result.exitCode, readNothing ? 1u : 0u) << result.out;
    EXPECT_EQ(readNothing, result.out.find("warning: the service's passes read no file") != std::string::npos)
        << result.out;
}

// Where the library's own rules decide (an error in a source ends the whole
// pass; the reader is lenient), check says in words what happened and what it cost.
TEST(CheckCommand, SaysInWordsWhatAKeeperListErrorCostAndWhatALineIs) {
    // The repository side is sound and has a product that could be read. The keeper list is an
    // object where an array is expected, and that error costs the repository's product as well,
    // which the expected text says in words.
    HostFixture objectList("C:\\");
    objectList.MakeProduct("Repo");
    objectList.InstallRepository({RepoProduct("REPO", objectList.Root() + "Repo")});
    objectList.WriteKeeperList("{\"productID\": \"SYNC\", \"exe\": \"C:\\\\x.exe\"}");

    HostFixture cutList("C:\\");
    cutList.InstallRepository({});
    // The text breaks off inside a string, with neither the item nor the array closed. The lenient
    // reader makes 0 items of it and raises no error, so check has to point out the bad JSON by
    // itself.
    cutList.WriteKeeperList("[{\"productID\": \"SYNC\", \"exe\": \"C:\\\\x");

    // Saved as UTF-16 without a byte-order mark: read as 8-bit text, every
    // other character a NUL, so that no item has a "productID".
    HostFixture utf16List("C:\\");
    utf16List.InstallRepository({});
    std::string utf16;
    // A NUL is put after each character, which gives the bytes of UTF-16 for plain ASCII. "[" is
    // column 1, so the first NUL stands at column 2, and that is the place the expected message
    // names. The list is written as bytes so that the NULs arrive unchanged.
    for (const char c : "[" + KeeperItem("SYNC", utf16List.MakeProduct("Sync") + "x.exe") + "]")
        utf16 += std::string(1, c) + '\0';
    utf16List.WriteKeeperListBytes(utf16);

    HostFixture lines("C:\\");
    const std::string root = lines.Root();
    lines.WriteFile("Lines/sub/a.dll", "a");
    lines.WriteFile("Lines/skip/one/b.dll", "b");
    lines.WriteFile("Lines/skip/c.dll", "c");
    // The five lines add up as the totals row expects: one directive, one file read (sub\a.dll),
    // one folder walked (skip\*) and two passed over. In JSON those two count as "missing", for
    // the folder sub named without \*, and "relative", for %NOPE%, which stays unexpanded and so
    // does not start with a drive.
    lines.WriteFile("Lines/QXPrefetch/l.spf",
                    "!%CMD:FILTERDIR%=skip\r\n%BINHOME%\\sub\r\n%BINHOME%\\sub\\a.dll\r\n%NOPE%\\x.dll\r\n"
                    "%BINHOME%\\skip\\*\r\n");
    lines.InstallRepository({RepoProduct("LINES", root + "Lines")});

    // An excluded extension matches a folder's own name, not the files below it.
    HostFixture extFolder("C:\\");
    const std::string extRoot = extFolder.Root();
    // The folder cache.tmp carries the filtered extension in its own name. The file inside.dll
    // below it must still be read, while x.tmp is filtered for its own extension, unlike
    // FILTERDIR, which passes over a folder together with its contents.
    extFolder.WriteFile("Ext/data/cache.tmp/inside.dll", "i");
    extFolder.WriteFile("Ext/data/cache.tmp/x.tmp", "x");
    extFolder.WriteFile("Ext/QXPrefetch/e.spf", "!%CMD:FILTEREXT%=.tmp\r\n%BINHOME%\\data\\*\r\n");
    extFolder.InstallRepository({RepoProduct("EXT", extRoot + "Ext")});

    // The most common typo: a ',' left out between two members of an item.
    HostFixture typoList("C:\\");
    typoList.InstallRepository({});
    // The comma is missing on the second line, where the quote that opens "exe" is the 21st
    // character, counting the blank at the start of the line. The first item is complete, so the
    // message must name item 2 and not item 1.
    typoList.WriteKeeperList(
        "[{\"productID\": \"K1\", \"exe\": null},\r\n {\"productID\": \"K2\" \"exe\": null}]");

    struct Case {
        const HostFixture* machine;
        std::string arguments;
        unsigned long exitCode;
        std::vector<std::string> output;
        std::vector<std::string> absent = {};
    };
    // For the skip folder the text and JSON rows count differently. The text gives one file passed
    // over (c.dll) and one folder passed over whole with one file below it (b.dll), while the JSON
    // gives "passedOver" as 2, both files together, and "foldersPassedOver" as 1.
    const std::vector<Case> cases = {
        {&typoList,
         "check",
         1,
         {"the pass ended by an error while reading the keeper list's item 2 (index 1): parse error: ",
          "that is: item 2 (index 1) of the keeper list cannot be read: at line 2, column 21, expected "
          "',' before '\"exe\"', after the value '\"K2\"' of member '\"productID\"'",
          "--strict` shows what it holds\r\n"},
         {"<TJsonPair>", "item 1 of", "`prefetchctl check` names the error"}},
        {&objectList,
         "check",
         1,
         {"that is: the keeper list is not a list of products: it holds a JSON object",
          "no product of either source was read",
          "warning: a pass reads nothing: the keeper list is not a list of products", "`prefetchctl json "}},
        {&objectList, "check --json", 1, {"jvObject to jvArray"}},
        {&cutList,
         "check",
         1,
         {"read, 0 items", "    not clean JSON: ", "--strict` lists them",
          "the keeper list reads as 0 items because it is not clean JSON"}},
        {&utf16List, "check", 1,
         {"    not clean JSON: 1 spot is not read as written, the first at line 1, column 2: ",
          "the text looks like UTF-16 without a byte-order mark",
          "; the keeper list is not clean JSON (`prefetchctl json "}},
        {&lines, "check --files", 0,
         {"line \"%BINHOME%\\sub\" -> " + root + "Lines\\sub: passed over: a folder, not a file: a folder entry "
          "ends with \\*",
          "line \"%NOPE%\\x.dll\": passed over: %NOPE% is not a known path variable",
          "0 files, 0 bytes read; 1 passed over (1 filtered by FILTERDIR \"\\skip\\\"); 1 folder passed over "
          "whole (1 filtered by FILTERDIR \"\\skip\\\") with the 1 file below",
          "      passed over folder " + root + "Lines\\skip\\one\\: filtered by FILTERDIR",
          "      passed over " + root + "Lines\\skip\\c.dll: filtered by FILTERDIR",
          // The totals say how many lines were passed over, and why.
          "  lines: 5: 1 file read, 1 folder entry walked, 1 directive, 2 passed over (1 %NOPE% is not a known "
          "path variable, 1 a folder, not a file: a folder entry ends with \\*)\r\n"},
         {root + "Lines\\skip\\one\\b.dll"}},
        {&extFolder,
         "check --files",
         0,
         {"folder entry, 1 file, 1 byte read; 1 passed over (1 filtered by FILTEREXT \".tmp\"); 1 folder passed "
          "over by name (1 filtered by FILTEREXT \".tmp\"), the files below taken on their own\r\n",
          "      read " + extRoot + "Ext\\data\\cache.tmp\\inside.dll (1 byte)\r\n",
          "      passed over " + extRoot + "Ext\\data\\cache.tmp\\x.tmp: filtered by FILTEREXT \".tmp\"\r\n"},
         {"passed over whole"}},
        {&lines,
         "check --json",
         0,
         {"skip\\\\*\"", "\"passedOver\":2,\"folders\":0,\"foldersPassedOver\":1",
          "\"lines\":5,\"linesPassedOver\":2,\"linesPassedOverBy\":{\"missing\":1,\"relative\":1}",
          "\"error\":null,\"warning\":null"}},
    };
    for (const Case& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(*each.machine, each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode) << each.arguments << "\n" << result.out << result.err;
        for (const std::string& text : each.output)
            EXPECT_NE(result.out.find(text), std::string::npos) << each.arguments << ": no " << text << "\n"
                                                                << result.out;
        // These texts would show a wrong account: the parser's internal type name, the wrong item,
        // a file listed singly below a folder that was passed over whole, or a folder called
        // passed over whole although its files were taken on their own.
        for (const std::string& text : each.absent)
            EXPECT_EQ(result.out.find(text), std::string::npos) << each.arguments << ": says " << text << "\n"
                                                                << result.out;
    }
}

}  // namespace
