// The reference QXAppRepo.dll through its ten entry points, loaded into this
// process from a copy in a fresh folder: the store it keeps beside itself,
// its answers cut to the buffer, its argument checks and calls from several
// threads at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "apprepo/QXAppRepoApi.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

namespace {

using qxapprepo::kBufferChars;
using qxapprepo::InstallFunction;
using qxapprepo::DeleteFunction;
using qxapprepo::QueryFunction;
using qxapprepo::ListFunction;
using qxapprepo::SetExtFunction;
using qxapprepo::GetExtFunction;
using qxapprepo::ExtAtFunction;
using qxapprepo::ExtCountFunction;
using qxapprepo::DeleteExtFunction;

// A caller's answer buffer with a guard zone behind its 10240 code units, so
// that a write past the end shows.
class GuardedBuffer {
public:
    // A guard unit differs from the zero the buffer is filled with, so even a lone terminator
    // written one place past the end changes it.
    static constexpr wchar_t kGuard = 0xABCD;
    GuardedBuffer() : chars_(kBufferChars + 64, L'\0'), address_(chars_.data()) {
        for (std::size_t i = kBufferChars; i < chars_.size(); ++i) chars_[i] = kGuard;
    }
    // The entry points take the address of a pointer to the buffer. Use each object in place,
    // because the address_ of a copy would still point into the original's vector.
    wchar_t** Argument() { return &address_; }
    // The length is bounded, so an answer without a terminator reads as 10240 units, one more than
    // the longest text expected here, and never runs on into the guard zone.
    std::wstring Text() const { return std::wstring(chars_.data(), ::wcsnlen(chars_.data(), kBufferChars)); }
    bool GuardIntact() const {
        for (std::size_t i = kBufferChars; i < chars_.size(); ++i)
            if (chars_[i] != kGuard) return false;
        return true;
    }

private:
    // chars_ must stay declared before address_, which is initialized from its data pointer. The
    // vector is never resized, so that pointer stays good for the object's life.
    std::vector<wchar_t> chars_;
    wchar_t* address_;
};

// googletest builds a new fixture for each test, so each one starts with its own folder, its own
// copy of the library and no store.
class ReferenceLibrary : public testing::Test {
protected:
    void SetUp() override {
        // The library keeps its store in the folder it was loaded from, so the copy is what gets
        // loaded. Loading REFERENCE_DLL itself would let tests share one store.
        const std::string dll = folder_ / "QXAppRepo.dll";
        ASSERT_TRUE(::CopyFileA(REFERENCE_DLL, dll.c_str(), FALSE)) << REFERENCE_DLL;
        library_.Reset(::LoadLibraryA(dll.c_str()));
        ASSERT_TRUE(library_.Valid());
        install = Entry<InstallFunction>("InstallAppToRepo");
        // Update has the same signature as install but the opposite precondition: install refuses
        // an ID that exists, update one that does not.
        update = Entry<InstallFunction>("UpdateAppRepo");
        remove = Entry<DeleteFunction>("DeleteAppRepo");
        query = Entry<QueryFunction>("QueryAppRepo");
        list = Entry<ListFunction>("GetAppRepoPIDList");
        setExt = Entry<SetExtFunction>("SetAppRepoExt");
        getExt = Entry<GetExtFunction>("GetAppRepoExt");
        extAt = Entry<ExtAtFunction>("GetAppRepoExtA");
        extCount = Entry<ExtCountFunction>("GetAppRepoExtCount");
        deleteExt = Entry<DeleteExtFunction>("DeleteAppRepoExt");
    }

    // Nothing checks that Function fits the export called name, so SetUp has to pair them
    // correctly. The intermediate cast to void (*)() is the usual way to avoid warnings about
    // casts between unlike function types.
    template <typename Function>
    Function Entry(const char* name) {
        FARPROC address = ::GetProcAddress(library_.Get(), name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    }

    std::string StorePath() const { return folder_ / "QXAppRepo.store"; }
    std::string StoreText() const { return testsupport::ReadFileBytes(StorePath()); }

    // Each ID is followed by a semicolon, the last one too, so two products read "Writer;Sheets;"
    // and an empty store gives an empty string.
    std::wstring IDs() {
        GuardedBuffer buffer;
        EXPECT_EQ(list(buffer.Argument()), 0);
        return buffer.Text();
    }
    // "version|path|info", or the result code when the call fails.
    std::wstring Record(const wchar_t* pid) {
        GuardedBuffer version, path, info;
        const int result = query(pid, version.Argument(), path.Argument(), info.Argument());
        if (result != 0) return L"error " + std::to_wstring(result);
        return version.Text() + L"|" + path.Text() + L"|" + info.Text();
    }
    // A failure comes back as text such as "error 2", which lets one comparison check both the
    // result code and the value.
    std::wstring Ext(const wchar_t* pid, const wchar_t* key) {
        GuardedBuffer value;
        const int result = getExt(pid, key, value.Argument());
        return result == 0 ? value.Text() : L"error " + std::to_wstring(result);
    }

    // folder_ must stay declared before library_. Members are destroyed in reverse order, so the
    // module handle goes first, and Windows does not delete a DLL file that is still mapped.
    testsupport::TempFolder folder_;
    UniqueModule library_;
    // These point into the loaded module and may be called only after SetUp and while library_
    // holds it.
    InstallFunction install = nullptr, update = nullptr;
    DeleteFunction remove = nullptr;
    QueryFunction query = nullptr;
    ListFunction list = nullptr;
    SetExtFunction setExt = nullptr;
    GetExtFunction getExt = nullptr;
    ExtAtFunction extAt = nullptr;
    ExtCountFunction extCount = nullptr;
    DeleteExtFunction deleteExt = nullptr;
};

// The result codes seen here are 0 for success, 2 for a product, key or index that is not found,
// and 3 for installing an ID that already exists.
TEST_F(ReferenceLibrary, StoreRoundTripThroughTheEntryPoints) {
    EXPECT_EQ(IDs(), L"");
    EXPECT_EQ(install(L"Writer", L"1.0", L"C:\\Program Files\\Writer\\", L"Name=Writer;Main=w.exe"), 0);
    EXPECT_EQ(install(L"Sheets", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(install(L"Writer", L"9", L"", L""), 3);
    // A null field in an update means "leave as it is": the path and info from the first install
    // are still there in the record below. In an install, null is stored as empty text.
    EXPECT_EQ(update(L"Writer", L"1.1", nullptr, nullptr), 0);
    EXPECT_EQ(update(L"Nobody", L"1", nullptr, nullptr), 2);
    EXPECT_EQ(Record(L"Writer"), L"1.1|C:\\Program Files\\Writer\\|Name=Writer;Main=w.exe");
    EXPECT_EQ(Record(L"Sheets"), L"||");
    EXPECT_EQ(Record(L"writer"), L"error 2");  // IDs are compared exactly
    EXPECT_EQ(IDs(), L"Writer;Sheets;");

    EXPECT_EQ(setExt(L"Writer", L"DarirAraDadadu", L"1"), 0);
    EXPECT_EQ(setExt(L"Writer", L"Note", L"caf\u00e9 \u2603"), 0);
    // Setting an existing key replaces its value in place. The key keeps its first position, so
    // the count below is 2 and index 1 is still Note.
    EXPECT_EQ(setExt(L"Writer", L"DarirAraDadadu", L"0"), 0);
    EXPECT_EQ(setExt(L"Nobody", L"K", L"v"), 2);
    EXPECT_EQ(Ext(L"Writer", L"DarirAraDadadu"), L"0");
    EXPECT_EQ(Ext(L"Writer", L"Note"), L"caf\u00e9 \u2603");
    EXPECT_EQ(Ext(L"Writer", L"Other"), L"error 2");
    // Starting from -1 shows whether the call really wrote the count.
    int count = -1;
    EXPECT_EQ(extCount(L"Writer", &count), 0);
    EXPECT_EQ(count, 2);
    GuardedBuffer key, value;
    EXPECT_EQ(extAt(L"Writer", 1, key.Argument(), value.Argument()), 0);
    EXPECT_EQ(key.Text() + L"=" + value.Text(), L"Note=caf\u00e9 \u2603");
    // Indexes start at 0, so with two values index 2 is the first one out of range.
    EXPECT_EQ(extAt(L"Writer", 2, key.Argument(), value.Argument()), 2);

    EXPECT_EQ(StoreText(),
              "; QXAppRepo store: UTF-8, one [product ID] section per product\r\n"
              "[Writer]\r\nversion=1.1\r\npath=C:\\Program Files\\Writer\\\r\ninfo=Name=Writer;Main=w.exe\r\n"
              "ext.DarirAraDadadu=0\r\next.Note=caf\xC3\xA9 \xE2\x98\x83\r\n"
              "[Sheets]\r\nversion=\r\npath=\r\ninfo=\r\n");

    EXPECT_EQ(deleteExt(L"Writer", L"DarirAraDadadu"), 0);
    EXPECT_EQ(deleteExt(L"Writer", L"DarirAraDadadu"), 2);
    EXPECT_EQ(extCount(L"Writer", &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(remove(L"Writer"), 0);
    EXPECT_EQ(remove(L"Writer"), 2);
    EXPECT_EQ(IDs(), L"Sheets;");
    // For a deleted product the count call reports "not found" rather than succeeding with a count
    // of 0.
    EXPECT_EQ(extCount(L"Writer", &count), 2);
}

TEST_F(ReferenceLibrary, ReadsAStoreWrittenByHand) {
    // SetUp has already loaded the library, so this also needs the store to be read when an entry
    // point is called, not at load time.
    testsupport::WriteFileBytes(StorePath(),
                                "\xEF\xBB\xBF# written by hand, LF line ends\n"
                                "stray=ignored before any section\n"
                                "[Writer]\nversion=2.0\npath=C:\\W\\\ninfo=Name=A&eq%B\nunknown=skipped\n"
                                "ext.DarirAraDadadu=1\n\n"
                                "; the same product again continues it\n"
                                "[Writer]\next.Note= spaced = kept \n"
                                "[]\n[Sheets]\n");
    // The second [Writer] section adds no second ID, and the section with an empty name adds none
    // at all.
    EXPECT_EQ(IDs(), L"Writer;Sheets;");
    // The library hands back &eq% as stored; it does not decode the info text.
    EXPECT_EQ(Record(L"Writer"), L"2.0|C:\\W\\|Name=A&eq%B");
    EXPECT_EQ(Ext(L"Writer", L"DarirAraDadadu"), L"1");
    // A line is split at its first equals sign only, and the spaces around the value belong to it.
    EXPECT_EQ(Ext(L"Writer", L"Note"), L" spaced = kept ");
    EXPECT_EQ(Record(L"Sheets"), L"||");
}

TEST_F(ReferenceLibrary, RejectsWhatTheStoreOrTheIDListCannotCarry) {
    GuardedBuffer b, c;
    // The calls run while the array is being filled. Product A is never installed, so a result of
    // 1 instead of 2 also shows that arguments are checked before the product is looked up. A key
    // "k=v" with value 1 would otherwise read back as key k with value "v=1".
    const struct {
        const char* what;
        int result;
    } cases[] = {
        {"null ID", install(nullptr, L"1", L"", L"")},
        {"empty ID", install(L"", L"1", L"", L"")},
        {"ID with ;", install(L"a;b", L"1", L"", L"")},
        {"ID with a line break", install(L"a\nb", L"1", L"", L"")},
        {"version with a line break", install(L"A", L"1\r\n2", L"", L"")},
        {"key with =", setExt(L"A", L"k=v", L"1")},
        {"empty key", setExt(L"A", L"", L"1")},
        {"null value", setExt(L"A", L"K", nullptr)},
        {"null out-buffer", query(L"A", nullptr, b.Argument(), c.Argument())},
        {"null list buffer", list(nullptr)},
        {"null count", extCount(L"A", nullptr)},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, 1) << c.what;
    EXPECT_FALSE(testsupport::FileExists(StorePath()));  // nothing was written
}

TEST_F(ReferenceLibrary, LongAnswersAreCutInsideTheBufferAndEndWithANul) {
    // The terminator takes one of the 10240 units, leaving 10239 for text. After 10238 letters the
    // pair would need units 10238 and 10239, and the last is the terminator's, so the pair is
    // dropped. After 10237 letters it fits exactly.
    const std::wstring pair = L"\U0001F600";  // two code units
    const struct {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {std::wstring(10239, L'a'), std::wstring(10239, L'a')},
        {std::wstring(10240, L'a'), std::wstring(10239, L'a')},
        {std::wstring(30000, L'a'), std::wstring(10239, L'a')},
        // The cut falls between the two halves of a pair: the pair goes whole.
        {std::wstring(10238, L'a') + pair + L"b", std::wstring(10238, L'a')},
        {std::wstring(10237, L'a') + pair + L"b", std::wstring(10237, L'a') + pair},
    };
    ASSERT_EQ(install(L"Long", nullptr, nullptr, nullptr), 0);
    for (const auto& c : cases) {
        // The traced sizes are 10239, 10240, 30000, 10241 and 10240, so the second and the last
        // case show the same number.
        SCOPED_TRACE(c.text.size());
        ASSERT_EQ(update(L"Long", c.text.c_str(), c.text.c_str(), c.text.c_str()), 0);
        ASSERT_EQ(setExt(L"Long", L"K", c.text.c_str()), 0);
        GuardedBuffer version, path, info, value;
        ASSERT_EQ(query(L"Long", version.Argument(), path.Argument(), info.Argument()), 0);
        ASSERT_EQ(getExt(L"Long", L"K", value.Argument()), 0);
        for (const GuardedBuffer* buffer : {&version, &path, &info, &value}) {
            EXPECT_EQ(buffer->Text(), c.expected);
            EXPECT_TRUE(buffer->GuardIntact());
        }
    }
    // The store keeps the whole text; only the answer is cut.
    EXPECT_NE(StoreText().find(WideToUtf8(std::wstring(10237, L'a') + pair + L"b")), std::string::npos);
}

TEST_F(ReferenceLibrary, CallsFromSeveralThreadsLoseNothing) {
    constexpr int kThreads = 8, kKeys = 6;
    // Each worker counts in its own element, which needs no lock with int; the packed bits of a
    // vector<bool> would be shared between threads. The main thread reports the counts after the
    // join.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the workers run.
        threads.emplace_back([&, t] {
            const std::wstring pid = L"P" + std::to_wstring(t);
            if (install(pid.c_str(), L"1", L"C:\\P\\", L"Name=p") != 0) ++failures[t];
            for (int k = 0; k < kKeys; ++k) {
                const std::wstring key = L"K" + std::to_wstring(k), value = pid + L"-" + key;
                if (setExt(pid.c_str(), key.c_str(), value.c_str()) != 0) ++failures[t];
                if (Ext(pid.c_str(), key.c_str()) != value) ++failures[t];
                GuardedBuffer ids;
                // Only the result code is checked here, since the list's content depends on how
                // far the other threads have got.
                if (list(ids.Argument()) != 0) ++failures[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
    const std::wstring ids = IDs();
    for (int t = 0; t < kThreads; ++t) {
        const std::wstring pid = L"P" + std::to_wstring(t);
        // The order of the products depends on which thread installed first, so each ID is
        // searched for instead of comparing the whole list.
        EXPECT_NE(ids.find(pid + L";"), std::wstring::npos) << WideToUtf8(ids);
        int count = 0;
        EXPECT_EQ(extCount(pid.c_str(), &count), 0);
        // Every product uses the same key names, K0 to K5, so a count of 6 shows that no write was
        // lost to another thread's save.
        EXPECT_EQ(count, kKeys);
    }
}

}  // namespace
