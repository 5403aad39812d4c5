// The JSON unit's end: the memory kept for later documents goes back to the
// system, a live document keeps its own, and a host that loads and unloads
// the library again and again carries nothing from one round to the next.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "json/JsonIntf.h"
#include "json/JsonPool.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"
#include "hostsupport/ProcessCounts.h"
#include "support/TestSupport.h"

namespace {

// A document of many small objects: enough nodes for several chunks.
std::wstring ManyObjects(int count) {
    std::wstring text = L"[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += L',';
        text += L"{\"name\":\"item" + std::to_wstring(i) + L"\",\"size\":" + std::to_wstring(i) + L"}";
    }
    return text + L"]";
}

int ReadEveryName(const JsonPtr<IJsonArray>& array) {
    int names = 0;
    for (int i = 0; i < array->Count(); ++i) names += !array->GetObject(i)->GetString(L"name").empty();
    return names;
}

// Back to keeping spare chunks whatever a test did, for the next test.
class JsonUnit : public ::testing::Test {
protected:
    // Released documents keep their chunks: the counts start from no spare
    // chunk, whatever ran before in this process.
    void SetUp() override {
        FinalizeJsonUnit();
        InitializeJsonUnit();
    }
    void TearDown() override { InitializeJsonUnit(); }
};

TEST_F(JsonUnit, FinalisingReturnsSpareChunksAndLiveDocumentsKeepTheirs) {
    const std::wstring text = ManyObjects(20000);
    const int before = jsonpool::ChunksHeld();
    {
        auto released = ParseJsonArray(text);
        EXPECT_EQ(ReadEveryName(released), 20000);
    }
    // The released document's chunks are kept for the next one.
    EXPECT_GT(jsonpool::ChunksHeld(), before);

    auto live = ParseJsonArray(text);
    EXPECT_EQ(ReadEveryName(live), 20000);
    const int withLive = jsonpool::ChunksHeld();
    FinalizeJsonUnit();
    const int afterEnd = jsonpool::ChunksHeld();
    EXPECT_GT(afterEnd, before);  // the live document's chunks stay
    EXPECT_LE(afterEnd, withLive);
    // The live document is still whole, and its chunks go back once it goes.
    EXPECT_EQ(ReadEveryName(live), 20000);
    EXPECT_EQ(live->GetObject(19999)->GetInteger(L"size"), 19999);
    live.Reset();
    EXPECT_EQ(jsonpool::ChunksHeld(), before);
}

TEST_F(JsonUnit, ReleasedDocumentsKeepTheirChunksUntilATrimLeavesOneMegabytePerSize) {
    const std::wstring text = ManyObjects(20000);  // about 60,000 nodes: far more than 32 chunks
    const int before = jsonpool::ChunksHeld();
    int held = 0;
    {
        auto first = ParseJsonArray(text);
        EXPECT_EQ(ReadEveryName(first), 20000);
        held = jsonpool::ChunksHeld();
    }
    ASSERT_GT(held - before, 2 * 16);
    // Released, every chunk stays, and the next document takes them again.
    EXPECT_EQ(jsonpool::ChunksHeld(), held);
    auto live = ParseJsonArray(text);
    EXPECT_EQ(ReadEveryName(live), 20000);
    EXPECT_EQ(jsonpool::ChunksHeld(), held);

    // A trim leaves a live document whole and its chunks in place.
    TrimJsonMemory();
    EXPECT_EQ(jsonpool::ChunksHeld(), held);
    EXPECT_EQ(live->GetObject(19999)->GetInteger(L"size"), 19999);

    // Once it is gone, a trim keeps at most 16 spare chunks per block size.
    live.Reset();
    EXPECT_EQ(jsonpool::ChunksHeld(), held);
    TrimJsonMemory();
    EXPECT_LE(jsonpool::ChunksHeld(), before + 2 * 16);
    {
        JsonMemoryTrimScope trim;
        EXPECT_EQ(ReadEveryName(ParseJsonArray(text)), 20000);
    }
    EXPECT_LE(jsonpool::ChunksHeld(), before + 2 * 16);
}

// A large file's bytes stay for the next file read: a smaller one read into
// them is whole and nothing of the larger one shows; a trim and the unit's
// end give them back.
TEST_F(JsonUnit, TheBytesOfALargeFileAreKeptForTheNextUntilATrim) {
    testsupport::TempFolder folder;
    const std::string largeText = WideToAnsi(ManyObjects(20000));
    const std::string smallText = WideToAnsi(ManyObjects(9000));
    ASSERT_GT(smallText.size(), 256u * 1024);  // both are kept when released
    const std::wstring large = AnsiToWide(folder.WriteFile("large.cfg", largeText));
    const std::wstring small = AnsiToWide(folder.WriteFile("small.cfg", smallText));

    EXPECT_EQ(ReadEveryName(LoadJsonArrayFromFile(large)), 20000);
    EXPECT_TRUE(jsonpool::HoldsSpareTextBuffer());
    auto smallList = LoadJsonArrayFromFile(small);  // in the large file's bytes
    EXPECT_FALSE(jsonpool::HoldsSpareTextBuffer());
    EXPECT_EQ(WideToAnsi(smallList->AsJson()), smallText);
    EXPECT_EQ(ReadEveryName(smallList), 9000);
    EXPECT_EQ(smallList->GetObject(8999)->GetInteger(L"size"), 8999);
    auto largeList = LoadJsonArrayFromFile(large);
    EXPECT_EQ(largeList->GetObject(19999)->GetString(L"name"), L"item19999");
    largeList.Reset();
    smallList.Reset();
    EXPECT_TRUE(jsonpool::HoldsSpareTextBuffer());

    TrimJsonMemory();
    EXPECT_FALSE(jsonpool::HoldsSpareTextBuffer());
    EXPECT_EQ(ReadEveryName(LoadJsonArrayFromFile(large)), 20000);
    EXPECT_TRUE(jsonpool::HoldsSpareTextBuffer());
    FinalizeJsonUnit();
    EXPECT_FALSE(jsonpool::HoldsSpareTextBuffer());
    EXPECT_EQ(ReadEveryName(LoadJsonArrayFromFile(large)), 20000);
    EXPECT_FALSE(jsonpool::HoldsSpareTextBuffer());  // none kept after the end
}

std::size_t ReadFileBytesSize(const std::wstring& file) {
    return testsupport::ReadFileBytes(WideToAnsi(file)).size();
}

// Growth of committed private memory from the end of the first round to the
// end of the last, each round loading the library, calling read (when given)
// and unloading it.
struct RoundFigures {
    std::size_t afterFirst = 0;
    std::size_t afterLast = 0;
    std::size_t Growth() const { return afterLast > afterFirst ? afterLast - afterFirst : 0; }
};

using ReadDocument = int(__stdcall*)(const wchar_t*);

RoundFigures LoadAndUnload(const std::wstring& library, int rounds, const std::wstring& document) {
    RoundFigures figures;
    for (int round = 1; round <= rounds; ++round) {
        HMODULE module = ::LoadLibraryW(library.c_str());
        EXPECT_NE(module, nullptr) << ::GetLastError();
        if (!module) break;
        auto read = reinterpret_cast<ReadDocument>(
            reinterpret_cast<void*>(::GetProcAddress(module, "ReadJsonDocument")));
        EXPECT_NE(read, nullptr);
        if (read && !document.empty()) {
            EXPECT_EQ(read(document.c_str()), 30000);
        }
        EXPECT_TRUE(::FreeLibrary(module));
        // The library is really gone, so the next round maps it afresh.
        EXPECT_EQ(::GetModuleHandleW(library.c_str()), nullptr);
        if (round == 1) figures.afterFirst = processcounts::PrivateBytes();
        figures.afterLast = processcounts::PrivateBytes();
    }
    return figures;
}

TEST(JsonUnitRounds, FiftyLoadAndUnloadRoundsLeaveMemoryWhereTheFirstLeftIt) {
    testsupport::TempFolder folder;
    const std::wstring file = AnsiToWide(folder.WriteFile("keeper.cfg", WideToAnsi(ManyObjects(30000))));
    const std::wstring library = AnsiToWide(testsupport::ExecutableFolder() + "json_unit_probe.dll");
    constexpr int kRounds = 50;
    // Loading and unloading alone costs the host a little each round under
    // Wine, whatever the library does; reading a document must add nothing.
    const RoundFigures bare = LoadAndUnload(library, kRounds, L"");
    const RoundFigures reading = LoadAndUnload(library, kRounds, file);
    std::printf(
        "committed private memory, %d rounds: load and unload only %zu KB -> %zu KB (+%zu KB); "
        "with a %zu KB document read in each %zu KB -> %zu KB (+%zu KB)\n",
        kRounds, bare.afterFirst / 1024, bare.afterLast / 1024, bare.Growth() / 1024,
        static_cast<std::size_t>(ReadFileBytesSize(file)) / 1024, reading.afterFirst / 1024,
        reading.afterLast / 1024, reading.Growth() / 1024);
    // Each round used to leave up to 2 MB of spare chunks behind; the heap
    // may settle by a few pages, never by a round's worth.
    EXPECT_LT(reading.Growth(), bare.Growth() + 256 * 1024);
}

}  // namespace
