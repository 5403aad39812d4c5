// prefetchctl learn, run as a real process over the learn probe copied into
// a fixture product folder: the lines of the list it writes for a start
// whose opens are known, the reason it gives for everything it leaves out,
// starts that crash, hang or start a child, merging two starts, a list the
// pass reads line by line, and the refusals of bad input.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "HostFixture.h"
#include "json/JsonIntf.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ProcessResult;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Lower(std::string text) {
    return AsciiLowerCase(text);
}

std::string ShortPath(const std::string& path) {
    wchar_t shortPath[MAX_PATH * 2] = L"";
    ::GetShortPathNameW(AnsiToWide(path).c_str(), shortPath, MAX_PATH * 2);
    return WideToAnsi(shortPath);
}

// A product folder with the probe and its DLLs in bin\ and the files its
// "opens" mode reads in data\, beside a folder outside the product.
class ProbeProduct {
public:
    explicit ProbeProduct(const std::string& base = testsupport::ExecutableFolder())
        : root_(base), folder_(root_.MakeFolder("Product")) {
        root_.MakeFolder("Product/bin");
        for (const char* name :
             {"learnprobe.exe", "learnimport.dll", "learndelay.dll", "learnloaded.dll", "learnnested.dll"}) {
            const std::string from = std::string(LEARN_PROBE_DIR) + "/" + name;
            if (!::CopyFileA(from.c_str(), (folder_ + "bin\\" + name).c_str(), FALSE))
                throw std::runtime_error("cannot copy " + from);
        }
        // A library the probe maps as data only.
        ::CopyFileA((folder_ + "bin\\learnimport.dll").c_str(), (folder_ + "bin\\learnresource.dll").c_str(),
                    FALSE);
    }

    // With a trailing backslash.
    const std::string& Folder() const { return folder_; }
    // Without it, for a command line: a backslash before the closing quote
    // would escape the quote.
    std::string FolderArgument() const { return Quoted(folder_.substr(0, folder_.size() - 1)); }
    std::string Probe() const { return folder_ + "bin\\learnprobe.exe"; }
    std::string Data(const std::string& name, const std::string& bytes = "data") const {
        return root_.WriteFile("Product/data/" + name, bytes);
    }
    std::string Outside(const std::string& name) const {
        return root_.WriteFile("Outside/" + name, "outside");
    }
    std::string List() const { return folder_ + "QXPrefetch\\learned.spf"; }

    ProcessResult Learn(const std::string& options, const std::string& programArguments,
                        unsigned long timeoutMs = 120000) const {
        return testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " learn " + FolderArgument() + " " +
                                           options + " -- " + Quoted(Probe()) + " " + programArguments,
                                       timeoutMs);
    }

private:
    testsupport::TempFolder root_;
    std::string folder_;
};

std::vector<std::string> ListLines(const std::string& path) {
    return testsupport::SplitCrLfLines(testsupport::ReadFileBytes(path));
}

// The lines of a list that name files, without its comments.
std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines = ListLines(path);
    std::erase_if(lines, [](const std::string& line) { return line.starts_with(";"); });
    return lines;
}

// The files --why names under each reason, in lower case.
std::map<std::string, std::vector<std::string>> LeftOut(const std::string& output) {
    std::map<std::string, std::vector<std::string>> reasons;
    std::string reason;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        start = end + 1;
        if (line.rfind("  left out, ", 0) == 0) {
            reason = line.substr(12, line.rfind(':') - 12);
            reasons[reason];
        } else if (line.rfind("    ", 0) == 0 && !reason.empty()) {
            reasons[reason].push_back(Lower(line.substr(4)));
        } else {
            reason.clear();
        }
    }
    return reasons;
}

bool Holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), Lower(path)) != paths.end();
}

bool HoldsLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines)
        if (SameTextAscii(each, line)) return true;
    return false;
}

TEST(LearnCommand, TheProbesOpensGiveExactlyTheFilesItReadOrMapped) {
    ProbeProduct product;
    const std::string data = product.Folder() + "data";
    for (const char* name : {"read-w.txt", "read-a.txt", "read-crt.txt", "relative.txt", "Long File Name.dat",
                             "prefixed.txt", "native.txt", "by-loaded.txt", "written.txt", "both.txt"})
        product.Data(name);
    const std::wstring cyrillic = AnsiToWide(data) + L"\\\x0434\x0430\x043D\x043D\x044B\x0435.txt";
    {
        HANDLE file = ::CreateFileW(cyrillic.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    const std::string outside = product.Outside("shared.dat");
    testsupport::TempFolder temp;  // in %TEMP%
    const std::string tempFile = temp.WriteFile("scratch.txt", "temp");

    const ProcessResult result =
        product.Learn("--why", "opens " + Quoted(data) + " " + Quoted(outside) + " " + Quoted(tempFile));
    // The probe exits with 7: a doubtful start, whose list is still written
    // where there was none.
    ASSERT_EQ(result.exitCode, 3u) << result.out << result.err;
    EXPECT_NE(result.out.find("opens done 111"), std::string::npos) << "the probe did not run through";
    EXPECT_NE(result.out.find("the program exited with code 7"), std::string::npos) << result.out;

    wchar_t cyrillicShort[MAX_PATH * 2] = L"";
    ::GetShortPathNameW(cyrillic.c_str(), cyrillicShort, MAX_PATH * 2);
    const std::string productShort = ShortPath(product.Folder().substr(0, product.Folder().size() - 1));
    std::vector<std::string> expected = {"%BINHOME%\\bin\\learndelay.dll",
                                         "%BINHOME%\\bin\\learnimport.dll",
                                         "%BINHOME%\\bin\\learnloaded.dll",
                                         "%BINHOME%\\bin\\learnnested.dll",
                                         "%BINHOME%\\bin\\learnprobe.exe",
                                         "%BINHOME%\\bin\\learnresource.dll",
                                         "%BINHOME%\\data\\by-loaded.txt",
                                         "%BINHOME%\\data\\Long File Name.dat",
                                         "%BINHOME%\\data\\native.txt",
                                         "%BINHOME%\\data\\prefixed.txt",
                                         "%BINHOME%\\data\\read-a.txt",
                                         "%BINHOME%\\data\\read-crt.txt",
                                         "%BINHOME%\\data\\read-w.txt",
                                         "%BINHOME%\\data\\relative.txt",
                                         "%BINHOME%" + WideToAnsi(cyrillicShort).substr(productShort.size()),
                                         outside};
    std::vector<std::string> lines = FileLines(product.List());
    const auto byLowerCase = [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); };
    std::sort(lines.begin(), lines.end(), byLowerCase);
    std::sort(expected.begin(), expected.end(), byLowerCase);
    EXPECT_EQ(lines, expected) << result.out;

    const auto reasons = LeftOut(result.out);
    const std::vector<std::pair<std::string, std::string>> leftOut = {
        {"created or written", data + "\\written.txt"},
        {"created or written", data + "\\created.txt"},
        {"created or written", data + "\\both.txt"},
        {"folders", data},
        {"below a \\temp\\ folder", tempFile},
        {"opens that failed (missing or refused)", data + "\\missing.txt"},
    };
    for (const auto& [reason, path] : leftOut) {
        const auto found = reasons.find(reason);
        ASSERT_NE(found, reasons.end()) << reason << "\n" << result.out;
        EXPECT_TRUE(Holds(found->second, path)) << path << " is not left out as " << reason << "\n"
                                                << result.out;
    }
    const auto windows = reasons.find("below the Windows folder (--system keeps them)");
    ASSERT_NE(windows, reasons.end()) << result.out;
    EXPECT_TRUE(std::any_of(windows->second.begin(), windows->second.end(), [](const std::string& path) {
        return path.ends_with("\\win.ini");
    })) << result.out;
    const auto pipes = reasons.find("pipes");
    ASSERT_NE(pipes, reasons.end()) << result.out;
    EXPECT_NE(pipes->second.front().find("learnprobe-"), std::string::npos) << result.out;
    EXPECT_NE(reasons.find("consoles and devices"), reasons.end()) << result.out;
}

TEST(LearnCommand, SystemKeepsTheWindowsFolderThroughItsVariables) {
    ProbeProduct product;
    char windows[MAX_PATH] = "";
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    const ProcessResult result =
        product.Learn("--system", "read " + Quoted(std::string(windows) + "\\win.ini"));
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    const std::vector<std::string> lines = ListLines(product.List());
    for (const char* line :
         {"%WINDOWS%\\win.ini", "%SYSTEM%\\kernel32.dll", "%BINHOME%\\bin\\learnprobe.exe"})
        EXPECT_TRUE(HoldsLine(lines, line)) << line << "\n" << result.out;
}

TEST(LearnCommand, FilesOnNetworkAndRemovableDrivesStayOut) {
    ProbeProduct product;
    // The prefix's N: is a network drive and R: a CD drive.
    const std::string name = "learn-" + std::to_string(::GetCurrentProcessId()) + ".txt";
    const std::vector<std::string> files = {"N:\\" + name, "R:\\" + name};
    for (const std::string& file : files) testsupport::WriteFileBytes(file, "remote");
    const ProcessResult result = product.Learn("--why", "read " + Quoted(files[0]) + " " + Quoted(files[1]));
    for (const std::string& file : files) ::DeleteFileA(file.c_str());
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    const auto reasons = LeftOut(result.out);
    const auto remote = reasons.find("on network or removable drives");
    ASSERT_NE(remote, reasons.end()) << result.out;
    for (const std::string& file : files)
        EXPECT_TRUE(Holds(remote->second, file)) << file << "\n" << result.out;
    EXPECT_EQ(ListLines(product.List()).size(), 2u) << result.out;  // the probe and its import
}

TEST(LearnCommand, AStartWithNothingForTheListWritesNothingAndExitsOne) {
    ProbeProduct product;
    char system[MAX_PATH] = "";
    ::GetSystemDirectoryA(system, MAX_PATH);
    const ProcessResult result =
        testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " learn " + product.FolderArgument() + " -- " +
                                Quoted(std::string(system) + "\\cmd.exe") + " /c exit 3");
    EXPECT_EQ(result.exitCode, 1u) << result.out << result.err;
    EXPECT_NE(result.out.find("the program exited with code 3"), std::string::npos) << result.out;
    EXPECT_FALSE(testsupport::FileExists(product.List()));
}

// Starts that end badly still give what they opened.
TEST(LearnCommand, CrashingHangingAndChildStartsGiveWhatTheyOpened) {
    ProbeProduct product;
    const std::string first = product.Data("first.txt");
    const std::string second = product.Data("second.txt");
    struct Case {
        std::string options, arguments;
        std::vector<std::string> lines;  // besides the probe and its imported DLL
        std::string output;
        unsigned long exitCode;
    };
    const std::vector<Case> cases = {
        {"--force --accept-failed",
         "crash " + Quoted(first),
         {"%BINHOME%\\data\\first.txt"},
         "exited with code 3221225477",
         3},
        {"--force --accept-failed --seconds 4",
         "hang " + Quoted(first),
         {"%BINHOME%\\data\\first.txt"},
         "ended by learn",
         3},
        {"--force",
         "child " + Quoted(first) + " " + Quoted(second),
         {"%BINHOME%\\data\\first.txt", "%BINHOME%\\data\\second.txt"},
         "child followed: " + product.Probe(),
         0},
    };
    for (const Case& each : cases) {
        const ProcessResult result = product.Learn(each.options, each.arguments);
        ASSERT_EQ(result.exitCode, each.exitCode) << each.arguments << "\n" << result.out << result.err;
        EXPECT_NE(Lower(result.out).find(Lower(each.output)), std::string::npos) << each.arguments << "\n"
                                                                                 << result.out;
        const std::vector<std::string> lines = FileLines(product.List());
        for (const std::string& line : each.lines)
            EXPECT_TRUE(HoldsLine(lines, line)) << line << " missing for " << each.arguments << "\n"
                                                << result.out;
        EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\bin\\learnprobe.exe")) << each.arguments;
        EXPECT_EQ(lines.size(), each.lines.size() + 2) << each.arguments << "\n" << result.out;
    }
    // The hanging probe held first.txt unshared: it is open to others again
    // once learn has ended the probe.
    EXPECT_TRUE(testsupport::WaitUntil(10000, [&] {
        HANDLE file = ::CreateFileA(first.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        ::CloseHandle(file);
        return true;
    })) << "the hanging probe still runs";
}

// The "child followed:" lines of learn's summary.
std::size_t FollowedChildren(const std::string& output) {
    std::size_t count = 0;
    for (std::size_t at = output.find("  child followed: "); at != std::string::npos;
         at = output.find("  child followed: ", at + 1))
        ++count;
    return count;
}

bool OpenUnshared(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

// A child that kernel32 starts for the program (WinExec) is followed from
// its first instruction like any other, and ended with the rest when the
// recording is over.
TEST(LearnCommand, AChildStartedFromInsideKernel32IsFollowedAndEnded) {
    ProbeProduct product;
    const std::string first = product.Data("first.txt");
    const std::string second = product.Data("second.txt");
    struct Case {
        std::string options, childMode;
        unsigned long exitCode;
    };
    const std::vector<Case> cases = {
        {"--force", "read", 0}, {"--force --seconds 3", "hang", 3},  // cut short: still running at the end
    };
    for (const Case& each : cases) {
        const ProcessResult result = product.Learn(
            each.options, "winexec " + Quoted(first) + " " + each.childMode + " " + Quoted(second));
        EXPECT_EQ(result.exitCode, each.exitCode) << each.childMode << "\n" << result.out << result.err;
        EXPECT_EQ(FollowedChildren(result.out), 1u) << each.childMode << "\n" << result.out;
        const std::vector<std::string> lines = ListLines(product.List());
        for (const char* line : {"%BINHOME%\\data\\first.txt", "%BINHOME%\\data\\second.txt"})
            EXPECT_TRUE(HoldsLine(lines, line)) << line << " missing for " << each.childMode << "\n"
                                                << result.out;
        // The hanging child held second.txt unshared.
        EXPECT_TRUE(testsupport::WaitUntil(5000, [&] { return OpenUnshared(second); }))
            << "the child still runs after learn";
    }
}

// More children at once than one wait of the system can watch, and one more
// after they have all ended: every one is followed, none waits for the pipe.
TEST(LearnCommand, SixtyFourChildrenAtOnceAndOneAfterThemAreAllFollowed) {
    ProbeProduct product;
    const std::string base = product.Folder() + "data\\many";
    constexpr int kChildren = 64;
    for (int i = 0; i < kChildren; ++i) product.Data("many-" + std::to_string(i));
    product.Data("many-late");
    const ProcessResult result =
        product.Learn("--seconds 120", "many " + std::to_string(kChildren) + " " + Quoted(base), 240000);
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_NE(result.out.find("started 64 of 64"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("not followed"), std::string::npos) << result.out;
    EXPECT_EQ(FollowedChildren(result.out), static_cast<std::size_t>(kChildren + 1)) << result.out;
    const std::vector<std::string> lines = ListLines(product.List());
    EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\many-late")) << result.out;
    EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\many-63")) << result.out;
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kChildren + 3)) << result.out;
}

// A start that failed or was cut short says so, exits 3, and replaces or
// merges into a list only when asked; a list written from it says how it
// was recorded.
TEST(LearnCommand, ADoubtfulStartNeverReplacesAListUnasked) {
    ProbeProduct product;
    const std::string first = product.Data("first.txt");
    const std::string second = product.Data("second.txt");
    ASSERT_EQ(product.Learn("", "read " + Quoted(first)).exitCode, 0u);
    const std::string good = testsupport::ReadFileBytes(product.List());
    struct Case {
        std::string options, arguments, comment;
    };
    const std::vector<Case> cases = {
        {"--force", "fail " + Quoted(second),
         "; learned from a doubtful start: the program exited with code 1"},
        {"--merge", "fail " + Quoted(second),
         "; learned from a doubtful start: the program exited with code 1"},
        {"--force --seconds 2", "hang " + Quoted(second), "; learned from a doubtful start: learn ended it"},
    };
    for (const Case& each : cases) {
        const ProcessResult refused = product.Learn(each.options, each.arguments);
        EXPECT_EQ(refused.exitCode, 3u) << each.options << "\n" << refused.out << refused.err;
        EXPECT_NE(refused.out.find("doubtful"), std::string::npos) << refused.out;
        EXPECT_NE(refused.out.find("--accept-failed"), std::string::npos) << refused.out;
        EXPECT_EQ(testsupport::ReadFileBytes(product.List()), good) << each.options << " changed a good list";
    }
    for (const Case& each : cases) {
        // No list yet, or --accept-failed: written, headed by the comment.
        for (const std::string& options : {each.options + " --accept-failed", std::string()}) {
            ::DeleteFileA(product.List().c_str());
            const ProcessResult written = product.Learn(options, each.arguments);
            EXPECT_EQ(written.exitCode, 3u) << options << "\n" << written.out << written.err;
            const std::vector<std::string> lines = ListLines(product.List());
            ASSERT_FALSE(lines.empty()) << options << "\n" << written.out;
            EXPECT_TRUE(lines.front().starts_with(each.comment)) << lines.front();
            EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\second.txt")) << written.out;
        }
    }
}

// The recorder is in the program before its static imports' DllMains run:
// what the imported DLL reads there is in the list.
TEST(LearnCommand, WhatAStaticImportsDllMainReadsIsRecorded) {
    ProbeProduct product;
    testsupport::WriteFileBytes(product.Folder() + "bin\\dllmain-read.txt", "settings");
    const ProcessResult result = product.Learn("", "read " + Quoted(product.Data("first.txt")));
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_TRUE(HoldsLine(ListLines(product.List()), "%BINHOME%\\bin\\dllmain-read.txt")) << result.out;
    EXPECT_EQ(result.out.find("after the program's start-up"), std::string::npos) << result.out;
}

// Where the import table cannot take the recorder (here a program with
// none at all), it comes in after the process's start-up, and the summary
// says so and why.
TEST(LearnCommand, AProgramWithoutAnImportTableIsRecordedAfterItsStartUp) {
    ProbeProduct product;
    const std::string bare = product.Folder() + "bin\\learnbare.exe";
    {
        std::string bytes = testsupport::ReadFileBytes(std::string(LEARN_PROBE_DIR) + "/learnbare.exe");
        const std::uint32_t header = *reinterpret_cast<const std::uint32_t*>(bytes.data() + 0x3c);
        // The import directory of the optional header, zeroed.
        const std::size_t importDirectory = header + 4 + sizeof(IMAGE_FILE_HEADER) +
                                            offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                                            IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof(IMAGE_DATA_DIRECTORY);
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(importDirectory),
                    sizeof(IMAGE_DATA_DIRECTORY), '\0');
        testsupport::WriteFileBytes(bare, bytes);
    }
    const ProcessResult result = testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " learn " +
                                                         product.FolderArgument() + " -- " + Quoted(bare));
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    EXPECT_NE(result.out.find(
                  "the recorder came in after the program's start-up (a program without an import table"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(HoldsLine(ListLines(product.List()), "%BINHOME%\\bin\\learnbare.exe")) << result.out;
}

// The line "errors: ..." of the probe's output.
std::string ErrorsLine(const std::string& output) {
    const std::size_t start = output.find("errors:");
    if (start == std::string::npos) return std::string();
    return output.substr(start, output.find('\n', start) - start);
}

TEST(LearnCommand, TheRecordedProgramSeesEveryCallAsWithoutTheRecorder) {
    ProbeProduct product;
    const std::string existing = product.Data("existing.txt");
    const ProcessResult alone =
        testsupport::RunProcess(Quoted(product.Probe()) + " errors " + Quoted(existing));
    const ProcessResult recorded = product.Learn("", "errors " + Quoted(existing));
    ASSERT_EQ(recorded.exitCode, 0u) << recorded.out << recorded.err;
    ASSERT_FALSE(ErrorsLine(alone.out).empty()) << alone.out << alone.err;
    EXPECT_EQ(ErrorsLine(recorded.out), ErrorsLine(alone.out));
    EXPECT_TRUE(HoldsLine(ListLines(product.List()), "%BINHOME%\\data\\existing.txt")) << recorded.out;
}

TEST(LearnCommand, MergeAddsASecondStartAndNothingIsReplacedUnasked) {
    ProbeProduct product;
    const std::string first = product.Data("first.txt");
    const std::string second = product.Data("second.txt");
    ASSERT_EQ(product.Learn("", "read " + Quoted(first)).exitCode, 0u);
    const std::string learned = testsupport::ReadFileBytes(product.List());

    const ProcessResult refused = product.Learn("", "read " + Quoted(second));
    EXPECT_EQ(refused.exitCode, 2u);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(testsupport::ReadFileBytes(product.List()), learned) << "an existing list was changed";

    const ProcessResult merged = product.Learn("--merge", "read " + Quoted(second));
    ASSERT_EQ(merged.exitCode, 0u) << merged.out << merged.err;
    EXPECT_NE(merged.out.find("1 of them new"), std::string::npos) << merged.out;
    std::vector<std::string> lines = ListLines(product.List());
    EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\first.txt"));
    EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\second.txt"));
    EXPECT_EQ(lines.size(), 4u);

    ASSERT_EQ(product.Learn("--force", "read " + Quoted(second)).exitCode, 0u);
    lines = ListLines(product.List());
    EXPECT_FALSE(HoldsLine(lines, "%BINHOME%\\data\\first.txt"));
    EXPECT_TRUE(HoldsLine(lines, "%BINHOME%\\data\\second.txt"));
}

TEST(LearnCommand, APassReadsEveryLineOfTheLearnedList) {
    hosttest::HostFixture machine("C:\\");
    ProbeProduct product(machine.Root());
    char windows[MAX_PATH] = "";
    ::GetWindowsDirectoryA(windows, MAX_PATH);
    const ProcessResult learned =
        product.Learn("--system", "read " + Quoted(product.Data("first.txt")) + " " +
                                      Quoted(std::string(windows) + "\\win.ini"));
    ASSERT_EQ(learned.exitCode, 0u) << learned.out << learned.err;
    const std::vector<std::string> lines = ListLines(product.List());
    machine.InstallRepository({hosttest::RepoProduct("PROBE", product.Folder())});

    const ProcessResult check = testsupport::RunProcess(
        Quoted(PREFETCHCTL_EXE) + " check --json --system-drive " + Quoted(machine.SystemDrive()));
    ASSERT_EQ(check.exitCode, 0u) << check.out << check.err;
    const auto account = ParseJsonObject(Utf8ToWide(check.out));
    const auto products = account->GetArray(L"products");
    ASSERT_EQ(products->Count(), 1);
    const auto checked = products->GetObject(0)->GetArray(L"lines");
    ASSERT_EQ(checked->Count(), static_cast<int>(lines.size())) << check.out;
    for (int i = 0; i < checked->Count(); ++i) {
        const auto line = checked->GetObject(i);
        EXPECT_EQ(line->GetString(L"kind"), L"file") << WideToAnsi(line->GetString(L"written"));
        EXPECT_EQ(line->GetString(L"outcome"), L"read") << WideToAnsi(line->GetString(L"written"));
    }
}

TEST(LearnCommand, BadInputExitsTwoWithWhatToDo) {
    ProbeProduct product;
    const std::string fake = product.Data("fake.exe", "not a program");
    const std::string library = product.Folder() + "bin\\learnimport.dll";
    // The probe with the machine of a 64-bit program in its header.
    const std::string wide = product.Folder() + "bin\\wide.exe";
    {
        std::string bytes = testsupport::ReadFileBytes(product.Probe());
        const std::uint32_t header = *reinterpret_cast<const std::uint32_t*>(bytes.data() + 0x3c);
        bytes[header + 4] = static_cast<char>(0x64);
        bytes[header + 5] = static_cast<char>(0x86);
        testsupport::WriteFileBytes(wide, bytes);
    }
    const std::string existing = product.Data("existing.spf", "%BINHOME%\\x\r\n");
    const std::string learn = Quoted(PREFETCHCTL_EXE) + " learn ";
    const std::string folder = product.FolderArgument() + " ";
    struct Case {
        std::string arguments;
        std::string message;
    };
    const std::vector<Case> cases = {
        {folder + "-- " + Quoted(product.Folder() + "bin\\none.exe"), "no such program"},
        {Quoted(product.Probe()) + " -- " + product.FolderArgument(), "is a file, not a folder"},
        {folder + "-- " + Quoted(product.Folder() + "bin"), "is a folder, not a program"},
        {Quoted(product.Folder() + "none") + " -- " + Quoted(product.Probe()), "no such folder"},
        {folder + "--out " + Quoted(existing) + " -- " + Quoted(product.Probe()), "--force"},
        {folder + "-- " + Quoted(fake), "no Windows program"},
        {folder + "-- " + Quoted(library), "a library"},
        {folder + "-- " + Quoted(wide), "no 32-bit"},
        {folder + Quoted(product.Probe()), "after \"--\""},
        {folder + "--", "give the program"},
        {folder + "--seconds 0 -- " + Quoted(product.Probe()), "--seconds"},
        {folder + "--out", "needs a value"},
        {"-- " + Quoted(product.Probe()), "product's folder"},
    };
    for (const Case& each : cases) {
        const ProcessResult result = testsupport::RunProcess(learn + each.arguments);
        EXPECT_EQ(result.exitCode, 2u) << each.arguments << "\n" << result.out;
        EXPECT_NE(result.err.find(each.message), std::string::npos) << each.arguments << "\n" << result.err;
    }
    EXPECT_FALSE(testsupport::FileExists(product.List())) << "a refused learn wrote a list";
    EXPECT_EQ(testsupport::ReadFileBytes(existing), "%BINHOME%\\x\r\n");
}

// Strasse.txt and Stra\u00dfe.txt are two files whose lines the pass's merge
// takes for one: both are read, and both are in the list, one of them by a
// spelling the merge tells apart (its short name), each still naming its
// own file.
TEST(LearnCommand, TwoFilesWhoseNamesCompareEqualAreBothKept) {
    ProbeProduct product;
    const std::wstring data = AnsiToWide(product.Folder()) + L"data\\";
    ::CreateDirectoryW(data.c_str(), nullptr);
    const std::vector<std::wstring> files = {data + L"Strasse.txt", data + L"Stra\u00DFe.txt"};
    for (const std::wstring& file : files) {
        HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        ::CloseHandle(handle);
    }
    const ProcessResult result = testsupport::RunProcess(
        AnsiToWide(Quoted(PREFETCHCTL_EXE)) + L" learn " + AnsiToWide(product.FolderArgument()) +
        L" --why -- " + AnsiToWide(Quoted(product.Probe())) + L" read \"" + files[0] + L"\" \"" + files[1] +
        L"\"");
    ASSERT_EQ(result.exitCode, 0u) << result.out << result.err;
    const std::vector<std::string> lines = ListLines(product.List());
    EXPECT_EQ(lines.size(), 4u) << result.out;  // the probe, its import and both files
    EXPECT_NE(result.out.find("files for the list: 4"), std::string::npos) << result.out;
    // Every line expands to a different file.
    std::vector<std::string> expanded;
    for (const std::string& line : lines) {
        std::string path = line;
        if (path.starts_with("%BINHOME%")) path = product.Folder() + path.substr(10);
        char full[MAX_PATH * 2] = "";
        ::GetLongPathNameA(path.c_str(), full, sizeof(full));
        expanded.push_back(Lower(full));
    }
    std::sort(expanded.begin(), expanded.end());
    EXPECT_EQ(std::unique(expanded.begin(), expanded.end()), expanded.end()) << result.out;
}

// A pass passes over a product whose folder the ANSI code page cannot spell
// exactly, short name or not: learn refuses to write a list none will read.
TEST(LearnCommand, AProductFolderThePassCannotSpellIsRefused) {
    ProbeProduct product;
    const std::wstring folder = AnsiToWide(product.Folder()) + L"\x041D\x0430\x0448";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const ProcessResult result = testsupport::RunProcess(
        AnsiToWide(Quoted(PREFETCHCTL_EXE)) + L" learn \"" + folder + L"\" -- " +
        AnsiToWide(Quoted(product.Probe())) + L" read " + AnsiToWide(Quoted(product.Data("first.txt"))));
    EXPECT_EQ(result.exitCode, 2u) << result.out << result.err;
    EXPECT_NE(result.err.find("cannot spell exactly"), std::string::npos) << result.err;
    EXPECT_FALSE(testsupport::FileExists(WideToAnsi(folder) + "\\QXPrefetch\\learned.spf"));
    ::RemoveDirectoryW((folder + L"\\QXPrefetch").c_str());
}

}  // namespace
