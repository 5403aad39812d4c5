// Fixtures shared by the pre-reader and collection tests: the debug log
// switched on and read back, sparse files of any size, folder links made on
// the Linux side of Wine, and PE images built as bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "prereader/PassAccount.h"
#include "rtl/StringList.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace pretest {

// An account of a pass that hears every note and keeps none, installed
// while it lives: a test overrides the notes it looks at.
class QuietAccount : public pass_account::PassAccount {
public:
    QuietAccount() { pass_account::Install(this); }
    ~QuietAccount() override { pass_account::Install(nullptr); }
    QuietAccount(const QuietAccount&) = delete;
    QuietAccount& operator=(const QuietAccount&) = delete;

    void KeeperList(const std::string&, bool) override {}
    void KeeperListItems(int) override {}
    void Product(pass_account::ProductSource, const std::string&, const std::string&, const std::string&,
                 pass_account::ProductVerdict, const std::string*) override {}
    void ProductFolder(const std::string&) override {}
    void ListFile(const std::string&, int) override {}
    void ListFileOverLimit(const std::string&, std::uint64_t) override {}
    void EmptyListFile(const std::string&, pass_account::EmptyListVerdict, unsigned long) override {}
    void ListFilters(const std::string&, const std::string&) override {}
    void Line(const std::string&, const std::string&, bool, pass_account::LineVerdict) override {}
    void FolderFile(const std::string&, std::int64_t, pass_account::LineVerdict, const std::string&) override {}
    void FolderLoop(const std::string&) override {}
    void FileOpened(const std::string&, unsigned long) override {}
    void FileLeftUnread(const std::string&, std::uint64_t, std::uint64_t, pass_account::LineVerdict) override {}
    void PassError(const std::string&) override {}
};

// A list holding lines in their order, as a merged prefetch list is handed on.
TStringList ListOf(const std::vector<std::string>& lines);
// The log line of the read-through path for path.
std::string Read(const std::string& path);

// A new, empty folder "C:\\pretest_...\\", removed with everything in it
// when the object goes. Not below %TEMP%: Wine's is C:\\users\\<name>\\Temp,
// and the pre-reader skips every file under folder entries whose path holds
// "\\temp\\".
class FixtureFolder : public testsupport::TempFolder {
public:
    FixtureFolder() : TempFolder("C:\\") {}
};

using testsupport::LogCapture;

constexpr std::uint32_t MiB = 1048576;

// The reads PreReadImage makes, as its read seam reports them: install
// RecordRead with prereader_testing::SetReadObserver and clear the record
// before each case.
using Reads = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // asked, returned
inline Reads recordedReads;
inline void RecordRead(std::uint32_t requested, std::uint32_t returned) {
    recordedReads.emplace_back(requested, returned);
}

// Creates (or replaces) path as a sparse file of size bytes: nothing written.
void MakeSparseFile(const std::string& path, std::uint64_t size);

// The Linux path of a Windows path, through Wine.
std::string UnixPath(const std::string& windowsPath);
// Linux symbolic links made through Wine, which starts Linux programs given
// by their Z: path (Wine 8's CreateSymbolicLinkA reports success but creates
// nothing, and its RemoveDirectoryA cannot remove a link to a folder). The
// links are removed again, not followed, when the object goes: declare it
// after the TempFolder that holds them.
class LinuxLinks {
public:
    LinuxLinks() = default;
    ~LinuxLinks();
    LinuxLinks(const LinuxLinks&) = delete;
    LinuxLinks& operator=(const LinuxLinks&) = delete;
    // Makes linkPath (a Windows path) a link whose text is target as it
    // stands: ".", "..", or a Linux path (see UnixPath).
    void Make(const std::string& linkPath, const std::string& target);

private:
    std::vector<std::string> links_;  // Linux paths
};

// Renames the Linux path from to to with the Linux call itself, made from
// this process (a process of the prefix is a Linux process): as fast as a
// test that swaps folders many times a second needs, and past Wine's
// sharing checks. 0, or the negated errno.
long LinuxRename(const std::string& from, const std::string& to);

// Cuts the file at path to size bytes from the Linux side, where a view of
// the file does not prevent it as it prevents SetEndOfFile, and waits until
// Wine reports the new size.
void TruncateFromLinux(const std::string& path, std::uint64_t size);

// Files and folders whose names only the wide calls can spell (fullwidth
// punctuation, letters outside the ANSI code page): name is appended to
// folder, an ANSI path with a trailing backslash. Both return the wide path.
std::wstring MakeWideFolder(const std::string& folder, const std::wstring& name);
std::wstring WriteWideFile(const std::string& folder, const std::wstring& name, const std::string& bytes);

// A minimal 64-bit (PE32+) DLL image, as the bytes of a file.
std::string Pe32PlusImageBytes();

// Messages sorted, for blocks whose order follows the folder enumeration.
std::vector<std::string> Sorted(std::vector<std::string> messages);

}  // namespace pretest
