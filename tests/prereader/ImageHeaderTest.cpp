// The parts of the image path that need no pre-Vista system: the extension
// test, the bounded header test on memory laid out by the test, and the
// page touch observed through guard pages.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

namespace {

constexpr std::size_t kPage = 4096;

TEST(ImageHeaderTest, ImageExtensionsAreComparedInLowerCase) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Prod\\APP.EXE", true},
        {"C:\\Prod\\core.dll", true},
        {"x.Ocx", true},
        {"x.bpl", true},
        {"x.DRV", true},
        {"C:\\Prod\\report.txt", false},
        {"C:\\Prod\\app.exe.txt", false},
        {"C:\\Prod.exe\\readme", false},
        {"C:\\Prod\\dll", false},
        {"C:\\Prod\\x.dlls", false},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(IsImageFileExt(name), expected) << name;
}

// bytes copied to the start of a fresh committed region of pages.
class Region {
public:
    Region(const std::string& bytes, std::size_t size) : buffer_(size) {
        std::memcpy(buffer_.Data(), bytes.data(), std::min(bytes.size(), size));
    }
    const void* Base() const { return buffer_.Data(); }

private:
    VirtualBuffer buffer_;
};

std::string Pe32Headers() {
    // The project's own DLL is a PE32 image; its first page holds the headers.
    std::string bytes = testsupport::ReadFileBytes(PROJECT_DLL_PATH);
    bytes.resize(kPage);
    return bytes;
}

void SetLfanew(std::string& bytes, std::uint32_t offset) {
    std::memcpy(bytes.data() + 0x3C, &offset, 4);
}

TEST(ImageHeaderTest, HeaderTestAcceptsPe32AndRejectsEverythingElseWithoutReadingOutsideTheImage) {
    std::string pe32 = Pe32Headers();
    std::string noMz = pe32;
    noMz[0] = 'X';
    std::string farLfanew = pe32;
    SetLfanew(farLfanew, 0x7FFFFFF0);
    std::string negativeLfanew = pe32;
    SetLfanew(negativeLfanew, 0xFFFFFFF0);
    // The signature fits in the page, the file header behind it does not.
    std::string straddling(kPage, '\0');
    straddling[0] = 'M';
    straddling[1] = 'Z';
    SetLfanew(straddling, kPage - 8);
    std::memcpy(straddling.data() + kPage - 8, "PE\0\0", 4);

    const struct {
        const char* name;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"PE32 headers of the project's DLL", pe32, true},
        {"PE32+ image", pretest::Pe32PlusImageBytes(), false},
        {"no MZ", noMz, false},
        {"e_lfanew far outside the image", farLfanew, false},
        {"e_lfanew that wraps around", negativeLfanew, false},
        {"NT headers running past the image's end", straddling, false},
    };
    for (const auto& c : cases) {
        Region region(c.bytes, kPage);
        EXPECT_EQ(IsValidPE32Image(region.Base()), c.expected) << c.name;
    }
    EXPECT_FALSE(IsValidPE32Image(nullptr));
    EXPECT_FALSE(IsValidPE32Image(pe32.data(), 0x3F)) << "a mapping too small for the DOS header";
}

// Guard pages record which pages were read: the first access to each one
// raises a guard violation, which the handler counts and lets pass (the
// system has already lifted the guard).
int guardHits = 0;
LONG CALLBACK CountGuardHits(EXCEPTION_POINTERS* pointers) {
    if (pointers->ExceptionRecord->ExceptionCode != STATUS_GUARD_PAGE_VIOLATION)
        return EXCEPTION_CONTINUE_SEARCH;
    ++guardHits;
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(ImageHeaderTest, TouchReadsEveryPageBelowTheRangesLastByte) {
    const std::pair<std::size_t, int> cases[] = {
        {1, 0},                                          // the last byte is the first: nothing below it
        {2, 1},         {kPage, 1},     {kPage + 1, 1},  // the second page holds only the last byte
        {kPage + 2, 2}, {3 * kPage, 3},
    };
    void* handler = ::AddVectoredExceptionHandler(1, &CountGuardHits);
    const ScopeExit removeHandler([handler] { ::RemoveVectoredExceptionHandler(handler); });
    for (const auto& [length, pages] : cases) {
        VirtualBuffer buffer(4 * kPage);
        DWORD old = 0;
        ASSERT_TRUE(::VirtualProtect(buffer.Data(), 4 * kPage, PAGE_READWRITE | PAGE_GUARD, &old));
        guardHits = 0;
        TouchImagePages(buffer.Data(), length);
        EXPECT_EQ(guardHits, pages) << "length " << length;
    }
}

TEST(ImageHeaderTest, TouchOfPagesThatCannotBeReadGivesFalseAndTheProcessGoesOn) {
    const struct {
        const char* name;
        DWORD secondPage;  // the first page is readable
    } cases[] = {
        {"a page without access", PAGE_NOACCESS},
        {"a page reserved, never committed", 0},
    };
    for (const auto& c : cases) {
        void* base = ::VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE, PAGE_NOACCESS);
        ASSERT_NE(base, nullptr);
        const ScopeExit release([base] { ::VirtualFree(base, 0, MEM_RELEASE); });
        ASSERT_NE(::VirtualAlloc(base, kPage, MEM_COMMIT, PAGE_READONLY), nullptr);
        void* const second = static_cast<char*>(base) + kPage;
        if (c.secondPage) {
            ASSERT_NE(::VirtualAlloc(second, kPage, MEM_COMMIT, c.secondPage), nullptr);
        }
        EXPECT_FALSE(TouchImagePages(base, 3 * kPage)) << c.name;
    }
    // The thread carries on in order after a fault: a later touch reads again.
    VirtualBuffer readable(2 * kPage);
    EXPECT_TRUE(TouchImagePages(readable.Data(), 2 * kPage));
}

TEST(ImageHeaderTest, TouchOfAViewWhoseFileShrankGivesFalse) {
    pretest::FixtureFolder folder;
    const std::string path = folder.WriteFile("shrinking.dll", std::string(16 * kPage, 'x'));
    UniqueMappedView view;
    {
        const UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file);
        const UniqueKernelHandle mapping(
            ::CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
        ASSERT_TRUE(mapping);
        view.Reset(::MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0));
        ASSERT_TRUE(view);
    }
    // Win32 refuses to cut a mapped file; Linux does not, and the view's
    // pages past the new end can no longer be brought in.
    pretest::TruncateFromLinux(path, kPage);
    EXPECT_FALSE(TouchImagePages(view.Get(), 16 * kPage));
    EXPECT_TRUE(TouchImagePages(view.Get(), kPage)) << "the page that is left is still read";
}

TEST(ImageHeaderTest, TouchRaisesAnAssertionErrorForANullBaseOrAnEmptyRange) {
    char byte = 0;
    for (const auto& [base, length] : {std::pair<const void*, std::size_t>{nullptr, 10}, {&byte, 0}}) {
        try {
            TouchImagePages(base, length);
            ADD_FAILURE() << "no error";
        } catch (const EAssertionFailed& error) {
            EXPECT_EQ(error.Message(), "Assertion failure");
        }
    }
}

}  // namespace
