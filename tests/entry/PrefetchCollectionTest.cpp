// The manager's collection of a product's prefetch list files: which files
// are taken, in which order they are merged, which empty ones are deleted,
// and what a list file that cannot be loaded does.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "PreReaderTestSupport.h"
#include "entry/PreReaderMain.h"
#include "rtl/Exceptions.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"

namespace {

std::vector<std::string> Lines(const TSortedStringList& list) {
    return {list.begin(), list.end()};
}

class PrefetchCollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        product = folder.MakeFolder("Prod");
        prefetch = folder.MakeFolder("Prod/QXPrefetch");
    }

    TSortedStringList Collected(const std::string& prefetchFolder) const {
        TSortedStringList files;
        TPreReaderManager::CollectPrefetchFiles(prefetchFolder, files);
        return files;
    }

    // Collects and pre-reads the product's lists; the messages of the log.
    std::vector<std::string> PreRead() const {
        pretest::LogCapture log;
        const TSortedStringList files = Collected(prefetch);
        TPreReaderManager::PreReadPrefetchFiles(files, product);
        return log.Messages();
    }

    pretest::FixtureFolder folder;
    std::string product;   // with trailing backslash
    std::string prefetch;  // product + "QXPrefetch\"
};

TEST_F(PrefetchCollectionTest, TakesListFilesOfBothFormsSortedByPathButNoFolders) {
    folder.WriteFile("Prod/QXPrefetch/b.spf", "x\r\n");
    folder.WriteFile("Prod/QXPrefetch/a.pf", "x\r\n");
    folder.WriteFile("Prod/QXPrefetch/hidden.pf", "x\r\n");
    folder.WriteFile("Prod/QXPrefetch/readonly.SPF", "x\r\n");
    folder.WriteFile("Prod/QXPrefetch/notes.txt", "x\r\n");
    folder.MakeFolder("Prod/QXPrefetch/old.pf");
    ::SetFileAttributesA((prefetch + "hidden.pf").c_str(), FILE_ATTRIBUTE_HIDDEN);
    ::SetFileAttributesA((prefetch + "readonly.SPF").c_str(), FILE_ATTRIBUTE_READONLY);

    const std::vector<std::string> expected = {prefetch + "a.pf", prefetch + "b.spf", prefetch + "hidden.pf",
                                               prefetch + "readonly.SPF"};
    EXPECT_EQ(Lines(Collected(prefetch)), expected);
    EXPECT_EQ(Lines(Collected(prefetch.substr(0, prefetch.size() - 1))), expected) << "no trailing backslash";
    EXPECT_TRUE(Collected(product + "NoSuchFolder").Empty());
    ::SetFileAttributesA((prefetch + "readonly.SPF").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PrefetchCollectionTest, TakesOnlyFilesWhoseRealNameEndsWithAListExtension) {
    // The searches for *.spf and *.pf also match the short names of the
    // last three (X~1.SPF and the like); what they name must not be read.
    const std::string bait = folder.WriteFile("Prod/bait.dll", "x");
    for (const char* name : {"A.SPF", "B.PF", "x.spfx", "y.pf.txt", "z.spf.bak"})
        folder.WriteFile(std::string("Prod/QXPrefetch/") + name, bait + "\r\n");
    EXPECT_EQ(Lines(Collected(prefetch)), (std::vector<std::string>{prefetch + "A.SPF", prefetch + "B.PF"}));
}

TEST_F(PrefetchCollectionTest, MergesLinesWithoutDuplicatesKeepingTheFormLoadedFirst) {
    // a.pf is loaded before b.spf: its spelling of the folder entry wins.
    folder.WriteFile("Prod/bin/main.exe", "main");
    folder.WriteFile("Prod/Data/x.dll", "x");
    folder.WriteFile("Prod/QXPrefetch/b.spf", "%binhome%\\data\\*\r\n%BINHOME%\\bin\\main.exe\r\n");
    folder.WriteFile("Prod/QXPrefetch/a.pf", "%BINHOME%\\Data\\*\n%binhome%\\BIN\\MAIN.EXE");
    const std::string dataAsInA = product + "Data\\";
    const std::string mainAsInA = product + "BIN\\MAIN.EXE";
    EXPECT_EQ(PreRead(),
              (std::vector<std::string>{
                  "PreReadImageFromPF begin", "PreReadImage ReadFile: " + mainAsInA,
                  "DirFileToList: " + dataAsInA + " count: 1", "DirFileToList:" + dataAsInA + "x.dll",
                  "PreReadImage ReadFile: " + dataAsInA + "x.dll", "PreReadImageFromPF end"}));
}

TEST_F(PrefetchCollectionTest, DeletesListFilesThatHoldNothingButKeepsEveryOtherOne) {
    const struct {
        const char* name;
        std::string bytes;
        bool deleted;
    } cases[] = {
        {"empty.pf", "", true},
        {"nuls.spf", std::string(3, '\0'), true},
        {"lineend.pf", "\r\n", false},                         // one empty line
        {"utf16be.spf", std::string("\0C\0:\0\\", 6), false},  // begins with a NUL, has content
        {"content.pf", "C:\\nothing\\here.dll\r\n", false},
    };
    for (const auto& c : cases) folder.WriteFile(std::string("Prod/QXPrefetch/") + c.name, c.bytes);
    PreRead();
    for (const auto& c : cases) EXPECT_EQ(testsupport::FileExists(prefetch + c.name), !c.deleted) << c.name;
}

TEST_F(PrefetchCollectionTest, KeepsEmptyFilesWhoseNameOnlyLooksLikeAListFile) {
    // The short name of x.spfx matches "*.spf" on Windows; given such a path,
    // the file is loaded but never deleted.
    const std::string spfx = folder.WriteFile("Prod/QXPrefetch/x.spfx", "");
    const std::string pfOld = folder.WriteFile("Prod/QXPrefetch/y.pf.old", "");
    TSortedStringList files;
    files.Add(spfx);
    files.Add(pfOld);
    TPreReaderManager::PreReadPrefetchFiles(files, product);
    EXPECT_TRUE(testsupport::FileExists(spfx));
    EXPECT_TRUE(testsupport::FileExists(pfOld));
}

TEST_F(PrefetchCollectionTest, DeletesNothingThroughALinkedPrefetchFolder) {
    // QXPrefetch leads elsewhere: deleting there would use the host's rights
    // on files that are not the product's.
    pretest::FixtureFolder elsewhere;
    const std::string victim = elsewhere.WriteFile("victim.pf", "");
    const std::string linkedProduct = folder.MakeFolder("Linked");
    pretest::LinuxLinks links;
    links.Make(linkedProduct + "QXPrefetch", pretest::UnixPath(elsewhere.Path()));
    TSortedStringList files;
    TPreReaderManager::CollectPrefetchFiles(linkedProduct + "QXPrefetch\\", files);
    ASSERT_EQ(Lines(files), std::vector<std::string>{linkedProduct + "QXPrefetch\\victim.pf"});
    TPreReaderManager::PreReadPrefetchFiles(files, linkedProduct);
    EXPECT_TRUE(testsupport::FileExists(victim));
}

TEST_F(PrefetchCollectionTest, AListFilledJustAfterItWasSeenEmptyKeepsItsContent) {
    // An updater writes each list as an empty placeholder and then moves the
    // finished file over it, while passes run one after another. Whatever
    // moment the move lands in, a filled list must never be deleted. Each
    // list is checked once two more passes have ended (no pass that saw it
    // empty is still running), then removed, so the passes stay short.
    constexpr int kLists = 300;
    std::atomic<int> passesEnded{0};
    std::atomic<bool> writerDone{false};
    int lost = 0, moveRefusedForLong = 0, deletedWhileEmpty = 0;
    std::thread writer([&] {
        unsigned seed = 12345;
        for (int i = 0; i < kLists; ++i) {
            const std::string list = prefetch + "l" + std::to_string(i) + ".spf";
            const std::string filled = product + "l" + std::to_string(i) + ".new";
            testsupport::WriteFileBytes(list, "");
            testsupport::WriteFileBytes(filled, "%BINHOME%\\missing.dll\r\n");
            // Land the move at a different moment of the passes each time;
            // every fourth one only once a whole pass has met the placeholder,
            // so that some are surely seen empty however loaded the machine.
            seed = seed * 1103515245u + 12345u;
            for (unsigned spin = (seed >> 16) % 20000; spin > 0; --spin) YieldProcessor();
            if (i % 4 == 0) {
                const int before = passesEnded.load();
                while (passesEnded.load() < before + 2) ::Sleep(0);
            }
            if (!testsupport::FileExists(list)) ++deletedWhileEmpty;
            int tries = 0;
            while (!::MoveFileExA(filled.c_str(), list.c_str(), MOVEFILE_REPLACE_EXISTING)) {
                if (++tries == 5000) {
                    ++moveRefusedForLong;
                    break;
                }
                ::Sleep(tries < 100 ? 0 : 1);  // a pass has the list open
            }
            const int seen = passesEnded.load();
            while (passesEnded.load() < seen + 2) ::Sleep(0);
            if (tries < 5000 && !testsupport::FileExists(list)) ++lost;
            for (int attempt = 0;
                 attempt < 1000 && !::DeleteFileA(list.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND;
                 ++attempt)
                ::Sleep(1);
            ::DeleteFileA(filled.c_str());
        }
        writerDone = true;
    });
    while (!writerDone) {
        // A list that the writer holds or removes meanwhile cannot be loaded:
        // that pass ends, the next one follows.
        try {
            TPreReaderManager::PreReadPrefetchFiles(Collected(prefetch), product);
        } catch (const EOSError&) {
        }
        ++passesEnded;
    }
    writer.join();
    EXPECT_EQ(lost, 0) << "filled lists deleted, of " << kLists;
    EXPECT_EQ(moveRefusedForLong, 0);
    // The passes did meet empty placeholders and delete some of them.
    EXPECT_GT(deletedWhileEmpty, 0);
}

TEST_F(PrefetchCollectionTest, ListFileNamesWithFullwidthSeparatorsStayInsideThePrefetchFolder) {
    // Spelled with best fit, these names would be "..\..\Victim\keep.spf"
    // and "..\..\Victim\other.pf": an empty file to delete and a list to
    // read outside the product. Reached by their short names, they are the
    // product's own list files.
    const std::string victimEmpty = folder.WriteFile("Victim/keep.spf", "");
    const std::string bait = folder.WriteFile("Victim/bait.dll", "bait");
    folder.WriteFile("Victim/other.pf", bait + "\r\n");
    const std::string own = folder.WriteFile("Prod/own.dll", "own");
    pretest::WriteWideFile(prefetch, L"\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3CVictim\xFF3Ckeep.spf", "");
    pretest::WriteWideFile(prefetch, L"\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3CVictim\xFF3Cother.pf",
                           "%BINHOME%\\own.dll\r\n");

    const TSortedStringList files = Collected(prefetch);
    EXPECT_EQ(files.Count(), 2);
    for (const std::string& file : files) {
        EXPECT_EQ(file.rfind(prefetch, 0), 0u) << file;
        EXPECT_EQ(file.find_first_of("\\/:", prefetch.size()), std::string::npos) << file;
    }
    pretest::LogCapture log;
    TPreReaderManager::PreReadPrefetchFiles(files, product);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "PreReadImage ReadFile: " + own), messages.end());
    for (const std::string& message : messages) EXPECT_EQ(message.find("bait"), std::string::npos) << message;
    EXPECT_TRUE(testsupport::FileExists(victimEmpty));
}

TEST_F(PrefetchCollectionTest, WithoutShortNamesListFilesOutsideTheCodePageAreLeftOutAndLogged) {
    // As on a volume that keeps no 8.3 names: such a list file never reaches
    // the open, whose failure would end the pass, and nothing of it is read
    // or deleted; the product's other lists are read as usual.
    const std::string own = folder.WriteFile("Prod/own.dll", "own");
    folder.WriteFile("Prod/QXPrefetch/a.spf", "%BINHOME%\\own.dll\r\n");
    const std::wstring foreign =
        pretest::WriteWideFile(prefetch, L"\x0436.spf", "%BINHOME%\\missing.dll\r\n");
    const std::wstring climbing =
        pretest::WriteWideFile(prefetch, L"\xFF0E\xFF0E\xFF3C\xFF0E\xFF0E\xFF3CVictim\xFF3Ckeep.pf", "");
    file_names_testing::SetShortNamesIgnored(true);
    pretest::LogCapture log;
    const TSortedStringList files = Collected(prefetch);
    file_names_testing::SetShortNamesIgnored(false);
    EXPECT_EQ(Lines(files), std::vector<std::string>{prefetch + "a.spf"});
    TPreReaderManager::PreReadPrefetchFiles(files, product);

    std::vector<std::string> passedOver, read;
    for (const std::string& message : log.Messages())
        (message.rfind("CollectPrefetchFiles", 0) == 0 ? passedOver : read).push_back(message);
    EXPECT_EQ(
        pretest::Sorted(passedOver),
        (std::vector<std::string>{
            "CollectPrefetchFiles: passed over a name outside the ANSI code page: " + prefetch + "?.spf",
            "CollectPrefetchFiles: passed over a name outside the ANSI code page: " + prefetch +
                "??????Victim?keep.pf"}));
    EXPECT_NE(std::find(read.begin(), read.end(), "PreReadImage ReadFile: " + own), read.end());
    EXPECT_NE(::GetFileAttributesW(foreign.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW(climbing.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PrefetchCollectionTest, DeviceNamesAndNamesWindowsTrimsAreNeverOpened) {
    // Made around the path calls ("\\?\"), as only such names can be. Through
    // the path calls, "CON.spf" is the console, whose open fails and would
    // end the pass; "com1.dll" and "aux.dll" are devices; "keep.dll." is
    // keep.dll once more.
    const std::string keep = folder.WriteFile("Prod/data/keep.dll", "k");
    const std::string data = product + "data\\";
    for (const wchar_t* name : {L"com1.dll", L"keep.dll.", L"Nul.txt", L"aux.dll"})
        pretest::WriteWideFile("\\\\?\\" + data, name, "device?");
    folder.WriteFile("Prod/QXPrefetch/a.spf", "%BINHOME%\\data\\*\r\n%BINHOME%\\data\\aux.dll\r\n");
    pretest::WriteWideFile("\\\\?\\" + prefetch, L"CON.spf", "%BINHOME%\\data\\keep.dll\r\n");
    ASSERT_TRUE(testsupport::FileExists(prefetch + "a.spf"));

    pretest::LogCapture log;
    const TSortedStringList files = Collected(prefetch);
    EXPECT_EQ(Lines(files), std::vector<std::string>{prefetch + "a.spf"});
    TPreReaderManager::PreReadPrefetchFiles(files, product);
    const std::string passedOver = "passed over a device name or a name Windows trims: ";
    EXPECT_EQ(pretest::Sorted(log.Messages()),
              pretest::Sorted({
                  "CollectPrefetchFiles: " + passedOver + prefetch + "CON.spf",
                  "PreReadImageFromPF begin",
                  "DirFileToList: " + data + " count: 1",
                  "DirFileToList: " + passedOver + data + "com1.dll",
                  "DirFileToList: " + passedOver + data + "keep.dll.",
                  "DirFileToList: " + passedOver + data + "Nul.txt",
                  "DirFileToList: " + passedOver + data + "aux.dll",
                  "DirFileToList:" + keep,
                  pretest::Read(keep),
                  "PreReadImageFromPF: passed over a device name: " + data + "aux.dll",
                  "PreReadImageFromPF end",
              }));
}

TEST_F(PrefetchCollectionTest, UnderOemFileCallsNamesOutsideAsciiAreFoundAndRead) {
    // A host that called SetFileApisToOEM: the 8-bit calls read names in
    // code page 437, where e acute is 0x82 and u umlaut 0x81 (0xE9 and 0xFC
    // in 1252). The product folder, its list file and the files its walk
    // finds must all be spelled so.
    pretest::MakeWideFolder(folder.Path(), L"Caf\u00E9");
    pretest::MakeWideFolder(folder.Path() + "Caf\xE9\\", L"QXPrefetch");
    pretest::MakeWideFolder(folder.Path() + "Caf\xE9\\", L"\u00FC");
    pretest::WriteWideFile(folder.Path() + "Caf\xE9\\", L"\u00E9.dll", "e");
    pretest::WriteWideFile(folder.Path() + "Caf\xE9\\\xFC\\", L"in.dll", "in");
    // The list is written in the ANSI code page: its own non-ASCII bytes
    // are 1252 too (0xFC u umlaut; 0x80 the euro sign, which 437 lacks).
    pretest::WriteWideFile(folder.Path(), L"\u00FCber.bin", "u");
    pretest::WriteWideFile(folder.Path(), L"\u20ACuro.bin", "e");
    pretest::WriteWideFile(
        folder.Path() + "Caf\xE9\\QXPrefetch\\", L"\u00FC.spf",
        "%BINHOME%\\*\r\n" + folder.Path() + "\xFC" + "ber.bin\r\n" + folder.Path() + "\x80" + "uro.bin\r\n");

    ::SetFileApisToOEM();
    const std::string oemProduct = folder.Path() + "Caf\x82\\";
    pretest::LogCapture log;
    const TSortedStringList files = Collected(oemProduct + "QXPrefetch\\");
    TPreReaderManager::PreReadPrefetchFiles(files, oemProduct);
    ::SetFileApisToANSI();

    EXPECT_EQ(Lines(files), std::vector<std::string>{oemProduct + "QXPrefetch\\\x81.spf"});
    const std::vector<std::string> messages = log.Messages();
    for (const std::string& file :
         {oemProduct + "\x82.dll", oemProduct + "\x81\\in.dll", folder.Path() + "\x81" + "ber.bin"})
        EXPECT_NE(std::find(messages.begin(), messages.end(), pretest::Read(file)), messages.end())
            << file << "\n"
            << testing::PrintToString(messages);
    const std::string unspellable =
        "PreReadImageFromPF: passed over a line the file calls' code page cannot spell: " + folder.Path() +
        "\x80" + "uro.bin";
    EXPECT_NE(std::find(messages.begin(), messages.end(), unspellable), messages.end());
}

TEST_F(PrefetchCollectionTest, DeletesEmptyListFilesOnlyInTheProductsOwnPrefetchFolder) {
    // Whatever paths the list-file list holds, only the product's own empty
    // list files go.
    const std::string own = folder.WriteFile("Prod/QXPrefetch/own.spf", "");
    const std::string inSubfolder = folder.WriteFile("Prod/QXPrefetch/sub/nested.spf", "");
    const std::string otherProduct = folder.WriteFile("Other/QXPrefetch/theirs.spf", "");
    const std::string productFolder = folder.WriteFile("Prod/beside.pf", "");
    const std::string climbedTo = folder.WriteFile("Prod/up.pf", "");
    TSortedStringList files;
    for (const std::string& path : {own, inSubfolder, otherProduct, productFolder}) files.Add(path);
    files.Add(prefetch + "..\\up.pf");
    TPreReaderManager::PreReadPrefetchFiles(files, product);
    EXPECT_FALSE(testsupport::FileExists(own));
    for (const std::string& path : {inSubfolder, otherProduct, productFolder, climbedTo})
        EXPECT_TRUE(testsupport::FileExists(path)) << path;
}

TEST_F(PrefetchCollectionTest, PassesOverListFilesOver16MiBAndStillReadsTheOthers) {
    // The files are holes, all NUL bytes: read, one would count as empty and
    // be deleted, so what stays shows what was passed over.
    folder.WriteFile("Prod/data.dll", "d");
    folder.WriteFile("Prod/QXPrefetch/b.spf", "%BINHOME%\\data.dll\r\n");
    const struct {
        const char* name;
        std::uint64_t size;
        bool passedOver;
    } cases[] = {
        {"a1.spf", 16 * pretest::MiB, false},
        {"a2.spf", 16 * pretest::MiB + 1, true},
        {"a3.pf", 3ULL << 30, true},  // over 2 GiB, more than a read of the host can hold
        {"c.pf", 600 * pretest::MiB, true},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        pretest::MakeSparseFile(prefetch + c.name, c.size);
        if (c.passedOver)
            expected.push_back("PreReaderMain skip list file " + prefetch + c.name + ": " +
                               std::to_string(c.size) + " bytes, over the 16 MiB limit");
    }
    // b.spf is loaded between a3.pf and c.pf; its lines are read once every
    // list file is merged.
    expected.insert(expected.end(),
                    {"PreReadImageFromPF begin", "PreReadImage ReadFile: " + product + "data.dll",
                     "PreReadImageFromPF end"});
    EXPECT_EQ(PreRead(), expected);
    for (const auto& c : cases) EXPECT_EQ(testsupport::FileExists(prefetch + c.name), c.passedOver) << c.name;
}

TEST_F(PrefetchCollectionTest, AListFileHeldOpenForWritingRaisesAndNothingIsRead) {
    folder.WriteFile("Prod/QXPrefetch/a.pf", "C:\\x.dll\r\n");
    const std::string busy = folder.WriteFile("Prod/QXPrefetch/b.pf", "C:\\y.dll\r\n");
    UniqueFileHandle writer(::CreateFileA(busy.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer.Valid());
    pretest::LogCapture log;
    const TSortedStringList files = Collected(prefetch);
    try {
        TPreReaderManager::PreReadPrefetchFiles(files, product);
        ADD_FAILURE() << "no error";
    } catch (const EOSError& error) {
        EXPECT_NE(error.Message().find(busy), std::string::npos) << error.Message();
    }
    EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
