// PreReadImageFromPF on real product folders, observed through the exact
// lines of the debug log.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Exceptions.h"

namespace {

// The size limit for files found through a folder entry, 100 x 1,048,576 bytes. A file of exactly
// this size is still read; one byte more leaves it out.
constexpr std::uint64_t kCap = 104857600;

using pretest::ListOf;

using pretest::Read;
// Logged for an entry of a folder that passes the filters and the size limit; for a file, its read
// line comes as well. Unlike the count line it has no space after the colon, and the comparisons
// are exact.
std::string Listed(const std::string& path) {
    return "DirFileToList:" + path;
}
// The count is taken before the filters and the size limit, and it includes subfolders and what
// lies below them. The path carries its trailing backslash.
std::string Count(const std::string& path, int count) {
    return "DirFileToList: " + path + " count: " + std::to_string(count);
}

// The tests judge a call by its log, so a line that is passed over shows only as a missing
// message. Observers set through prereader_testing outlive the call, so a test that sets one also
// clears it.
class ListInterpretationTest : public ::testing::Test {
protected:
    void SetUp() override { product = folder.MakeFolder("Prod"); }

    // The messages of one call. The folder entry blocks follow the folder
    // enumeration's order, so tests that check them compare them sorted.
    std::vector<std::string> Run(const std::vector<std::string>& lines, const std::string& productFolder) {
        // The capture has to exist before the call, or the begin line would be lost.
        pretest::LogCapture log;
        PreReadImageFromPF(ListOf(lines), productFolder);
        return log.Messages();
    }

    pretest::FixtureFolder folder;
    std::string product;  // with trailing backslash
};

TEST_F(ListInterpretationTest, DirectivesVariablesFolderEntriesFiltersAndTheCap) {
    const std::string main = folder.WriteFile("Prod/bin/main.exe", "main");
    const std::string data = product + "data";
    const std::string kept = folder.WriteFile("Prod/data/a.dat", "a");
    folder.WriteFile("Prod/data/b.tmp", "b");        // FILTEREXT
    folder.WriteFile("Prod/data/c.BAK", "c");        // FILTEREXT, any case
    folder.WriteFile("Prod/data/cache/x.bin", "x");  // FILTERDIR
    folder.WriteFile("Prod/data/Temp/y.dll", "y");   // built-in \temp\ rule
    folder.WriteFile("Prod/data/DATA.DB", "d");      // built-in extension
    const std::string dbx = folder.WriteFile("Prod/data/data.dbx", "e");
    folder.MakeFolder("Prod/data/sub");
    const std::string atCap = data + "\\edge.bin";
    pretest::MakeSparseFile(atCap, kCap);
    const std::string overCap = data + "\\big.bin";
    pretest::MakeSparseFile(overCap, kCap + 1);

    const std::vector<std::string> messages = Run(
        {
            "!%CMD:FILTEREXT%=*.tmp,*.bak", "!%CMD:FILTERDIR%=cache", "%binhome%\\bin\\main.exe",
            "%BINHOME%\\data\\*", "%BINHOME%\\missing.dll",
            "%BINHOME%\\data\\big.bin",  // a file entry is read whatever its size
        },
        product);

    ASSERT_GE(messages.size(), 4u);
    EXPECT_EQ(messages[0], "PreReadImageFromPF begin");
    EXPECT_EQ(messages[1], Read(main));
    // Nine files and the three folders cache, Temp and sub, counted before anything is left out.
    EXPECT_EQ(messages[2], Count(data + "\\", 12));
    // Subfolder entries pass the filters and are logged; opening them as
    // files fails, so they read nothing.
    const std::vector<std::string> block(messages.begin() + 3, messages.end() - 2);
    EXPECT_EQ(pretest::Sorted(block),
              pretest::Sorted({Listed(kept), Read(kept), Listed(dbx), Read(dbx), Listed(atCap), Read(atCap),
                               Listed(data + "\\cache"), Listed(data + "\\Temp"), Listed(data + "\\sub")}));
    EXPECT_EQ(messages[messages.size() - 2], Read(overCap));
    EXPECT_EQ(messages.back(), "PreReadImageFromPF end");
}

TEST_F(ListInterpretationTest, ADirectiveOutsideTheHeadIsAPlainLineAndFiltersNothing) {
    const std::string tmp = folder.WriteFile("Prod/data/b.tmp", "b");
    // The directive stands within the first five lines but is the last one, so it does not count,
    // and as a plain line it leaves no message. The product folder is passed without its trailing
    // backslash here; the logged paths are the same as with it.
    const std::vector<std::string> messages =
        Run({"%BINHOME%\\data\\*", "!%CMD:FILTEREXT%=*.tmp"}, product.substr(0, product.size() - 1));
    EXPECT_EQ(messages, (std::vector<std::string>{"PreReadImageFromPF begin", Count(product + "data\\", 1),
                                                  Listed(tmp), Read(tmp), "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, ANameWithAnEqualsSignIsReadItselfBesideACappedFile) {
    folder.MakeFolder("Prod/data");
    // Twice the limit, so big is counted but not read. The next file's name begins with "big=",
    // and its own small size must decide about it, not the size of big.
    pretest::MakeSparseFile(product + "data\\big", 200 * 1048576);
    const std::string equals = folder.WriteFile("Prod/data/big=1.dll", "small");
    EXPECT_EQ(Run({"%BINHOME%\\data\\*"}, product),
              (std::vector<std::string>{"PreReadImageFromPF begin", Count(product + "data\\", 2),
                                        Listed(equals), Read(equals), "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, OnlyLocalAbsolutePathsAreRead) {
    folder.WriteFile("Prod/bin/main.exe", "main");
    const std::string local = folder.WriteFile("Prod/local.dll", "x");
    // The current folder belongs to the whole process, so it is put back before the messages are
    // compared.
    char previous[MAX_PATH] = {};
    ::GetCurrentDirectoryA(MAX_PATH, previous);
    // From here, the relative lines would name real files.
    ASSERT_TRUE(::SetCurrentDirectoryA(product.c_str()));
    const std::string noDrive = product.substr(2);  // the product folder without its drive
    const std::vector<std::string> messages = Run(
        {
            "bin\\main.exe",
            "bin\\*",
            "*",
            noDrive + "bin\\main.exe",
            product.substr(0, 2) + "bin\\main.exe",  // C:bin\main.exe, relative to C:'s current folder
            "\\\\nosuchserver.invalid\\share\\app.dll",
            "\\\\nosuchserver.invalid\\share\\*",
            "\\\\?\\" + local,
            "\\\\.\\pipe\\anything",
            local,
        },
        "");
    ::SetCurrentDirectoryA(previous);
    EXPECT_EQ(messages,
              (std::vector<std::string>{"PreReadImageFromPF begin", Read(local), "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, NothingOnANetworkOrCdDriveIsReadNorWalked) {
    // The test prefix maps n: as a network drive and r: as a CD drive, each
    // onto a real folder holding a file that a fixed drive would give up.
    ASSERT_EQ(::GetDriveTypeA("N:\\"), static_cast<UINT>(DRIVE_REMOTE)) << "the prefix maps no network drive";
    ASSERT_EQ(::GetDriveTypeA("R:\\"), static_cast<UINT>(DRIVE_CDROM)) << "the prefix maps no CD drive";
    const testsupport::TempFolder network("N:\\"), cdrom("R:\\");
    const std::string shared = network.WriteFile("sub/app.dll", "n");
    const std::string disc = cdrom.WriteFile("sub/setup.dll", "r");
    const std::string local = folder.WriteFile("Prod/local.dll", "x");
    // Fails the test as soon as a folder listing is observed, so the entries ending in a star must
    // be turned away before any walk. It is cleared again after the call, as other tests need
    // their folders walked.
    prereader_testing::SetListingObserver(
        [](const std::string& path) { ADD_FAILURE() << "walked " << path; });
    const std::vector<std::string> messages =
        Run({shared, network.Path() + "sub\\*", network.Path() + "*", disc, cdrom.Path() + "*",
             "%BINHOME%\\local.dll"},
            network.Path());  // %BINHOME% on the network drive: not the product
    prereader_testing::SetListingObserver(nullptr);
    EXPECT_EQ(messages, (std::vector<std::string>{"PreReadImageFromPF begin", "PreReadImageFromPF end"}));
    // The same lines on the fixed drive are read.
    EXPECT_EQ(Run({local}, product),
              (std::vector<std::string>{"PreReadImageFromPF begin", Read(local), "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, AnUnresolvedVariableMakesTheLinePassedOver) {
    // With no product folder, %BINHOME% has no value: "%BINHOME%\*" must not
    // become "\*", the whole current drive.
    EXPECT_EQ(Run({"%BINHOME%\\*", "%BINHOME%\\bin\\main.exe"}, ""),
              (std::vector<std::string>{"PreReadImageFromPF begin", "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, AFolderEntryThatNamesNoFolderListsNothing) {
    // A missing folder still gets its count line, with 0, whereas a missing file entry leaves no
    // message.
    EXPECT_EQ(Run({"%BINHOME%\\nothing\\*"}, product),
              (std::vector<std::string>{"PreReadImageFromPF begin", Count(product + "nothing\\", 0),
                                        "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, AnErrorWhileReadingOneFileIsLoggedAndTheNextFollows) {
    const std::string first = folder.WriteFile("Prod/first.dll", "1");
    const std::string second = folder.WriteFile("Prod/second.dll", "2");
    // Static, so that the observer below can use it without a capture. It is set to 0 separately
    // because a static keeps its value if the test runs again in the same process.
    static int reads = 0;
    reads = 0;
    prereader_testing::SetReadObserver([](std::uint32_t, std::uint32_t) {
        // Only the first observed read throws. The second file finds the counter at 1 and is read
        // normally.
        if (reads++ == 0) throw Exception("disk gone");
    });
    const std::vector<std::string> messages = Run({first, second}, product);
    prereader_testing::SetReadObserver(nullptr);
    // The read line of the first file comes before its error, so it is logged ahead of the read
    // itself. The error costs only that file: the second one and the end line still follow.
    EXPECT_EQ(messages, (std::vector<std::string>{"PreReadImageFromPF begin", Read(first),
                                                  "PreReadImageFromPF Exception:disk gone", Read(second),
                                                  "PreReadImageFromPF end"}));
}

TEST_F(ListInterpretationTest, FolderLinksBackUpDoNotRepeatTheTree) {
    folder.WriteFile("Prod/tree/a.dll", "a");
    folder.MakeFolder("Prod/tree/sub");
    pretest::LinuxLinks links;
    // One link leads to sub itself and the other to tree, so a walk that followed them would go
    // round in circles.
    links.Make(product + "tree\\sub\\self", ".");
    links.Make(product + "tree\\sub\\up", "..");
    const std::vector<std::string> messages = Run({"%BINHOME%\\tree\\*"}, product);
    EXPECT_EQ(messages[1], Count(product + "tree\\", 4));
    EXPECT_EQ(std::count(messages.begin(), messages.end(), Read(product + "tree\\a.dll")), 1);
}

TEST_F(ListInterpretationTest, AnErrorOutsideTheReadingOfAFileEndsTheListWithoutTheEndLine) {
    const std::string before = folder.WriteFile("Prod/before.dll", "1");
    const std::string after = folder.WriteFile("Prod/after.dll", "2");
    folder.MakeFolder("Prod/data");
    // Throws when the folder entry is about to be listed, outside the reading of a single file.
    prereader_testing::SetListingObserver([](const std::string&) { throw Exception("listing failed"); });
    const std::vector<std::string> messages = Run({before, "%BINHOME%\\data\\*", after}, product);
    prereader_testing::SetListingObserver(nullptr);
    // Unlike a failed read, this error leaves no message of its own, and neither the count line
    // nor after.dll follows. It does not leave PreReadImageFromPF either, or Run could not return
    // the messages.
    EXPECT_EQ(messages, (std::vector<std::string>{"PreReadImageFromPF begin", Read(before)}));
}

}  // namespace
