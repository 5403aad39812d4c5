// A prefetch pass through the real DLL in a host process: which products the
// repository and the keeper list contribute, which switches let them take
// part, which folders are passed over, and in which order they are read.
// Each case is a small machine of its own (HostFixture).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "HostFixture.h"

using hosttest::FilesRead;
using hosttest::HostFixture;
using hosttest::HostRun;
using hosttest::JsonText;
using hosttest::KeeperItem;
using hosttest::RepoProduct;

namespace {

using Names = std::vector<std::string>;

}  // namespace

// Neither the repository nor its library is installed here, while the keeper list holds a product
// that matches the filter. A missing PreReadImage message therefore means that the pass ended
// early, not that it had nothing to read. The host must still exit with 0.
TEST(PassSources, WithoutTheRepositoryLibraryOnlyTheFirstLineIsWritten) {
    HostFixture machine;
    const std::string prod = machine.MakeProduct("Prod");
    // MakeProduct returns the folder with its trailing backslash, so a program name can be
    // appended directly.
    machine.WriteKeeperList("[" + KeeperItem("ABC", prod + "main.exe") + "]");
    const HostRun run = machine.Run({"main:ABC"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:ABC"), 1);
    EXPECT_FALSE(hosttest::HasMessagePrefix(run, "PreReadImage"));
}

// With the filter "ABC", "abc" matches because ASCII case is ignored, but "abc " does not: its
// trailing blank counts and is not trimmed. The second run has no filter and takes all three,
// listed by folder and not in keeper order.
TEST(PassSources, KeeperListProductsMatchTheFilterByLengthAndAsciiCase) {
    HostFixture machine;
    // An empty repository still has to be installed, since without the library the pass would stop
    // before it looked at the keeper list.
    machine.InstallRepository({});
    const std::string exact = machine.MakeProduct("Exact");
    const std::string blank = machine.MakeProduct("Blank");
    const std::string other = machine.MakeProduct("Other");
    machine.WriteKeeperList("[" + KeeperItem("abc", exact + "main.exe") + "," + KeeperItem("abc ", blank + "a.exe") +
                            "," + KeeperItem("xyz", other + "b.exe") + "]");
    EXPECT_EQ(FilesRead(machine.Run({"main:ABC"})), (Names{"Exact.bin"}));
    EXPECT_EQ(FilesRead(machine.Run({"main-null"})), (Names{"Blank.bin", "Exact.bin", "Other.bin"}));
}

// The parent folder Prod gets a list of its own that names outer.bin. If the pass went one level
// above the program's folder, or tried both levels, outer.bin would show up in the result.
TEST(PassSources, TheKeeperProductFolderIsTheFolderOfItsProgram) {
    HostFixture machine;
    machine.InstallRepository({});
    machine.MakeProduct("Prod/bin");
    machine.WriteFile("Prod/QXPrefetch/list.spf", "%BINHOME%\\outer.bin\r\n");
    machine.WriteFile("Prod/outer.bin", "outer");
    machine.WriteKeeperList("[" + KeeperItem("P", machine.Root() + "Prod\\bin\\main.exe") + "]");
    EXPECT_EQ(FilesRead(machine.Run({"main-empty"})), (Names{"bin.bin"}));
}

TEST(PassSources, AFolderNamedTwiceBySpellingOrSourceIsReadOnce) {
    HostFixture machine;
    // The blank and the length keep this name from being a valid 8.3 name, so on a volume that
    // keeps short names GetShortPathNameA gives a different spelling of the same folder.
    const std::string prod = machine.MakeProduct("Product Folder");
    std::string upper = prod;
    for (char& c : upper) c = static_cast<char>(::toupper(static_cast<unsigned char>(c)));
    char shortName[MAX_PATH] = {};
    ASSERT_GT(::GetShortPathNameA(prod.c_str(), shortName, MAX_PATH), 0u);
    std::string forward = prod;
    for (char& c : forward)
        if (c == '\\') c = '/';
    // Five spellings of one folder: without the trailing backslash, with a final "\.", with a
    // doubled backslash, as the short name and with forward slashes. The keeper list adds the
    // plain and the upper-case form.
    machine.InstallRepository({{"R1", prod.substr(0, prod.size() - 1)},
                               {"R2", prod + "."},
                               {"R3", prod + "\\"},
                               {"R4", shortName},
                               {"R5", forward}});
    machine.WriteKeeperList("[" + KeeperItem("K1", prod + "main.exe") + "," + KeeperItem("K2", upper + "MAIN.EXE") +
                            "]");
    const HostRun run = machine.Run({"main-null"});
    EXPECT_EQ(FilesRead(run), (Names{"Product Folder.bin"}));
    // The begin message is counted as well, to show that the folder's lists were processed once as
    // a whole.
    EXPECT_EQ(hosttest::CountMessages(run, "PreReadImageFromPF begin"), 1);
}

TEST(PassSources, TheKeeperSwitchFileDecidesOnlyForProductsWithTheSwitchProgram) {
    const struct {
        const char* name;
        const char* switchFile;  // nullptr: no PreReader.cfg
        bool withSwitchProgram;
        bool read;
    } cases[] = {
        {"False", "{\"DarirAraDadadu\":false}", true, false},
        {"Missing", "{\"other\":true}", true, false},
        {"NoFile", nullptr, true, false},
        {"True", "{\"DarirAraDadadu\":true}", true, true},
        {"TextTRUE", "{\"DarirAraDadadu\":\"TRUE\"}", true, true},
        {"One", "{\"DarirAraDadadu\":1}", true, true},
        {"NoProgramBadFile", "not json at all", false, true},
    };
    HostFixture machine;
    machine.InstallRepository({});
    std::string items;
    Names expected;
    for (const auto& each : cases) {
        const std::string prod = machine.MakeProduct(each.name);
        // An empty file is enough, as the program's presence is what counts.
        if (each.withSwitchProgram) machine.WriteFile(std::string(each.name) + "/KDZozozeriv.exe", "");
        if (each.switchFile) machine.WriteFile(std::string(each.name) + "/QXPrefetch/PreReader.cfg", each.switchFile);
        if (!items.empty()) items += ",";
        items += KeeperItem(each.name, prod + "main.exe");
        if (each.read) expected.push_back(std::string(each.name) + ".bin");
    }
    machine.WriteKeeperList("[" + items + "]");
    Names read = FilesRead(machine.Run({"main-null"}));
    // Both lists are sorted, so this case checks which products are read and leaves their order to
    // another test.
    std::sort(read.begin(), read.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(read, expected);
}

// The value is compared as text: "01" and " 1" would equal 1 if parsed as numbers, yet they keep
// the product out. This is stricter than the keeper's switch file, which also accepts true.
TEST(PassSources, TheRepositorySwitchValueMustBeExactlyOne) {
    const struct {
        const char* name;
        const char* value;  // nullptr: no value stored
        bool read;
    } cases[] = {
        {"One", "1", true}, {"ZeroOne", "01", false}, {"BlankOne", " 1", false},
        {"Empty", "", false}, {"Absent", nullptr, false}, {"True", "true", false},
    };
    HostFixture machine;
    std::vector<RepoProduct> products;
    Names expected;
    for (const auto& each : cases) {
        const std::string prod = machine.MakeProduct(each.name);
        // Every product here has the switch program. Without it a repository product is read even
        // with no value stored, as the sorted-order test relies on.
        machine.WriteFile(std::string(each.name) + "/KDZozozeriv.exe", "");
        if (each.value)
            products.emplace_back(each.name, prod, each.value);
        else
            products.emplace_back(each.name, prod);
        if (each.read) expected.push_back(std::string(each.name) + ".bin");
    }
    machine.InstallRepository(products);
    EXPECT_EQ(FilesRead(machine.Run({"main-null"})), expected);
}

TEST(PassSources, AnEmptyKeeperListEndsThePassBeforeAnythingIsRead) {
    HostFixture machine;
    const std::string prod = machine.MakeProduct("Prod");
    machine.InstallRepository({{"R", prod}});
    // The list file exists but has zero bytes, which is not the same as "[]". It stops the
    // repository's product too, although that one could be read on its own.
    machine.WriteKeeperListBytes("");
    const HostRun run = machine.Run({"main-null", "count"});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(FilesRead(run).empty());
    EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1);
}

// The expected order ignores case: by plain byte values "C-repo" would come before "b-repo". The
// keeper's folder comes first because of its name, so both sources are merged before sorting.
TEST(PassSources, FoldersAreReadInSortedOrderWhateverTheSourceOrder) {
    HostFixture machine;
    const std::string b = machine.MakeProduct("b-repo");
    const std::string c = machine.MakeProduct("C-repo");
    const std::string a = machine.MakeProduct("A-keeper");
    machine.InstallRepository({{"C", c}, {"B", b}});
    machine.WriteKeeperList("[" + KeeperItem("A", a + "x.exe") + "]");
    EXPECT_EQ(FilesRead(machine.Run({"main-null"})), (Names{"A-keeper.bin", "b-repo.bin", "C-repo.bin"}));
}

TEST(PassSources, RelativeNetworkAndMissingFoldersArePassedOver) {
    HostFixture machine;
    const std::string local = machine.MakeProduct("Local");
    // "C:Local\" has a drive letter but no root, so Windows would resolve it against the current
    // directory of that drive. The valid folder stands last, which shows that the rejected ones do
    // not end the pass.
    machine.InstallRepository({{"UNC", "\\\\server\\share\\Prod\\"},
                               {"Relative", "Local\\"},
                               {"DriveRelative", "C:Local\\"},
                               {"Network", "N:\\Prod\\"},
                               {"Missing", machine.Root() + "NoSuchFolder\\"},
                               {"Local", local}});
    // The second program has no folder part at all, so no product folder can be derived from it.
    machine.WriteKeeperList("[" + KeeperItem("K", "Local\\main.exe") + "," + KeeperItem("K2", "main.exe") + "]");
    // The host stands in the fixture, where "Local\" would resolve.
    const HostRun run = machine.Run({"cd:" + machine.SystemDrive(), "main-null"});
    EXPECT_EQ(FilesRead(run), (Names{"Local.bin"})) << testing::PrintToString(run.messages);
}

TEST(PassSources, AProductFolderTheCodePageCanSpellOnlyByBestFitIsPassedOver) {
    // Best fit turns the fullwidth reverse solidus and full stops into
    // "\..\": the folder the source names does not exist, the one the 8-bit
    // form would reach is another product's.
    HostFixture machine;
    // Neither source names Victim properly, so Victim.bin among the files read would mean that one
    // of the climbing paths was followed.
    machine.MakeProduct("Victim");
    machine.MakeProduct("Prod");
    const std::string climbing = JsonText(machine.Root()) + "Inner\\uFF3C\\uFF0E\\uFF0E\\uFF3CVictim\\\\main.exe";
    machine.WriteKeeperList("[{\"productID\":\"K\",\"exe\":\"" + climbing + "\"}," +
                            KeeperItem("P", machine.Root() + "Prod\\main.exe") + "]");
    // The repository path carries the same fullwidth reverse solidus as UTF-8 bytes, but with
    // ordinary full stops, so converting the separators alone would be enough to climb.
    machine.InstallRepository({{"R", machine.Root() + "Inner\xEF\xBC\xBC..\xEF\xBC\xBCVictim"}});
    EXPECT_EQ(FilesRead(machine.Run({"main-null"})), (Names{"Prod.bin"}));
}

TEST(PassSources, AProductFolderNamedLikeADeviceIsPassedOver) {
    // Through Windows 10, asking whether "...\COM1" exists opens the serial
    // port; Wine takes "...\COM1\" for the folder. A folder with such a name
    // is made only around the path calls ("\\?\"), as here.
    HostFixture machine;
    machine.MakeProduct("Prod");
    // The "\\?\" prefix turns off the path parsing that would map COM1 to the device. Copying the
    // root char by char into wide characters is right as long as the root is ASCII.
    const std::wstring device =
        L"\\\\?\\" + std::wstring(machine.Root().begin(), machine.Root().end()) + L"COM1";
    ASSERT_TRUE(::CreateDirectoryW(device.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((device + L"\\QXPrefetch").c_str(), nullptr));
    // The folder gets a working list and the file it names. Otherwise nothing would be read from
    // it even if it were accepted, and the test would prove nothing.
    for (const auto& [name, text] :
         {std::pair{L"\\QXPrefetch\\list.spf", "%BINHOME%\\dev.bin\r\n"}, std::pair{L"\\dev.bin", "data"}}) {
        const HANDLE file =
            ::CreateFileW((device + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
        ::CloseHandle(file);
    }
    // Both sources name the device folder, the repository directly and the keeper list through a
    // program path, so the check has to hold for each. Prod shows that the pass goes on.
    machine.InstallRepository({{"R", machine.Root() + "COM1"}});
    machine.WriteKeeperList("[" + KeeperItem("K", machine.Root() + "COM1\\main.exe") + "," +
                            KeeperItem("P", machine.Root() + "Prod\\main.exe") + "]");
    const HostRun run = machine.Run({"main-null"});
    EXPECT_EQ(FilesRead(run), (Names{"Prod.bin"})) << testing::PrintToString(run.messages);
    // The folder is removed through the same prefixed path, contents first, because
    // RemoveDirectoryW takes only empty folders. DeleteFileW fails on the two folders, which then
    // fall through to RemoveDirectoryW; the empty name stands for COM1 itself.
    for (const wchar_t* name : {L"\\QXPrefetch\\list.spf", L"\\dev.bin", L"\\QXPrefetch", L""}) {
        const std::wstring path = device + name;
        if (!::DeleteFileW(path.c_str())) ::RemoveDirectoryW(path.c_str());
    }
}
