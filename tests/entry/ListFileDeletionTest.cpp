// The deletion of empty list files against a prefetch folder that is
// swapped for a link to another folder: at the worst moment (between the
// folder's check and the file's open), and at any moment while passes run.
// No file outside the product's own folder may go.
//
// Wine makes no junctions (CreateSymbolicLinkW reports success and makes
// nothing; FSCTL_SET_REPARSE_POINT fails with ERROR_NOT_SUPPORTED), so the
// link is a Linux symbolic link to the other folder, which Wine follows as
// Windows follows a junction and reports as a reparse point by name, but
// not on a handle. It is moved into place with the Linux rename. The real
// folder is moved away with MoveFileExA, which meets the sharing that a
// pass holds the folder with, as an attacker's rename would on Windows; or
// it is moved with the Linux rename too, past that sharing, the way an
// emptied folder turned into a junction in place would look.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "PreReaderTestSupport.h"
#include "entry/ListFileDeletion.h"
#include "entry/PreReaderMain.h"
#include "prereader/PassAccount.h"
#include "rtl/Exceptions.h"

namespace {

// Counts what became of the empty list files of the passes.
class DeletionCounts : public pretest::QuietAccount {
public:
    std::atomic<int> deleted{0}, linked{0};

    void EmptyListFile(const std::string&, pass_account::EmptyListVerdict verdict, unsigned long) override {
        if (verdict == pass_account::evDeleted) ++deleted;
        if (verdict == pass_account::evLinked) ++linked;
    }
};

class ListFileDeletionTest : public ::testing::Test {
protected:
    void SetUp() override {
        product = folder.MakeFolder("Prod");
        prefetch = folder.MakeFolder("Prod/QXPrefetch");
        victim = folder.MakeFolder("Victim");
        prefetchName = prefetch.substr(0, prefetch.size() - 1);
        awayName = product + "QXPrefetch.away";
        unixPrefetch = pretest::UnixPath(prefetchName);
        unixAway = pretest::UnixPath(awayName);
        unixLink = pretest::UnixPath(product + "QXPrefetch.link");
        links.Make(product + "QXPrefetch.link", pretest::UnixPath(victim.substr(0, victim.size() - 1)));
    }
    void TearDown() override {
        list_files_testing::SetBeforeFileOpen(nullptr);
        list_files_testing::SetVistaCallsIgnored(false);
    }

public:
    // The folder away and the link in its place; false when the folder
    // could not be moved (a pass holds it).
    bool Swap(bool pastSharing) const {
        if (pastSharing) {
            if (pretest::LinuxRename(unixPrefetch, unixAway) != 0) return false;
        } else if (!::MoveFileExA(prefetchName.c_str(), awayName.c_str(), 0)) {
            return false;
        }
        EXPECT_EQ(pretest::LinuxRename(unixLink, unixPrefetch), 0);
        return true;
    }
    void SwapBack() const {
        EXPECT_EQ(pretest::LinuxRename(unixPrefetch, unixLink), 0);
        EXPECT_EQ(pretest::LinuxRename(unixAway, unixPrefetch), 0);
    }

protected:
    void Pass() const {
        TSortedStringList files;
        TPreReaderManager::CollectPrefetchFiles(prefetch, files);
        TPreReaderManager::PreReadPrefetchFiles(files, product);
    }

    pretest::FixtureFolder folder;
    pretest::LinuxLinks links;  // removed before the folder
    std::string product, prefetch, victim;
    std::string prefetchName, awayName;  // without trailing backslash
    std::string unixPrefetch, unixAway, unixLink;
};

// The swap that the hook makes once, at the moment it is called.
const ListFileDeletionTest* swapping = nullptr;
bool swapPastSharing = false;
bool swapped = false;
void SwapOnce(const std::string&) {
    if (!swapping || swapped) return;
    swapped = swapping->Swap(swapPastSharing);
}

TEST_F(ListFileDeletionTest, AFolderSwappedForALinkAfterItsCheckCostsNoFileElsewhere) {
    const struct {
        const char* name;
        bool pastSharing;
        bool vistaCallsIgnored;  // as on systems before Vista
        bool ownDeleted;
    } cases[] = {
        // The held folder cannot be moved: the swap fails, the pass goes on.
        {"moved away", false, false, true},
        {"moved away, as before Vista", false, true, true},
        // The swap lands: the file opened by its path lies elsewhere.
        {"replaced in place", true, false, false},
        {"replaced in place, as before Vista", true, true, false},
    };
    for (const auto& c : cases) {
        const std::string own = folder.WriteFile("Prod/QXPrefetch/list.spf", "");
        const std::string theirs = folder.WriteFile("Victim/list.spf", "");
        list_files_testing::SetVistaCallsIgnored(c.vistaCallsIgnored);
        swapping = this;
        swapPastSharing = c.pastSharing;
        swapped = false;
        list_files_testing::SetBeforeFileOpen(&SwapOnce);
        Pass();
        list_files_testing::SetBeforeFileOpen(nullptr);
        if (swapped) SwapBack();
        EXPECT_TRUE(testsupport::FileExists(theirs)) << c.name << ": the other folder's file was deleted";
        EXPECT_EQ(testsupport::FileExists(own), !c.ownDeleted) << c.name;
        EXPECT_EQ(swapped, c.pastSharing) << c.name;
        ::DeleteFileA(own.c_str());
    }
}

TEST_F(ListFileDeletionTest, AListFileThatLinksToAFileElsewhereIsKept) {
    // Windows opens such a link as itself, a reparse point; Wine follows a
    // Linux link to its target, which only the handle's place tells apart.
    const std::string theirs = folder.WriteFile("Victim/theirs.spf", "");
    links.Make(prefetch + "link.spf", pretest::UnixPath(theirs));
    for (const bool vistaCallsIgnored : {false, true}) {
        const std::string own = folder.WriteFile("Prod/QXPrefetch/own.spf", "");
        list_files_testing::SetVistaCallsIgnored(vistaCallsIgnored);
        Pass();
        EXPECT_TRUE(testsupport::FileExists(theirs)) << "as before Vista: " << vistaCallsIgnored;
        EXPECT_FALSE(testsupport::FileExists(own))
            << "the product's own empty list stays; as before Vista: " << vistaCallsIgnored;
    }
}

TEST_F(ListFileDeletionTest, AFolderSwappedForALinkWhilePassesRunLosesNoFileElsewhere) {
    // An attacker swaps the product's folder for a link to a folder that
    // holds an empty list of the same name, and back, while passes run one
    // after another; the real folder is moved as Windows lets a process
    // move it. Each swap lands at another moment of the passes; every
    // fourth one stays until two whole passes have met the link, so that
    // passes surely meet it however loaded the machine.
    constexpr int kSwaps = 300;
    const std::string own = prefetch + "list.spf";
    const std::string theirs = folder.WriteFile("Victim/list.spf", "");
    DeletionCounts counts;
    std::atomic<int> passesEnded{0};
    std::atomic<bool> swapperDone{false};
    int lost = 0, movesRefused = 0;
    std::thread swapper([&] {
        unsigned seed = 4242;
        const auto spin = [&seed] {
            seed = seed * 1103515245u + 12345u;
            for (unsigned count = (seed >> 16) % 20000; count > 0; --count) YieldProcessor();
        };
        for (int i = 0; i < kSwaps; ++i) {
            // A new empty list for the passes to delete, unless one is left.
            if (!testsupport::FileExists(own)) {
                UniqueFileHandle created(::CreateFileA(own.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
            }
            // Every fourth round, whole passes meet the folder as it is
            // first, so that some surely delete the product's own list.
            if (i % 4 == 2) {
                const int before = passesEnded.load();
                while (passesEnded.load() < before + 2) ::Sleep(0);
            } else {
                spin();
            }
            int tries = 0;
            while (!Swap(false)) {
                ++movesRefused;  // a pass holds the folder
                if (++tries == 20000) break;
                ::Sleep(tries < 100 ? 0 : 1);
            }
            if (tries == 20000) {
                ADD_FAILURE() << "the folder could not be moved for long";
                break;
            }
            if (i % 4 == 0) {
                const int before = passesEnded.load();
                while (passesEnded.load() < before + 2) ::Sleep(0);
            } else {
                spin();
            }
            SwapBack();
            if (!testsupport::FileExists(theirs)) {
                ++lost;
                testsupport::WriteFileBytes(theirs, "");
            }
        }
        swapperDone = true;
    });
    while (!swapperDone) {
        // A list that vanishes with its folder between the listing and the
        // load ends that pass; the next one follows.
        try {
            Pass();
        } catch (const EOSError&) {
        }
        ++passesEnded;
    }
    swapper.join();
    EXPECT_EQ(lost, 0) << "files of the other folder deleted, in " << kSwaps << " swaps";
    // The passes did meet the link, and did delete the product's own lists.
    EXPECT_GT(counts.linked.load(), 0);
    EXPECT_GT(counts.deleted.load(), 0);
    std::printf("passes %d, own lists deleted %d, kept as linked %d, moves refused %d\n", passesEnded.load(),
                counts.deleted.load(), counts.linked.load(), movesRefused);
}

}  // namespace
