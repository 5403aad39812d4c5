// The image path of PreReadImage. This executable is registered with Wine
// as running on Windows XP, so every call takes the pre-Vista path: map the
// image without running it, test its headers, touch its pages, release it.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "support/TestSupport.h"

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

    // Something of the call still holds the file: a module, a view of it
    // or a handle. A view or a handle refuses an exclusive open for writing.
    static bool IsHeld(const std::string& path) {
        if (::GetModuleHandleA(path.c_str())) return true;
        const UniqueFileHandle exclusive(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        return !exclusive && ::GetLastError() == ERROR_SHARING_VIOLATION;
    }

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
    EXPECT_FALSE(IsHeld(dll));
    EXPECT_FALSE(IsHeld(exe));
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
        EXPECT_FALSE(IsHeld(path)) << path;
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
    EXPECT_FALSE(IsHeld(dll));
}

TEST_F(ImagePathTest, AnImageIsMappedWithoutResolvingItsImports) {
    // The project's DLL importing from a library that does not exist: a
    // normal load fails, the pre-reader's mapping binds nothing and succeeds.
    std::string bytes = testsupport::ReadFileBytes(PROJECT_DLL_PATH);
    const std::size_t import = bytes.find("msvcrt.dll");
    ASSERT_NE(import, std::string::npos);
    bytes.replace(import, 10, "nosuch.dll");
    const std::string dll = folder.WriteFile("unbound.dll", bytes);
    EXPECT_TRUE(PreReadImage(dll, 0, 1048576));
    EXPECT_FALSE(IsHeld(dll));
    // Last: Wine's failed load leaves the file open for the rest of the process.
    UniqueModule resolved(::LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    EXPECT_FALSE(resolved) << "the fixture's import must be unresolvable";
}

// The project's DLL as bytes, with the header fields that the malformed
// images below change reachable by name.
class ImageBytes {
public:
    ImageBytes() : bytes_(testsupport::ReadFileBytes(PROJECT_DLL_PATH)) {
        nt_ = Get<std::uint32_t>(0x3C);
        optional_ = nt_ + 0x18;
        sections_ = optional_ + Get<std::uint16_t>(nt_ + 0x14);
    }

    template <typename Value>
    Value Get(std::size_t offset) const {
        Value value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    template <typename Value>
    void Set(std::size_t offset, Value value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
    }

    std::uint32_t SizeOfImage() const { return Get<std::uint32_t>(optional_ + 56); }
    // An image base where the host's executable lies, so the image must be relocated.
    void MoveImageBaseOntoTheExecutable() { Set<std::uint32_t>(optional_ + 28, 0x400000); }
    // Where data directory index begins: its address, then its size.
    std::size_t Directory(int index) const { return optional_ + 96 + 8 * index; }
    // Where section index's header begins.
    std::size_t Section(int index) const { return sections_ + 40 * index; }
    // The file offset of an address inside one of the sections.
    std::size_t FileOffset(std::uint32_t rva) const {
        for (int i = 0; i < Get<std::uint16_t>(nt_ + 6); ++i) {
            const std::uint32_t start = Get<std::uint32_t>(Section(i) + 12);
            const std::uint32_t raw = Get<std::uint32_t>(Section(i) + 16);
            if (rva >= start && rva - start < raw) return Get<std::uint32_t>(Section(i) + 20) + (rva - start);
        }
        throw std::runtime_error("no section holds that address");
    }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::size_t nt_ = 0, optional_ = 0, sections_ = 0;
};

// Each of these made the loader fault inside the host when the image path
// mapped images as modules: the pre-reader must never need the loader's
// view of relocations, directories or sections.
struct MalformedImage {
    const char* name;
    void (*damage)(ImageBytes& image);
};
const MalformedImage kMalformedImages[] = {
    {"load-configuration directory at SizeOfImage",
     [](ImageBytes& image) {
         image.Set<std::uint32_t>(image.Directory(10), image.SizeOfImage());
         image.Set<std::uint32_t>(image.Directory(10) + 4, 0x48);
     }},
    {"section 3 at address 0", [](ImageBytes& image) { image.Set<std::uint32_t>(image.Section(3) + 12, 0); }},
    {"relocated, first relocation at the last page's final two bytes",
     [](ImageBytes& image) {
         image.MoveImageBaseOntoTheExecutable();
         const std::size_t block = image.FileOffset(image.Get<std::uint32_t>(image.Directory(5)));
         image.Set<std::uint32_t>(block, image.SizeOfImage() - 0x1000);
         image.Set<std::uint16_t>(block + 8, 0x3FFE);  // IMAGE_REL_BASED_HIGHLOW at 0xFFE
     }},
    {"relocated, relocation directory at 0x7FFFFFFF",
     [](ImageBytes& image) {
         image.MoveImageBaseOntoTheExecutable();
         image.Set<std::uint32_t>(image.Directory(5), 0x7FFFFFFF);
     }},
    {"relocated, section 0 without raw data",
     [](ImageBytes& image) {
         image.MoveImageBaseOntoTheExecutable();
         image.Set<std::uint32_t>(image.Section(0) + 16, 0);
     }},
};

TEST_F(ImagePathTest, AMalformedImageNeitherEndsTheHostNorStopsTheNextFile) {
    const std::string next = folder / "next.dll";
    ASSERT_TRUE(::CopyFileA(ProjectDll().c_str(), next.c_str(), FALSE));
    const std::string host = testsupport::ExecutableFolder() + "image_touch_host.exe";
    for (const MalformedImage& malformed : kMalformedImages) {
        SCOPED_TRACE(malformed.name);
        ImageBytes image;
        malformed.damage(image);
        const std::string bad = folder.WriteFile("bad.dll", image.Bytes());
        const testsupport::ProcessResult run =
            testsupport::RunProcess("\"" + host + "\" \"" + bad + "\" \"" + next + "\"");
        EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
        const std::vector<std::string> lines = testsupport::SplitCrLfLines(run.out);
        if (lines.size() != 2) {
            ADD_FAILURE() << "one line per file expected: " << run.out;
            continue;
        }
        EXPECT_TRUE(lines[0] == "touched " + bad || lines[0] == "refused " + bad) << lines[0];
        EXPECT_EQ(lines[1], "touched " + next);
    }
}

using ProbeAttached = int(__stdcall*)();

// The pass runs inside the host, which may load the very DLLs a list names:
// while the image path holds one, the host's own load must still get a
// module of its own, initialised and bound.
TEST_F(ImagePathTest, AHostLoadingTheSameDllMeanwhileAlwaysGetsAnInitialisedModule) {
    const std::string probe = RACE_PROBE_DLL_PATH;
    const std::string dll = folder / "race_probe.dll";
    ASSERT_TRUE(::CopyFileA(probe.c_str(), dll.c_str(), FALSE));
    constexpr int kLoads = 2000;
    std::atomic<bool> stop{false};
    std::atomic<int> touches{0};
    // Two readers, so that the file is mapped by the image path for most of
    // the time that the loads take.
    std::vector<std::thread> readers;
    const ScopeExit joinReaders([&] {
        stop = true;
        for (std::thread& reader : readers) reader.join();
    });
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            while (!stop.load())
                if (PreReadImage(dll, 0, 1048576)) ++touches;
        });
    // On a loaded machine the readers may start late: the loads begin once
    // the image path has run, so that they surely meet it.
    ASSERT_TRUE(testsupport::WaitUntil(10000, [&] { return touches.load() > 0; }));
    int broken = 0, failedLoads = 0;
    for (int load = 0; load < kLoads; ++load) {
        UniqueModule module(::LoadLibraryA(dll.c_str()));
        if (!module) {
            ++failedLoads;
            continue;
        }
        const auto attached = reinterpret_cast<ProbeAttached>(
            reinterpret_cast<void*>(::GetProcAddress(module.Get(), "ProbeAttached")));
        if (!attached || attached() != 1) ++broken;
    }
    EXPECT_EQ(broken, 0) << "loads that got a module whose entry point never ran, of " << kLoads;
    EXPECT_EQ(failedLoads, 0);
    EXPECT_GT(touches.load(), 0) << "the image path never ran beside the loads";
}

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
    EXPECT_FALSE(IsHeld(entry));
    EXPECT_FALSE(IsHeld(listed));
}

}  // namespace
