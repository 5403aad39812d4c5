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
#include "rtl/Text.h"
#include "rtl/Thread.h"
#include "scheduler/f_AllocateHWndUtils.h"
#include "scheduler/f_Scheduler.h"

namespace {

using hosttest::HostFixture;
using hosttest::KeeperItem;
using hosttest::RepoProduct;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

testsupport::ProcessResult Prefetchctl(const HostFixture& machine, const std::string& arguments) {
    return testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " " + arguments + " --system-drive " +
                                   Quoted(machine.SystemDrive()));
}

// The fixture's own copy of the product DLL, whose debug log stays in the fixture.
std::string DllOf(const HostFixture& machine) {
    return machine.Root() + "bin\\RAVuzEziZudevu.dll";
}

JsonPtr<IJsonObject> CheckJson(const HostFixture& machine, const std::string& arguments = "") {
    const testsupport::ProcessResult result = Prefetchctl(machine, "check --json --files " + arguments);
    EXPECT_LE(result.exitCode, 1u) << result.err;
    return ParseJsonObject(Utf8ToWide(result.out));
}

std::string Text(const std::wstring& text) {
    return WideToAnsi(text);
}

// The files check says a pass would read, in the pass's order.
std::vector<std::string> FilesOfCheck(const JsonPtr<IJsonObject>& check) {
    std::vector<std::string> files;
    const auto products = check->GetArray(L"products");
    for (int p = 0; p < products->Count(); ++p) {
        const auto lines = products->GetObject(p)->GetArray(L"lines");
        for (int l = 0; l < lines->Count(); ++l) {
            const auto line = lines->GetObject(l);
            if (line->GetString(L"outcome") != L"read") continue;
            if (line->GetString(L"kind") == L"file") files.push_back(Text(line->GetString(L"expanded")));
            const auto entries = line->GetArray(L"entries");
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
    std::map<std::string, std::string> reasons;
    const auto sources = check->GetArray(L"sourceProducts");
    for (int s = 0; s < sources->Count(); ++s) {
        const auto product = sources->GetObject(s);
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
bool RecordAndRead(const std::string& fileName) {
    readByPass.push_back(fileName);
    return true;
}

std::vector<std::string> RealPass(const HostFixture& machine) {
    ::SetEnvironmentVariableA("SYSTEMDRIVE", machine.SystemDrive().c_str());
    InitializeJsonUnit();
    AllocateHWndUtils::Initialize();
    ThreadUnit::Initialize();
    readByPass.clear();
    prereader_testing::SetReadSeam(&RecordAndRead);
    {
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
    const std::string root = machine.Root();
    machine.WriteFile("Editor/bin/editor.exe", "editor");
    machine.WriteFile("Editor/plugins/a.dll", "plugin a");
    machine.WriteFile("Editor/plugins/deep/b.dll", "plugin b");
    machine.WriteFile("Editor/plugins/notes.log", "log");
    machine.WriteFile("Editor/cache/c.bin", "cache");
    machine.WriteFile("Editor/QXPrefetch/editor.spf",
                      "!%CMD:FILTERDIR%=cache\r\n%BINHOME%\\bin\\editor.exe\r\n%BINHOME%\\plugins\\*\r\n"
                      "%BINHOME%\\cache\\*\r\n");
    machine.WriteFile("Editor/QXPrefetch/extra.pf",
                      "%BINHOME%\\PLUGINS\\*\r\n%BINHOME%\\bin\\EDITOR.EXE\r\n");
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

    const auto check = CheckJson(machine);
    const std::vector<std::string> checked = FilesOfCheck(check);
    EXPECT_TRUE(testsupport::FileExists(root + "Editor\\QXPrefetch\\stale.spf"))
        << "check deleted a list file";
    const std::vector<std::string> expected = {
        root + "Editor\\bin\\editor.exe", root + "Editor\\plugins\\a.dll",
        root + "Editor\\plugins\\deep\\b.dll", root + "Sync\\bin\\sync.exe", root + "Viewer\\data\\v.dat"};
    EXPECT_EQ(checked, expected);
    const auto totals = check->GetObject(L"totals");
    EXPECT_EQ(totals->GetInteger(L"products"), 3);
    EXPECT_EQ(totals->GetInteger(L"listFiles"), 4);
    EXPECT_EQ(totals->GetInteger(L"emptyListFiles"), 1);
    EXPECT_EQ(totals->GetInteger(L"files"), 5);
    EXPECT_EQ(totals->GetInteger(L"bytes"), 6 + 8 + 8 + 4 + 11);

    EXPECT_EQ(RealPass(machine), checked) << "check and the pass disagree";
    EXPECT_FALSE(testsupport::FileExists(root + "Editor\\QXPrefetch\\stale.spf")) << "the pass deletes it";
}

TEST(CheckCommand, GivesThePassOwnReasonForEverythingItPassesOver) {
    HostFixture machine("C:\\");
    const std::string root = machine.Root();
    machine.WriteFile("Lines/keep.dll", "k");
    machine.WriteFile("Lines/data/x.tmp", "x");
    machine.WriteFile("Lines/data/y.log", "y");
    machine.WriteFile("Lines/data/Temp/z.dll", "z");
    machine.WriteFile("Lines/data/skip/w.dll", "w");
    pretest::MakeSparseFile(root + "Lines\\data\\big.bin", 104857601);
    pretest::LinuxLinks links;
    links.Make(root + "Lines\\data\\self", ".");
    machine.WriteFile("Lines/QXPrefetch/lines.spf",
                      "!%CMD:FILTEREXT%=.tmp\r\n!%CMD:FILTERDIR%=skip\r\n%BINHOME%\\keep.dll\r\n"
                      "%BINHOME%\\gone.dll\r\nrelative\\x.dll\r\nN:\\x.dll\r\nR:\\x.dll\r\n\\\\.\\pipe\\x\r\n"
                      "\\\\server\\share\\x.dll\r\n%BINHOME%\\data\\*\r\n%BINHOME%\\com1.dll\r\n");
    machine.WriteFile("NoLists/app.exe", "");
    machine.WriteFile("Off/KDZozozeriv.exe", "");
    machine.WriteFile("Off/QXPrefetch/a.spf", "x\r\n");
    machine.WriteFile("NoCfg/KDZozozeriv.exe", "");
    machine.WriteFile("NoCfg/QXPrefetch/a.spf", "x\r\n");
    machine.WriteFile("CfgOff/KDZozozeriv.exe", "");
    machine.WriteFile("CfgOff/QXPrefetch/PreReader.cfg", "{\"DarirAraDadadu\": false}");
    machine.WriteFile("CfgOff/QXPrefetch/a.spf", "x\r\n");
    machine.InstallRepository({RepoProduct("LINES", root + "Lines"), RepoProduct("NOLISTS", root + "NoLists"),
                               RepoProduct("OFF", root + "Off", "01"), RepoProduct("GONE", root + "Gone"),
                               RepoProduct("NET", "N:\\Prod"), RepoProduct("EMPTY", ""),
                               RepoProduct("DEVICE", root + "Lines\\nul.d")});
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
    for (const auto& [what, reason] : expected) {
        const auto found = reasons.find(what);
        ASSERT_NE(found, reasons.end()) << what << " is missing from check's account";
        EXPECT_EQ(found->second, reason) << what;
    }
}

TEST(CheckCommand, ExitCodesSayWhetherAPassWouldRead) {
    HostFixture machine("C:\\");
    HostFixture empty("C:\\");
    machine.WriteFile("App/app.exe", "app");
    machine.WriteFile("App/QXPrefetch/app.spf", "%BINHOME%\\app.exe\r\n");
    machine.InstallRepository({RepoProduct("APP", machine.Root() + "App")});

    struct Case {
        const HostFixture* machine;
        std::string arguments;
        unsigned long exitCode;
        std::string output;  // a text the output holds
    };
    const std::vector<Case> cases = {
        {&machine, "check", 0, "  files: 1\r\n"},
        {&machine, "check app", 0, "repository product \"APP\""},
        {&machine, "check OTHER", 1, "passed over: not the product asked for"},
        {&empty, "check", 1, "warning: a pass reads nothing: no repository library"},
        {&machine, "check --bogus", 2, ""},
        {&machine, "check A B", 2, ""},
        {&machine, "run --dll kernel32.dll", 2, ""},
        {&machine, "run --dll " + Quoted(DllOf(machine)), 0, "  files read: 1\r\n"},
        {&empty, "run --dll " + Quoted(DllOf(empty)), 1, "warning: a pass reads nothing"},
    };
    for (const Case& each : cases) {
        const testsupport::ProcessResult result = Prefetchctl(*each.machine, each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode) << each.arguments << "\n" << result.out << result.err;
        EXPECT_NE(result.out.find(each.output), std::string::npos) << each.arguments << "\n" << result.out;
        if (each.exitCode == 2) {
            EXPECT_FALSE(result.err.empty()) << each.arguments << ": no message";
        }
    }
}

}  // namespace
