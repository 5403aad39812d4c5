// The repository client against real libraries in child processes, each case
// with a system drive of its own: finding and binding the library, its one
// object, the three queries and what they make of the library's answers.
#include <windows.h>

#include <gtest/gtest.h>

#include "AppRepoTestSupport.h"
#include "json/JsonIntf.h"
#include "rtl/Text.h"

using apprepotest::Quoted;
using apprepotest::RepoCase;
using Lines = std::vector<std::string>;

namespace {

// In the order RecordOf demands, and spelt exactly as the client writes them, "serverflie"
// included.
const char kRecordMembers[][12] = {"pid",     "version",  "path",       "name",     "mainfile",
                                   "cmdline", "serverid", "serverflie", "eventplan"};

// The value of a "name=value" output line.
std::string ValueOf(const std::string& line, const std::string& name) {
    // Searching backwards from position 0 can match only at the start of the line.
    EXPECT_EQ(line.rfind(name + "=", 0), 0u) << line;
    return line.substr(name.size() + 1);
}

// A record line's JSON object, its nine members checked for order and kind.
JsonPtr<IJsonObject> RecordOf(const std::string& line) {
    const std::wstring json = Utf8ToWide(ValueOf(line, "record"));
    JsonPtr<IJsonObject> record = ParseJsonObject(json);
    EXPECT_EQ(record->Count(), 9) << line;
    // The second bound keeps the index inside kRecordMembers when a record has too many members;
    // the count check above has then already reported it.
    for (int i = 0; i < record->Count() && i < 9; ++i) {
        EXPECT_EQ(record->Names(i), Utf8ToWide(kRecordMembers[i])) << line;
        EXPECT_EQ(record->ValueAt(i)->ValueType(), JsonValueKind::jvString) << line;
    }
    return record;
}

std::string PathVariable() {
    // 32767 characters and a terminator are the most a Windows environment variable can hold. The
    // zero fill makes an unset PATH read as empty.
    char value[32768] = {};
    ::GetEnvironmentVariableA("PATH", value, sizeof value);
    return value;
}

std::string Member(const JsonPtr<IJsonObject>& record, const wchar_t* name) {
    return WideToUtf8(record->GetString(name));
}

// Asks the same questions before and after the library file appears, all within one probe process,
// because the outcome of the first attempt lives only as long as that process.
TEST(RepoBinding, NoLibraryFileLeavesTheRepositoryUnavailableForGood) {
    RepoCase repo;
    repo.Drive().Folder().MakeFolder("Talwick\\KDEnvUpdate");
    // A library that appears after the first use is not taken up: there is no retry.
    const std::string late = repo.Drive() / "late.dll";
    ASSERT_TRUE(::CopyFileA(SCRIPTED_FULL_DLL, late.c_str(), FALSE));
    // Gives a late library something to answer, so that wrongly binding it would show as a
    // non-empty list.
    repo.WriteScript("GetAppRepoPIDList\t0\ta;b\n");
    // copied=1 proves that the file was in place for the second round, so the empty answers there
    // cannot come from a failed copy.
    EXPECT_EQ(repo.Probe("available pidlist record A ext A DarirAraDadadu copy " + Quoted(late) + " " +
                         Quoted(repo.LibraryPath()) + " available pidlist record A"),
              (Lines{"available=0", "pidlist=[]", "record=", "ext=", "copied=1", "available=0", "pidlist=[]",
                     "record="}));
    // Without an "attach" line the library was never loaded at all, not merely left unasked.
    EXPECT_TRUE(repo.Calls().empty());
}

TEST(RepoBinding, LibraryPathIsBelowSystemDrive) {
    RepoCase repo;
    // Nothing is installed here: the paths are worked out without the file having to exist.
    EXPECT_EQ(repo.Probe("paths"),
              (Lines{"folder=" + repo.Drive().Drive() + "\\Talwick\\KDEnvUpdate\\",
                     "path=" + repo.Drive().Drive() + "\\Talwick\\KDEnvUpdate\\QXAppRepo.dll"}));
}

TEST(RepoBinding, WithoutSystemDriveThePathStartsAtTheRootOfTheCurrentDrive) {
    // With the variable unset the drive part is empty, which leaves a path that begins with a
    // backslash.
    EXPECT_EQ(apprepotest::ProbeWith("paths", testsupport::SystemDriveSettings(std::nullopt)),
              (Lines{"folder=\\Talwick\\KDEnvUpdate\\", "path=\\Talwick\\KDEnvUpdate\\QXAppRepo.dll"}));
}

// A missing export costs only its own query. The partial library still answers the record query
// and the bare one answers none, yet both count as available.
TEST(RepoBinding, LibraryLackingNamesIsAvailableAndOnlyFoundNamesAreCalled) {
    const struct {
        const char* dll;
        bool answersRecord;
    } variants[] = {{SCRIPTED_PARTIAL_DLL, true}, {SCRIPTED_BARE_DLL, false}};
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.dll);
        RepoCase repo;
        repo.Install(variant.dll);
        // All three queries have a scripted success, so an empty answer below can only mean that
        // the function was not found in the library.
        repo.WriteScript(
            "GetAppRepoPIDList\t0\ta;b\n"
            "QueryAppRepo\tA\t0\t1.0\tC:\\A\\\tName=n\n"
            "GetAppRepoExt\t*\t*\t0\t1\n");
        const Lines lines = repo.Probe("available pidlist ext A DarirAraDadadu record A");
        // Stops here when the probe failed and gave one line, as the checks below index up to
        // lines[3].
        ASSERT_EQ(lines.size(), 4u) << lines[0];
        EXPECT_EQ(lines[0], "available=1");
        EXPECT_EQ(lines[1], "pidlist=[]");
        EXPECT_EQ(lines[2], "ext=");
        if (variant.answersRecord) {
            EXPECT_EQ(Member(RecordOf(lines[3]), L"name"), "n");
            // The list and extension queries were asked too, but left no entry: they never reached
            // the library.
            EXPECT_EQ(repo.Calls(), (Lines{"attach", "QueryAppRepo A clean", "detach"}));
        } else {
            EXPECT_EQ(lines[3], "record=");
            EXPECT_EQ(repo.Calls(), (Lines{"attach", "detach"}));
        }
    }
}

// Windows counts the loads of a module, so two loads and one free would leave mapped=1. The call
// log alone could not show this, because a second load of a mapped library sends no further
// attach.
TEST(RepoBinding, OneObjectAndOneLoadWhateverMakesTheFirstCalls) {
    // Unloading the unit frees the library once; when it is no longer mapped
    // after that, it was loaded once.
    const struct {
        const char* operations;
        Lines expected;
    } cases[] = {
        {"same finalize", {"same=1", "mapped=0"}},
        {"race 2 finalize", {"objects=1", "exts=1", "mapped=0"}},
        {"race 16 same finalize", {"objects=1", "exts=1", "same=1", "mapped=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operations);
        RepoCase repo;
        repo.Install(SCRIPTED_FULL_DLL);
        EXPECT_EQ(repo.Probe(c.operations), c.expected);
        EXPECT_EQ(repo.Calls(), (Lines{"attach", "detach"}));
    }
}

// Counterpart of the finalize cases above: there the library is gone afterwards, here it has to be
// still mapped when the probe looks.
TEST(RepoBinding, UnloadOfAnEndingProcessLeavesTheLibraryToTheSystem) {
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    EXPECT_EQ(repo.Probe("available finalize-ending"), (Lines{"available=1", "mapped=1"}));
    EXPECT_EQ(repo.Calls(), (Lines{"attach", "detach"}));  // detached by the process's end
}

// The repository library's own imports come from its folder and the system
// folders: a library of the same name planted in the host's current folder or
// on its PATH is not bound, and without the copy beside it the repository is
// unavailable rather than bound to the planted one.
TEST(RepoBinding, ImportsOfTheLibraryComeFromItsOwnFolderNotTheHostsCurrentFolderOrPath) {
    // The planted helper is present in all four cases, so helperBeside alone decides the outcome.
    // The two plantedIn values cover the two places from which an ordinary library search could
    // pick it up.
    const struct {
        bool helperBeside;
        const char* plantedIn;  // "cd" or "path"
        Lines expected;
    } cases[] = {
        {true, "cd", {"available=1", "pidlist=[\"beside\"]"}},
        {true, "path", {"available=1", "pidlist=[\"beside\"]"}},
        {false, "cd", {"available=0", "pidlist=[]"}},
        {false, "path", {"available=0", "pidlist=[]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.plantedIn) + (c.helperBeside ? " with the helper beside" : " alone"));
        RepoCase repo;
        // This library imports RepoHelper.dll, so loading it fails when no permitted folder holds
        // the helper.
        repo.Install(DEPENDENT_DLL);
        if (c.helperBeside) {
            ASSERT_TRUE(
                ::CopyFileA(HELPER_BESIDE_DLL, (repo.LibraryFolder() + "RepoHelper.dll").c_str(), FALSE));
        }
        const std::string planted = repo.Drive() / "planted";
        repo.Drive().Folder().MakeFolder("planted");
        ASSERT_TRUE(::CopyFileA(HELPER_PLANTED_DLL, (planted + "\\RepoHelper.dll").c_str(), FALSE));
        // ProbeWith knows nothing of this case's drive, so the drive setting has to be passed
        // along by hand.
        std::vector<testsupport::EnvironmentSetting> environment =
            testsupport::SystemDriveSettings(repo.Drive().Drive());
        std::string operations = "available pidlist";
        // The change of folder has to precede "available", whose first use loads the library. In
        // the other case the planted folder goes ahead of the inherited PATH, so a search of PATH
        // would meet it first.
        if (std::string(c.plantedIn) == "cd")
            operations = "cd " + Quoted(planted) + " " + operations;
        else
            environment.push_back({"PATH", planted + ";" + PathVariable()});
        EXPECT_EQ(apprepotest::ProbeWith(operations, environment), c.expected);
    }
}

// Splitting "a;;b;" at the semicolons gives "a", "", "b" and ""; the two empty items are dropped.
// A list of nothing but separators therefore equals an empty one, and both give an empty array,
// not an empty text.
TEST(RepoQueries, IDListBecomesAJsonArrayOfTheNonEmptyItems) {
    const struct {
        const char* list;
        const char* expected;
    } cases[] = {
        {"a;;b;", "[\"a\",\"b\"]"},
        {"x", "[\"x\"]"},
        {"", "[]"},
        {";;", "[]"},
        {"Writer;Sheets", "[\"Writer\",\"Sheets\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        // A new case per list, since each needs its own script and a call log that starts empty.
        RepoCase repo;
        repo.Install(SCRIPTED_FULL_DLL);
        repo.WriteScript(std::string("GetAppRepoPIDList\t0\t") + c.list + "\n");
        EXPECT_EQ(repo.Probe("pidlist"), (Lines{std::string("pidlist=") + c.expected}));
        EXPECT_EQ(repo.Calls(), (Lines{"attach", "GetAppRepoPIDList clean", "detach"}));
    }
}

// The info text is "key=value" fields separated by semicolons, in which &eq% stands for "=" and
// &lim% for ";". So "A&eq%B&lim%C" becomes "A=B;C", which shows that the text is split before the
// escapes are replaced. DisplayName=X beats the Name=Y behind it, the first of two equal keys
// wins, and an absent key gives an empty member.
TEST(RepoQueries, RecordHasNineStringMembersMadeOfTheInfoFields) {
    const struct {
        const char* info;
        const char* name;
        const char* mainfile;
        const char* others;  // cmdline, serverid, serverflie, eventplan joined by "|"
    } cases[] = {
        {"Name=A&eq%B&lim%C;Main=m.exe", "A=B;C", "m.exe", "|||"},
        {"DisplayName=X;Name=Y", "X", "", "|||"},
        {"Name=first;Main=a.exe;Name=second;Main=b.exe", "first", "a.exe", "|||"},
        {"Main=m.exe", "", "m.exe", "|||"},
        {"", "", "", "|||"},
        {"Name=N;Main=M;Exccmd=-q &eq% 1;SvcID=S1;SvcBin=svc.exe;EventPlan=3600", "N", "M",
         "-q = 1|S1|svc.exe|3600"},
    };
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    std::string script, operations;
    // Row i is scripted and asked under the ID "R" plus i, so one probe run covers the whole table
    // and lines[i] belongs to cases[i].
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        script += "QueryAppRepo\tR" + std::to_string(i) + "\t0\t2.1\tC:\\P\\\t" + cases[i].info + "\n";
        operations += " record R" + std::to_string(i);
    }
    repo.WriteScript(script);
    const Lines lines = repo.Probe(operations);
    ASSERT_EQ(lines.size(), std::size(cases)) << lines[0];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].info);
        const JsonPtr<IJsonObject> record = RecordOf(lines[i]);
        EXPECT_EQ(Member(record, L"pid"), "R" + std::to_string(i));
        EXPECT_EQ(Member(record, L"version"), "2.1");
        EXPECT_EQ(Member(record, L"name"), cases[i].name);
        EXPECT_EQ(Member(record, L"mainfile"), cases[i].mainfile);
        // Joining keeps the positions apart: "|||" means that all four are empty, and a value in
        // the wrong member would move between the bars.
        EXPECT_EQ(Member(record, L"cmdline") + "|" + Member(record, L"serverid") + "|" +
                      Member(record, L"serverflie") + "|" + Member(record, L"eventplan"),
                  cases[i].others);
    }
}

// The script's "*" answers for whatever ID is asked, so the library's answer is the same three
// times and the differing pid can come only from the question.
TEST(RepoQueries, RecordPidIsTheAskedIDAndThePathSurvivesTheJsonText) {
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    const std::string path = "C:\\Program Files\\Talwick\\Writer\\";
    repo.WriteScript("QueryAppRepo\t*\t0\t1.0\t" + path + "\tName=W\n");
    const Lines lines = repo.Probe("record Writer record other record x\\y");
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    // Checks the raw text before parsing. Each backslash has to be doubled, above all the last
    // one, which would otherwise escape the closing quote and spoil the JSON.
    EXPECT_NE(lines[0].find("\"C:\\\\Program Files\\\\Talwick\\\\Writer\\\\\""), std::string::npos)
        << lines[0];
    // The third ID is x\y, so the pid member needs the same escaping as the path.
    const char* asked[] = {"Writer", "other", "x\\y"};
    for (std::size_t i = 0; i < 3; ++i) {
        const JsonPtr<IJsonObject> record = RecordOf(lines[i]);
        EXPECT_EQ(Member(record, L"pid"), asked[i]);
        EXPECT_EQ(Member(record, L"path"), path);
    }
}

// Puts the same character into all four answer fields: version and path come back whole, while
// name and mainfile, both cut from the info text, pass through the ANSI code page.
TEST(RepoQueries, CharactersOutsideTheAnsiCodePageAreLostInTheInfoMembersOnly) {
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    const std::wstring snowman = L"Snow\u2603man";
    const std::string utf8 = WideToUtf8(snowman);
    repo.WriteScript("QueryAppRepo\tU\t0\tv" + utf8 + "\tC:\\" + utf8 + "\\\tName=" + utf8 + ";Main=" + utf8 +
                     ".exe\n");
    const Lines lines = repo.Probe("record U");
    ASSERT_EQ(lines.size(), 1u);
    const JsonPtr<IJsonObject> record = RecordOf(lines[0]);
    EXPECT_EQ(record->GetString(L"version"), L"v" + snowman);
    EXPECT_EQ(record->GetString(L"path"), L"C:\\" + snowman + L"\\");
    // Holds only where the system's ANSI code page lacks U+2603, as the usual single-byte ones do.
    EXPECT_NE(record->GetString(L"name"), snowman);
    // The expected text makes the same round trip through the code page, so the test does not
    // depend on which substitute character that page uses.
    EXPECT_EQ(record->GetString(L"name"), AnsiToWide(WideToAnsi(snowman)));
    EXPECT_EQ(record->GetString(L"mainfile"), AnsiToWide(WideToAnsi(snowman + L".exe")));
}

// Unlike the info fields, an extension value is neither split nor unescaped: "a=b;c&eq%" comes
// back unchanged, with its escape still in it.
TEST(RepoQueries, ExtensionValueIsTakenAsItStands) {
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    repo.WriteScript(
        "GetAppRepoExt\tWriter\tDarirAraDadadu\t0\t1\n"
        "GetAppRepoExt\tWriter\tNote\t0\ta=b;c&eq%\n");
    EXPECT_EQ(
        repo.Probe("ext Writer DarirAraDadadu ext Writer Note ext Writer Other ext Sheets DarirAraDadadu"),
        (Lines{"ext=1", "ext=a=b;c&eq%", "ext=", "ext="}));
    // The two queries without a script line are logged as well, so their empty answers came from
    // the library and not from a shortcut in the client.
    EXPECT_EQ(repo.Calls(), (Lines{"attach", "GetAppRepoExt Writer DarirAraDadadu clean",
                                   "GetAppRepoExt Writer Note clean", "GetAppRepoExt Writer Other clean",
                                   "GetAppRepoExt Sheets DarirAraDadadu clean", "detach"}));
}

// The scripted data is valid and would give full answers with result 0, so the result alone makes
// them empty. The -1 would slip past a test for values above zero.
TEST(RepoQueries, NonZeroResultGivesTheEmptyAnswerWhateverTheBuffersHold) {
    for (const char* result : {"1", "7", "-1"}) {
        SCOPED_TRACE(result);
        RepoCase repo;
        repo.Install(SCRIPTED_FULL_DLL);
        const std::string r = result;
        repo.WriteScript("GetAppRepoPIDList\t" + r + "\ta;b\nQueryAppRepo\tA\t" + r +
                         "\t1.0\tC:\\A\\\tName=n\nGetAppRepoExt\tA\tK\t" + r + "\t1\n");
        EXPECT_EQ(repo.Probe("pidlist record A ext A K"), (Lines{"pidlist=[]", "record=", "ext="}));
        // Every function was really called, which rules out that the empty answers came from
        // queries never made.
        EXPECT_EQ(repo.Calls(), (Lines{"attach", "GetAppRepoPIDList clean", "QueryAppRepo A clean",
                                       "GetAppRepoExt A K clean", "detach"}));
    }
}

// Covers the answer that leaves no room for a terminating zero: the client has to stop at the
// buffer's end by itself, as looking for a zero would read beyond it.
TEST(RepoQueries, AnswerFillingTheWholeBufferIsReadUpToItsEnd) {
    RepoCase repo;
    repo.Install(SCRIPTED_FULL_DLL);
    repo.WriteScript(
        "GetAppRepoPIDList\t0\t*FILL*\n"
        "QueryAppRepo\tA\t0\t*FILL*\t*FILL*\t*FILL*\n"
        "GetAppRepoExt\tA\tK\t0\t*FILL*\n");
    const Lines lines = repo.Probe("pidlist record A ext A K");
    ASSERT_EQ(lines.size(), 3u) << lines[0];
    // 10240 is the full length expected of each answer; one character fewer or more fails the
    // comparisons below.
    const std::string full(10240, 'F');
    EXPECT_EQ(lines[0], "pidlist=[\"" + full + "\"]");
    const JsonPtr<IJsonObject> record = RecordOf(lines[1]);
    EXPECT_EQ(Member(record, L"version"), full);
    EXPECT_EQ(Member(record, L"path"), full);
    // The info text is all "F" without a single "=", so it holds no Name field and the member
    // stays empty.
    EXPECT_EQ(Member(record, L"name"), "");
    EXPECT_EQ(lines[2], "ext=" + full);
}

// Writer alone has the extension, so the query for Sheets has to stay empty even while other
// queries run. An answer taken from the wrong section would show as "1".
TEST(RepoQueries, ConcurrentQueriesOfAReferenceStoreAllSeeTheSameAnswers) {
    RepoCase repo;
    repo.Install(REFERENCE_DLL);
    repo.Drive().Folder().WriteFile(
        "Talwick\\KDEnvUpdate\\QXAppRepo.store",
        "[Writer]\r\nversion=1.0\r\npath=C:\\W\\\r\ninfo=Name=Writer\r\n"
        "ext.DarirAraDadadu=1\r\n[Sheets]\r\nversion=2.0\r\npath=C:\\S\\\r\ninfo=\r\n");
    // consistent=1 says only that the answers agreed, which would also hold if all were wrong in
    // the same way; the two lines after it pin down what they have to be, with the IDs in the
    // order of the store's sections.
    EXPECT_EQ(repo.Probe("hammer 8 20 pidlist ext Sheets DarirAraDadadu"),
              (Lines{"consistent=1", "pidlist=[\"Writer\",\"Sheets\"]", "ext="}));
}

}  // namespace
