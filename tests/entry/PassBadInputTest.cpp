// A prefetch pass meeting bad input, one fault per case, seen from outside
// the host process: which data files it read, which files are still there,
// and that the host lived on and ended normally. Every case starts from the
// same small machine: a repository product "Alpha" and a keeper-list product
// "Omega", both with one data file, which a sound pass reads in this order.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HostFixture.h"

using hosttest::FilesRead;
using hosttest::HostFixture;
using hosttest::HostRun;
using hosttest::JsonText;
using hosttest::KeeperItem;

namespace {

using Names = std::vector<std::string>;

std::wstring Widen(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// A file of size bytes that begins with head; the rest is a hole that
// SetEndOfFile leaves (zero bytes, written by nobody).
void WriteSizedFile(const std::string& path, const std::string& head, long long size) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    if (!head.empty()) ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = size;
    ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    ::CloseHandle(file);
}

struct Machine {
    HostFixture host;
    std::string alpha;  // product folders, with trailing backslashes
    std::string omega;
    std::vector<HANDLE> held;              // files kept open without sharing during the run
    std::vector<std::string> mustSurvive;  // files that hold data and must still be there
    std::vector<std::string> mustBeGone;   // list files that hold nothing

    Machine() {
        alpha = host.MakeProduct("Alpha");
        omega = host.MakeProduct("Omega");
        host.InstallRepository({{"Alpha", alpha}});
        WriteKeeper("[" + OmegaItem() + "]");
    }
    ~Machine() {
        for (HANDLE file : held) ::CloseHandle(file);
    }
    std::string OmegaItem() const { return KeeperItem("Omega", omega + "main.exe"); }
    void WriteKeeper(const std::string& bytes) { host.WriteKeeperListBytes(bytes); }
    std::string KeeperPath() const { return host.Root() + "Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg"; }
    void HoldExclusively(const std::string& path) {
        HANDLE file =
            ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        held.push_back(file);
    }
    // Omega takes part only through its switch file.
    void GiveOmegaTheSwitchProgram() { host.WriteFile("Omega/KDZozozeriv.exe", ""); }
    std::string OmegaSwitchFile() const { return omega + "QXPrefetch\\PreReader.cfg"; }
    std::string AlphaList() const { return alpha + "QXPrefetch\\list.spf"; }
};

struct Fault {
    const char* name;
    void (*arrange)(Machine&);
    Names read;  // the data files read, in order
    const char* logged = nullptr;  // a message the run's log begins one line with
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

const Names kNothing;
const Names kBoth{"Alpha.bin", "Omega.bin"};
const Names kAlphaOnly{"Alpha.bin"};
const Names kOmegaOnly{"Omega.bin"};

// --- keeper list -----------------------------------------------------------

const Fault kKeeperListFaults[] = {
    {"KeeperEmpty", [](Machine& m) { m.WriteKeeper(""); }, kNothing},
    // The reader takes an unclosed text as running to its end: the item's
    // "exe" is cut short and names no product folder.
    {"KeeperTruncated", [](Machine& m) { m.WriteKeeper(("[" + m.OmegaItem()).substr(0, 30)); }, kAlphaOnly},
    {"KeeperNotAnArray", [](Machine& m) { m.WriteKeeper(m.OmegaItem()); }, kNothing},
    {"KeeperArrayOfNumbers", [](Machine& m) { m.WriteKeeper("[1,2,3]"); }, kNothing},
    {"KeeperNumberAfterAProduct", [](Machine& m) { m.WriteKeeper("[" + m.OmegaItem() + ",7]"); }, kNothing},
    {"KeeperNullItemIsSkipped", [](Machine& m) { m.WriteKeeper("[null," + m.OmegaItem() + ",null]"); },
     kBoth},
    // Up to 16 MiB a keeper list is read whatever it holds; one byte more
    // and it is not read at all, which ends the pass as an unreadable one.
    {"KeeperAtTheSizeLimit",
     [](Machine& m) {
         const std::string items = "[" + m.OmegaItem();
         m.WriteKeeper(items + std::string((16u << 20) - items.size() - 1, ' ') + "]");
     },
     kBoth},
    {"KeeperOneByteOverTheSizeLimit",
     [](Machine& m) {
         const std::string items = "[" + m.OmegaItem();
         m.WriteKeeper(items + std::string((16u << 20) - items.size(), ' ') + "]");
     },
     kNothing, "PreReaderMain file over the 16 MiB limit, the pass ends: "},
    {"KeeperFiftyMegabytesOfNuls", [](Machine& m) { WriteSizedFile(m.KeeperPath(), "", 50LL << 20); },
     kNothing},
    {"KeeperUtf16WithMark",
     [](Machine& m) {
         const std::wstring text = Widen("[" + m.OmegaItem() + "]");
         m.WriteKeeper("\xFF\xFE" + std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
     },
     kBoth},
    // Without the mark the bytes are read as ANSI text with a NUL after
    // every character: the items name no product folder.
    {"KeeperUtf16WithoutMark",
     [](Machine& m) {
         const std::wstring text = Widen("[" + m.OmegaItem() + "]");
         m.WriteKeeper(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
     },
     kAlphaOnly},
    {"KeeperDeeplyNestedItem",
     [](Machine& m) {
         m.WriteKeeper("[" + m.OmegaItem() + "," + std::string(100000, '[') + std::string(100000, ']') + "]");
     },
     kNothing},
    {"KeeperDeeplyNestedMemberNeverRead",
     [](Machine& m) {
         const std::string deep = std::string(100000, '[') + std::string(100000, ']');
         m.WriteKeeper("[{\"deep\":" + deep + ",\"productID\":\"Omega\",\"exe\":\"" + JsonText(m.omega) +
                       "main.exe\"}]");
     },
     kBoth},
    {"KeeperLockedExclusively", [](Machine& m) { m.HoldExclusively(m.KeeperPath()); }, kNothing},
};

// --- the switch file -------------------------------------------------------

const Fault kSwitchFileFaults[] = {
    {"SwitchFileOn",
     [](Machine& m) {
         m.GiveOmegaTheSwitchProgram();
         m.host.WriteFile("Omega/QXPrefetch/PreReader.cfg", "{\"DarirAraDadadu\":true}");
     },
     kBoth},
    {"SwitchFileMissing", [](Machine& m) { m.GiveOmegaTheSwitchProgram(); }, kAlphaOnly},
    // An empty text reads as an object without members: the switch is off.
    {"SwitchFileEmpty",
     [](Machine& m) {
         m.GiveOmegaTheSwitchProgram();
         m.host.WriteFile("Omega/QXPrefetch/PreReader.cfg", "");
     },
     kAlphaOnly},
    {"SwitchFileAnArray",
     [](Machine& m) {
         m.GiveOmegaTheSwitchProgram();
         m.host.WriteFile("Omega/QXPrefetch/PreReader.cfg", "[{\"DarirAraDadadu\":true}]");
     },
     kNothing},
    {"SwitchFileOneByteOverTheSizeLimit",
     [](Machine& m) {
         m.GiveOmegaTheSwitchProgram();
         const std::string object = "{\"DarirAraDadadu\":true";
         m.host.WriteFile("Omega/QXPrefetch/PreReader.cfg",
                          object + std::string((16u << 20) - object.size(), ' ') + "}");
     },
     kNothing, "PreReaderMain file over the 16 MiB limit, the pass ends: "},
    {"SwitchFileLocked",
     [](Machine& m) {
         m.GiveOmegaTheSwitchProgram();
         m.host.WriteFile("Omega/QXPrefetch/PreReader.cfg", "{\"DarirAraDadadu\":true}");
         m.HoldExclusively(m.OmegaSwitchFile());
     },
     kNothing},
};

// --- list files (Alpha's, read first: a fault that ends the pass keeps
// Omega from being read) -----------------------------------------------------

const Fault kListFileFaults[] = {
    {"ListLockedExclusively",
     [](Machine& m) {
         m.HoldExclusively(m.AlphaList());
         m.mustSurvive.push_back(m.AlphaList());
     },
     kNothing},
    // Over the list-file limit: passed over, not read, and the pass goes on.
    {"ListOfTwoGigabytesInOneLine",
     [](Machine& m) {
         WriteSizedFile(m.AlphaList(), "%BINHOME%\\Alpha.bin", 2LL << 30);
         m.mustSurvive.push_back(m.AlphaList());
     },
     kOmegaOnly},
    // Each under the limit of one file, together over the product's: the
    // list file that would take the product over it (the last, z.spf) is
    // passed over, the others count, and the next product is read.
    {"ListFilesTogetherOverTheProductsLimit",
     [](Machine& m) {
         for (const char* name : {"a.spf", "b.spf"})
             WriteSizedFile(m.alpha + "QXPrefetch\\" + name, "%BINHOME%\\Alpha.bin\r\n", 15LL << 20);
         m.host.WriteFile("Alpha/Extra.bin", "data");
         WriteSizedFile(m.alpha + "QXPrefetch\\z.spf", "%BINHOME%\\Extra.bin\r\n", 15LL << 20);
         m.mustSurvive.push_back(m.alpha + "QXPrefetch\\z.spf");
     },
     kBoth, "PreReaderMain skip list file "},
    {"ListFullOfNuls",
     [](Machine& m) {
         WriteSizedFile(m.AlphaList(), "", 1 << 20);
         m.mustBeGone.push_back(m.AlphaList());
     },
     kOmegaOnly},
    {"ListWithTextAfterNuls",
     [](Machine& m) {
         WriteSizedFile(m.AlphaList(), "", 1 << 20);
         m.host.WriteFile("Alpha/QXPrefetch/b.pf", std::string(4096, '\0') + "%BINHOME%\\Alpha.bin\r\n");
         m.mustBeGone.push_back(m.AlphaList());
         m.mustSurvive.push_back(m.alpha + "QXPrefetch\\b.pf");
     },
     kOmegaOnly},
    // 100,000 lines, of which only two differ: splitting and merging them
    // must not end or crash the pass.
    {"ListOfHundredThousandLines",
     [](Machine& m) {
         std::string lines;
         for (int i = 0; i < 50000; ++i) lines += "%BINHOME%\\missing.bin\r\n%binhome%\\ALPHA.bin\r\n";
         m.host.WriteFile("Alpha/QXPrefetch/many.spf", lines);
         m.mustSurvive.push_back(m.alpha + "QXPrefetch\\many.spf");
     },
     kBoth},
    {"ListWithPathsLongerThanMaxPath",
     [](Machine& m) {
         const std::string longName(300, 'x');
         m.host.WriteFile("Alpha/QXPrefetch/long.spf", "%BINHOME%\\" + longName + ".bin\r\n%BINHOME%\\" +
                                                           longName + "\\*\r\n%BINHOME%\\" + longName + "\\" +
                                                           longName + "\\a.bin\r\n");
     },
     kBoth},
    {"NamesOutsideTheAnsiCodePage",
     [](Machine& m) {
         // A data file and a product folder that the ANSI code page cannot
         // name, a folder entry over them, and a line in UTF-8.
         const std::wstring alpha = Widen(m.alpha);
         ::CreateDirectoryW((alpha + L"sub").c_str(), nullptr);
         HANDLE file = ::CreateFileW((alpha + L"sub\\\x03A9\x4E2D.bin").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_ALWAYS, 0, nullptr);
         ::CloseHandle(file);
         m.host.WriteFile("Alpha/sub/plain.bin", "plain");
         // The fixture lies below %TEMP%, whose files a folder entry passes
         // over, so the plain file is named as well.
         m.host.WriteFile("Alpha/QXPrefetch/wide.spf",
                          "%BINHOME%\\sub\\*\r\n%BINHOME%\\sub\\plain.bin\r\n%BINHOME%\\\xCE\xA9.bin\r\n");
         const std::wstring foreign = Widen(m.host.Root()) + L"\x03A9\x4E2D";
         ::CreateDirectoryW(foreign.c_str(), nullptr);
         ::CreateDirectoryW((foreign + L"\\QXPrefetch").c_str(), nullptr);
         m.WriteKeeper("[" + m.OmegaItem() + ",{\"productID\":\"W\",\"exe\":\"" + JsonText(m.host.Root()) +
                       "\\u03A9\\u4E2D\\\\main.exe\"}]");
     },
     {"Alpha.bin", "plain.bin", "Omega.bin"}},
    // A list file whose name the ANSI code page cannot spell is reached by
    // its short name; it must not cost every later product its warm-up.
    {"ListFileNamedOutsideTheAnsiCodePage",
     [](Machine& m) {
         const std::wstring list = Widen(m.alpha) + L"QXPrefetch\\\x0436.spf";
         HANDLE file = ::CreateFileW(list.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
         ASSERT_NE(file, INVALID_HANDLE_VALUE);
         const char line[] = "%BINHOME%\\Alpha.bin\r\n";
         DWORD written = 0;
         ::WriteFile(file, line, sizeof line - 1, &written, nullptr);
         ::CloseHandle(file);
     },
     kBoth},
};

// --- the repository library (scripted; Omega still comes from the keeper
// list) ---------------------------------------------------------------------

std::string ScriptAnswering(const std::string& productPath) {
    return "GetAppRepoPIDList\t0\tAlpha;\r\nQueryAppRepo\tAlpha\t0\t1.0\t" + productPath + "\tName=Alpha\r\n";
}

const Fault kRepositoryFaults[] = {
    {"RepositoryScripted", [](Machine& m) { m.host.InstallScriptedRepository(ScriptAnswering(m.alpha)); },
     kBoth},
    {"RepositoryListCallFails",
     [](Machine& m) { m.host.InstallScriptedRepository("GetAppRepoPIDList\t5\tAlpha;\r\n"); }, kOmegaOnly},
    {"RepositoryRecordCallFails",
     [](Machine& m) {
         m.host.InstallScriptedRepository("GetAppRepoPIDList\t0\tAlpha;\r\nQueryAppRepo\tAlpha\t3\t1.0\t" +
                                          m.alpha + "\tName=Alpha\r\n");
     },
     kOmegaOnly},
    {"RepositorySwitchCallFails",
     [](Machine& m) {
         m.host.WriteFile("Alpha/KDZozozeriv.exe", "");
         m.host.InstallScriptedRepository(ScriptAnswering(m.alpha) + "GetAppRepoExt\tAlpha\t*\t1\t1\r\n");
     },
     kOmegaOnly},
    {"RepositoryListWithoutTerminator",
     [](Machine& m) { m.host.InstallScriptedRepository("GetAppRepoPIDList\t0\t*FILL*\r\n"); }, kOmegaOnly},
    {"RepositoryPathWithoutTerminator",
     [](Machine& m) {
         m.host.InstallScriptedRepository(
             "GetAppRepoPIDList\t0\tAlpha;\r\nQueryAppRepo\tAlpha\t0\t*FILL*\t*FILL*\t*FILL*\r\n");
     },
     kOmegaOnly},
    {"RepositorySwitchWithoutTerminator",
     [](Machine& m) {
         m.host.WriteFile("Alpha/KDZozozeriv.exe", "");
         m.host.InstallScriptedRepository(ScriptAnswering(m.alpha) +
                                          "GetAppRepoExt\tAlpha\t*\t0\t*FILL*\r\n");
     },
     kOmegaOnly},
    {"RepositoryOfTenThousandProducts",
     [](Machine& m) {
         // More IDs than an answer buffer holds: the library cuts the list,
         // and every ID it names is the same product folder.
         std::string ids;
         for (int i = 0; i < 10000; ++i) ids += "P" + std::to_string(i) + ";";
         m.host.InstallScriptedRepository("GetAppRepoPIDList\t0\t" + ids + "\r\nQueryAppRepo\t*\t0\t1.0\t" +
                                          m.alpha + "\tName=Alpha\r\n");
     },
     kBoth},
    {"RepositoryThatBlocksForAWhile",
     [](Machine& m) {
         m.host.InstallScriptedRepository("Delay\tGetAppRepoPIDList\t1500\r\nDelay\tQueryAppRepo\t500\r\n" +
                                          ScriptAnswering(m.alpha));
     },
     kBoth},
};

class PassBadInput : public testing::TestWithParam<Fault> {};

TEST_P(PassBadInput, ReadsWhatTheFaultLeavesAndKeepsDataAndTheHostAlive) {
    Machine machine;
    GetParam().arrange(machine);
    const HostRun run = machine.host.Run({"main-null", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1);
    EXPECT_EQ(FilesRead(run), GetParam().read) << testing::PrintToString(run.messages);
    EXPECT_FALSE(hosttest::HasMessagePrefix(run, "MainPrefetch Exception:"));
    if (const char* logged = GetParam().logged) {
        EXPECT_TRUE(hosttest::HasMessagePrefix(run, logged)) << testing::PrintToString(run.messages);
    }
    for (const std::string& path : machine.mustSurvive) EXPECT_TRUE(testsupport::FileExists(path)) << path;
    for (const std::string& path : machine.mustBeGone) EXPECT_FALSE(testsupport::FileExists(path)) << path;
    for (const std::string& product : {std::string("Alpha"), std::string("Omega")})
        EXPECT_TRUE(testsupport::FileExists(machine.host.Root() + product + "\\" + product + ".bin"));
}

std::string FaultName(const testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(KeeperList, PassBadInput, testing::ValuesIn(kKeeperListFaults), FaultName);
INSTANTIATE_TEST_SUITE_P(SwitchFile, PassBadInput, testing::ValuesIn(kSwitchFileFaults), FaultName);
INSTANTIATE_TEST_SUITE_P(ListFile, PassBadInput, testing::ValuesIn(kListFileFaults), FaultName);
INSTANTIATE_TEST_SUITE_P(Repository, PassBadInput, testing::ValuesIn(kRepositoryFaults), FaultName);

}  // namespace

// A repository call that blocks holds up the pass; stop then waits for the
// call to come back, and the library can be freed safely afterwards.
TEST(PassBadInputTiming, StopDuringABlockedRepositoryCallWaitsForItAndFreeIsSafe) {
    Machine machine;
    machine.host.InstallScriptedRepository("Delay\tGetAppRepoPIDList\t2000\r\n" +
                                           ScriptAnswering(machine.alpha));
    const HostRun run =
        machine.host.Run({"count", "start", "sleep:200", "stop", "free", "sleep:200", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_EQ(std::count_if(run.steps.begin(), run.steps.end(),
                            [](const std::string& line) { return line.rfind("stop ms=", 0) == 0; }),
              1);
    EXPECT_TRUE(FilesRead(run).empty()) << "the pass stops before its first folder";
}

// Folders may vanish while the pass is busy with an earlier one: the later
// product is passed over or read, and the pass ends normally.
TEST(PassBadInputTiming, AProductFolderThatVanishesDuringThePassIsPassedOver) {
    Machine machine;
    WriteSizedFile(machine.alpha + "big.bin", "", 2LL << 30);
    machine.host.WriteFile("Alpha/QXPrefetch/list.spf", "%BINHOME%\\big.bin\r\n%BINHOME%\\Alpha.bin\r\n");
    HostRun run;
    std::thread host([&] { run = machine.host.Run({"main-null"}); });
    // Once the big file is being read, Omega's folder goes away.
    for (int i = 0; i < 600 && machine.host.LogSoFar().find("big.bin") == std::string::npos; ++i) ::Sleep(50);
    const bool removedDuringThePass = machine.host.LogSoFar().find("Omega.bin") == std::string::npos;
    testsupport::RemoveTree(machine.omega);
    host.join();
    EXPECT_EQ(run.exitCode, 0u);
    const Names read = FilesRead(run);
    ASSERT_GE(read.size(), 2u) << testing::PrintToString(run.messages);
    EXPECT_EQ(read[0], "Alpha.bin");
    EXPECT_EQ(read[1], "big.bin");
    if (removedDuringThePass) {
        EXPECT_EQ(read.size(), 2u) << "Omega was gone before its turn";
    }
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF end"), 1);
}

// The updater replaces its keeper list while passes read it: each pass sees
// one whole version, old or new, never a mix, and the host lives on.
TEST(PassBadInputTiming, AKeeperListReplacedWhileItIsReadGivesOneWholeVersion) {
    Machine machine;
    const std::string other = machine.host.MakeProduct("Other");
    const std::string padding(2u << 20, ' ');
    const std::string versionA = "[" + machine.OmegaItem() + padding + "]";
    const std::string versionB = "[" + KeeperItem("Other", other + "x.exe") + padding + "]";
    const std::string fresh = machine.KeeperPath() + ".new";
    std::atomic<bool> done{false};
    int replaced = 0;
    std::thread updater([&] {
        for (int i = 0; !done; ++i) {
            testsupport::WriteFileBytes(fresh, i % 2 ? versionA : versionB);
            if (::MoveFileExA(fresh.c_str(), machine.KeeperPath().c_str(), MOVEFILE_REPLACE_EXISTING))
                ++replaced;
            ::Sleep(5);
        }
    });
    std::vector<std::string> steps(12, "main-null");
    const HostRun run = machine.host.Run(steps);
    done = true;
    updater.join();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_GT(replaced, 0);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 12);
    // Every pass reads Alpha and then exactly one of Omega and Other.
    const Names read = FilesRead(run);
    int alphas = 0, others = 0;
    for (const std::string& name : read) {
        alphas += name == "Alpha.bin" ? 1 : 0;
        others += name == "Omega.bin" || name == "Other.bin" ? 1 : 0;
    }
    EXPECT_LE(alphas, 12);
    EXPECT_EQ(others, alphas) << testing::PrintToString(read);
    EXPECT_EQ(alphas + others, static_cast<int>(read.size()));
}
