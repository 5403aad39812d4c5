// The image path of PreReadImage. This executable is registered with Wine
// as running on Windows XP, so every call takes the pre-Vista path: map the
// image without running it, test its headers, touch its pages, release it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"

namespace {

std::string ProjectDll() {
    std::string path = PROJECT_DLL_PATH;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

int readThroughCalls = 0;

class ImagePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_LT(GetOSVersion(), 6.0) << "Wine must report Windows XP to this executable";
        readThroughCalls = 0;
        prereader_testing::SetReadObserver([](std::uint32_t, std::uint32_t) { ++readThroughCalls; });
    }
    void TearDown() override {
        prereader_testing::SetReadObserver(nullptr);
        EXPECT_EQ(readThroughCalls, 0) << "the read-through path was taken";
    }

    // No module of that file stays mapped after the call.
    static bool IsMapped(const std::string& path) { return ::GetModuleHandleA(path.c_str()) != nullptr; }

    pretest::FixtureFolder folder;
};

TEST_F(ImagePathTest, VersionNumbersAreThoseOfWindowsXp) {
    std::uint32_t major = 0, minor = 0;
    GetOSVersionNumbers(major, minor);
    EXPECT_EQ(major, 5u);
    EXPECT_EQ(minor, 1u);
}

TEST_F(ImagePathTest, TouchesARealPe32ImageAndReleasesIt) {
    // A copy, so that nothing else of this process has the image loaded.
    const std::string dll = folder / "Touched.dll";
    const std::string exe = folder / "APP.EXE";
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), dll.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), exe.c_str(), FALSE));
    pretest::LogCapture log;
    EXPECT_TRUE(PreReadImage(dll, 0, 1048576));
    EXPECT_TRUE(PreReadImage(exe, 0, 1048576)) << "the extension is compared in lower case";
    EXPECT_TRUE(PreReadImage(dll, 4096, 1048576)) << "a length below SizeOfImage touches that much";
    EXPECT_FALSE(IsMapped(dll));
    EXPECT_FALSE(IsMapped(exe));
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"PreReadImage LoadLibraryExA: " + dll,
                                                        "PreReadImage LoadLibraryExA: " + exe,
                                                        "PreReadImage LoadLibraryExA: " + dll}));
}

TEST_F(ImagePathTest, ImagesThatFailToMapOrTheHeaderTestGiveFalse) {
    const std::string x64 = folder.WriteFile("x64.dll", pretest::Pe32PlusImageBytes());
    const std::string fakeDll = folder.WriteFile("fake.dll", "not an image at all");
    const std::string missing = folder / "missing.dll";
    pretest::LogCapture log;
    for (const std::string& path : {x64, fakeDll, missing}) {
        EXPECT_FALSE(PreReadImage(path, 0, 1048576)) << path;
        EXPECT_FALSE(IsMapped(path)) << path;
    }
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{"PreReadImage LoadLibraryExA: " + x64,
                                                        "PreReadImage LoadLibraryExA: " + fakeDll,
                                                        "PreReadImage LoadLibraryExA: " + missing}));
}

TEST_F(ImagePathTest, FilesWithoutAnImageExtensionGiveFalseSilently) {
    const std::string report = folder.WriteFile("report.txt", "text");
    const std::string dllAsText = folder / "copy.dat";
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), dllAsText.c_str(), FALSE));
    pretest::LogCapture log;
    EXPECT_FALSE(PreReadImage(report, 0, 1048576));
    EXPECT_FALSE(PreReadImage(dllAsText, 0, 1048576));
    EXPECT_TRUE(log.Messages().empty());
}

// The project's DLL with the read, write and execute rights taken from its
// second section (.data): the loader maps that section without access.
std::string ImageWithNoAccessSection() {
    std::string bytes = testsupport::ReadFileBytes(PROJECT_DLL_PATH);
    std::uint32_t nt = 0;
    std::uint16_t optionalSize = 0;
    std::memcpy(&nt, bytes.data() + 0x3C, 4);
    std::memcpy(&optionalSize, bytes.data() + nt + 0x14, 2);
    const std::size_t characteristics = nt + 0x18 + optionalSize + 40 + 36;
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + characteristics, 4);
    value &= ~std::uint32_t{0xE0000000};  // IMAGE_SCN_MEM_EXECUTE | _READ | _WRITE
    std::memcpy(bytes.data() + characteristics, &value, 4);
    return bytes;
}

TEST_F(ImagePathTest, AnImageWithASectionThatCannotBeReadIsTouchedWithoutFault) {
    const std::string dll = folder.WriteFile("noaccess.dll", ImageWithNoAccessSection());
    EXPECT_TRUE(PreReadImage(dll, 0, 1048576));
    EXPECT_FALSE(IsMapped(dll));
}

TEST_F(ImagePathTest, AnImageIsMappedWithoutResolvingItsImports) {
    // The project's DLL importing from a library that does not exist: a
    // normal load fails, the pre-reader's mapping binds nothing and succeeds.
    std::string bytes = testsupport::ReadFileBytes(PROJECT_DLL_PATH);
    const std::size_t import = bytes.find("msvcrt.dll");
    ASSERT_NE(import, std::string::npos);
    bytes.replace(import, 10, "nosuch.dll");
    const std::string dll = folder.WriteFile("unbound.dll", bytes);
    {
        UniqueModule resolved(::LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
        ASSERT_FALSE(resolved) << "the fixture's import must be unresolvable";
    }
    EXPECT_TRUE(PreReadImage(dll, 0, 1048576));
    EXPECT_FALSE(IsMapped(dll));
}

}  // namespace

namespace {

TEST_F(ImagePathTest, AListTakesTheImagePathForItsFileAndFolderEntries) {
    const std::string entry = folder / "Entry.dll";
    const std::string listed = folder / "tree\\Listed.dll";
    folder.MakeFolder("tree");
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), entry.c_str(), FALSE));
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), listed.c_str(), FALSE));
    folder.WriteFile("tree/notes.txt", "not an image");
    TStringList lines;
    lines.Add(entry);
    lines.Add(folder / "tree\\*");
    pretest::LogCapture log;
    PreReadImageFromPF(lines, folder / "");
    const std::vector<std::string> messages = log.Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "PreReadImage LoadLibraryExA: " + entry), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "PreReadImage LoadLibraryExA: " + listed),
              messages.end());
    EXPECT_FALSE(IsMapped(entry));
    EXPECT_FALSE(IsMapped(listed));
}

}  // namespace
