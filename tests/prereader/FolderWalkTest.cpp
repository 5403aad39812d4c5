// DirFileToList on real folder trees: order, depth, masks, the listing line,
// and folder links that lead back into the tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "rtl/FileNames.h"

namespace {

std::vector<std::string> Lines(const TStringList& list) {
    return {list.begin(), list.end()};
}

std::set<std::string> Listing(const std::string& folder, const std::string& mask, bool lastLevelOnly,
                              bool fullPaths, int depth) {
    TStringList list;
    DirFileToList(folder, list, mask, lastLevelOnly, fullPaths, depth);
    return {list.begin(), list.end()};
}

class FolderWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = folder.MakeFolder("root");
        folder.WriteFile("root/f1.txt", std::string(512, 'f'));
        folder.WriteFile("root/A/a1.dll", "a1");
        folder.WriteFile("root/A/AA/aa1.dll", "aa1");
        folder.WriteFile("root/B/b1.txt", "b");
    }
    std::string Line(const std::string& relative, int size) const {
        return root + relative + "=" + std::to_string(size);
    }

    pretest::FixtureFolder folder;
    std::string root;
};

TEST_F(FolderWalkTest, AFoldersOwnEntriesComeBeforeItsSubfoldersWhichAreWalkedDepthFirst) {
    TStringList list;
    DirFileToList(root, list, "*.*", false, true, -1);
    const std::vector<std::string> lines = Lines(list);
    ASSERT_EQ(lines.size(), 7u);
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // Level one first, in enumeration order.
    EXPECT_EQ((std::set<std::string>{lines[0], lines[1], lines[2]}),
              (std::set<std::string>{Line("f1.txt", 512), Line("A", 0), Line("B", 0)}));
    // A's whole subtree lies together, its own entries before AA's.
    const auto a1 = at(Line("A\\a1.dll", 2)), aa = at(Line("A\\AA", 0)), aa1 = at(Line("A\\AA\\aa1.dll", 3));
    const auto b1 = at(Line("B\\b1.txt", 1));
    EXPECT_LT(std::max(a1, aa), aa1);
    EXPECT_TRUE(b1 < std::min(a1, aa) || b1 > aa1) << "B's entry inside A's subtree";
}

TEST_F(FolderWalkTest, DepthMaskLastLevelAndBareNamesSelectTheLines) {
    const struct {
        const char* name;
        std::string mask;
        bool lastLevelOnly;
        bool fullPaths;
        int depth;
        std::set<std::string> expected;
    } cases[] = {
        {"depth 1: this folder alone",
         "*.*",
         false,
         true,
         1,
         {Line("f1.txt", 512), Line("A", 0), Line("B", 0)}},
        {"depth 2",
         "*.*",
         false,
         true,
         2,
         {Line("f1.txt", 512), Line("A", 0), Line("B", 0), Line("A\\a1.dll", 2), Line("A\\AA", 0),
          Line("B\\b1.txt", 1)}},
        {"depth 0: nothing", "*.*", false, true, 0, {}},
        {"last level of depth 2",
         "*.*",
         true,
         true,
         2,
         {Line("A\\a1.dll", 2), Line("A\\AA", 0), Line("B\\b1.txt", 1)}},
        {"last level without a depth limit: nothing", "*.*", true, true, -1, {}},
        {"mask *.DLL: folders are walked, not listed",
         "*.DLL",
         false,
         true,
         -1,
         {Line("A\\a1.dll", 2), Line("A\\AA\\aa1.dll", 3)}},
        {"mask ?1.*",
         "?1.*",
         false,
         true,
         -1,
         {Line("f1.txt", 512), Line("A\\a1.dll", 2), Line("B\\b1.txt", 1)}},
        {"bare names", "*.*", false, false, 2, {"f1.txt=512", "A=0", "B=0", "a1.dll=2", "AA=0", "b1.txt=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Listing(root, c.mask, c.lastLevelOnly, c.fullPaths, c.depth), c.expected) << c.name;
    }
    EXPECT_EQ(Listing(root.substr(0, root.size() - 1), "*.*", false, true, 1).size(), 3u)
        << "no trailing backslash";
    EXPECT_TRUE(Listing(folder / "missing", "*.*", false, true, -1).empty());
    EXPECT_TRUE(Listing("", "*.*", false, true, -1).empty());
    EXPECT_TRUE(Listing(root + "f1.txt", "*.*", false, true, -1).empty()) << "a file is no folder";
}

TEST_F(FolderWalkTest, LinksIntoFoldersAlreadyWalkedAreListedButNotDescended) {
    // A self-link and two links back up would repeat the tree below them on
    // every level; a link to a folder outside the tree is walked as usual.
    const std::string tree = folder.MakeFolder("tree");
    folder.WriteFile("tree/file1.dll", "1");
    folder.WriteFile("tree/sub/file2.dll", "22");
    folder.MakeFolder("tree/sub/deeper");
    folder.WriteFile("other/other.dll", "333");
    pretest::LinuxLinks links;
    links.Make(tree + "sub\\self", ".");
    links.Make(tree + "sub\\up", "..");
    links.Make(tree + "sub\\deeper\\up2", "../..");
    links.Make(tree + "ext", pretest::UnixPath(folder / "other"));

    EXPECT_EQ(
        Listing(tree, "*.*", false, true, -1),
        (std::set<std::string>{tree + "file1.dll=1", tree + "sub=0", tree + "ext=0",
                               tree + "ext\\other.dll=3", tree + "sub\\file2.dll=2", tree + "sub\\self=0",
                               tree + "sub\\up=0", tree + "sub\\deeper=0", tree + "sub\\deeper\\up2=0"}));
}

TEST_F(FolderWalkTest, EveryRealFolderIsDescendedOnceWhicheverComesFirstTheFolderOrALinkToIt) {
    // The folders are enumerated in an order the file system chooses, so a
    // link may be met before or after the real folder it leads to, and
    // after folders walked while no link had been seen yet.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, target
        std::size_t lines;                                       // 0: not fixed by the order
    } cases[] = {
        {"two siblings linking to each other", {{"a\\toB", "../b"}, {"b\\toA", "../a"}}, 8},
        {"a link to a sibling's subfolder", {{"x", "b/deep"}}, 0},
        {"a link from deep down to a sibling of the start's child", {{"b\\deep\\toA", "../../a"}}, 0},
    };
    for (const auto& c : cases) {
        pretest::FixtureFolder fixture;
        const std::string tree = fixture.MakeFolder("tree");
        fixture.WriteFile("tree/a/afile.dll", "1");
        fixture.WriteFile("tree/b/bfile.dll", "22");
        fixture.WriteFile("tree/b/deep/dfile.dll", "333");
        pretest::LinuxLinks links;
        for (const auto& [link, target] : c.links) links.Make(tree + link, target);

        TStringList list;
        DirFileToList(tree, list, "*.*", false, true, -1);
        const std::vector<std::string> lines = Lines(list);
        for (const std::string file : {"\\afile.dll=1", "\\bfile.dll=2", "\\dfile.dll=3"}) {
            const auto listed = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.size() > file.size() &&
                       line.compare(line.size() - file.size(), file.size(), file) == 0;
            });
            EXPECT_EQ(listed, 1) << c.name << ": " << file;
        }
        if (c.lines != 0) {
            EXPECT_EQ(lines.size(), c.lines) << c.name;
        }
    }
}

TEST_F(FolderWalkTest, NamesWithFullwidthDotsAndBackslashesAreWalkedOnceInsideTheTree) {
    // Spelled with best fit, the two folders would be ".\." and ".\.\." (the
    // folder itself, again and again) and the file "..\outside.dll" (a file
    // beside the tree). Reached by their short names they are what they are.
    const std::string tree = folder.MakeFolder("tree");
    folder.WriteFile("outside.dll", "outside");
    folder.WriteFile("tree/plain.dll", "p");
    pretest::MakeWideFolder(tree, L"\xFF0E\xFF3C\xFF0E");
    pretest::MakeWideFolder(tree, L"\xFF0E\xFF3C\xFF0E\xFF3C\xFF0E");
    pretest::WriteWideFile(tree, L"\xFF0E\xFF3C\xFF0E\\in1.dll", "11");
    pretest::WriteWideFile(tree, L"\xFF0E\xFF3C\xFF0E\xFF3C\xFF0E\\in2.dll", "222");
    pretest::WriteWideFile(tree, L"\xFF0E\xFF0E\xFF3Coutside.dll", "4444");

    TStringList list;
    DirFileToList(tree, list, "*.*", false, true, -1);
    const std::vector<std::string> lines = Lines(list);
    ASSERT_LE(lines.size(), 6u) << testing::PrintToString(lines);
    std::multiset<std::string> sizes;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind(tree, 0), 0u) << line;
        const std::string relative = line.substr(tree.size(), line.find('=') - tree.size());
        EXPECT_EQ(relative.find(".\\"), std::string::npos) << line;
        EXPECT_EQ(relative.find_first_of("/:*?\"<>|"), std::string::npos) << line;
        sizes.insert(line.substr(line.find('=') + 1));
    }
    // plain.dll, the two folders, in1.dll, in2.dll and the fullwidth file
    // beside them, each once.
    EXPECT_EQ(sizes, (std::multiset<std::string>{"1", "0", "0", "2", "3", "4"}));
}

TEST_F(FolderWalkTest, WithoutShortNamesNamesOutsideTheCodePageArePassedOverAndLogged) {
    // As on a volume that keeps no 8.3 names: what cannot be spelled is left
    // out, subtree and all, and the rest of the tree is listed.
    const std::string tree = folder.MakeFolder("tree");
    folder.WriteFile("tree/plain.dll", "p");
    pretest::MakeWideFolder(tree, L"\xFF0E\xFF3C\xFF0E");
    pretest::WriteWideFile(tree, L"\xFF0E\xFF3C\xFF0E\\in1.dll", "11");
    pretest::WriteWideFile(tree, L"\x0436.dll", "22");
    file_names_testing::SetShortNamesIgnored(true);
    pretest::LogCapture log;
    TStringList list;
    DirFileToList(tree, list, "*.*", false, true, -1);
    file_names_testing::SetShortNamesIgnored(false);

    EXPECT_EQ(Lines(list), std::vector<std::string>{tree + "plain.dll=1"});
    EXPECT_EQ(pretest::Sorted(log.Messages()),
              (std::vector<std::string>{
                  "DirFileToList: passed over a name outside the ANSI code page: " + tree + "?.dll",
                  "DirFileToList: passed over a name outside the ANSI code page: " + tree + "???"}));
}

}  // namespace
