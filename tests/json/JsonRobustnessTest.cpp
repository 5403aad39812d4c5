// Texts from other programs must not crash, hang or exhaust the host: deep
// nesting is read, settled, written, copied, merged and released without
// using the stack per level; time stays linear; memory stays proportional to
// the document; and no scan reads past the text it was given.
#include <gtest/gtest.h>

#include "AllocationCounter.h"

#include "json/JsonEscapes.h"
#include "json/JsonImpl.h"
#include "json/JsonScan.h"
#include "rtl/Text.h"

namespace {

std::wstring Repeat(const wchar_t* piece, int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

constexpr int kDepth = 100000;

TEST(JsonRobustness, DeeplyNestedArraysReadSettleWriteAndRelease) {
    const std::wstring text = Repeat(L"[", kDepth) + Repeat(L"]", kDepth);
    auto array = ParseJsonArray(text);
    EXPECT_EQ(array->Count(), 1);
    SettleJsonTree(array.Get());
    EXPECT_EQ(array->AsJson(), text);
    auto copy = ParseJsonArray(L"[]");
    copy->Assign(array.Get());
    EXPECT_EQ(copy->JsonLength(), static_cast<int>(text.size()));
    // Both trees are released at the end of the scope, one node at a time.
}

// A release runs inside destructors, also while an exhausted heap unwinds:
// it must not allocate, whatever the number of containers it frees.
TEST(JsonRobustness, ReleasingAWideOrDeepDocumentAllocatesNothing) {
    for (const std::wstring& text : {L"[" + Repeat(L"[[1]],", 200000) + L"{\"a\":{}}]",
                                     Repeat(L"[{\"a\":", 20000) + Repeat(L"}]", 20000)}) {
        auto array = ParseJsonArray(text);
        SettleJsonTree(array.Get());
        const AllocationCounter counter;
        array = nullptr;
        EXPECT_EQ(counter.Count(), 0) << text.substr(0, 20);
    }
}

TEST(JsonRobustness, UnclosedNestingReadsAsOneNullItem) {
    const std::wstring text = L"[" + Repeat(L"{", kDepth) + L"]";
    auto array = ParseJsonArray(text);
    EXPECT_EQ(array->Count(), 1);
    SettleJsonTree(array.Get());
    EXPECT_TRUE(array->Items(0)->IsNull());
    EXPECT_EQ(array->AsJson(), L"[null]");

    // Half closed: every level is an array whose last piece runs to the end.
    const std::wstring half = Repeat(L"[", kDepth) + Repeat(L"]", kDepth / 2);
    auto outer = ParseJsonArray(half);
    SettleJsonTree(outer.Get());
    EXPECT_FALSE(outer->AsJson().empty());
}

TEST(JsonRobustness, DeeplyNestedObjectsMergeAndCopy) {
    const std::wstring text = Repeat(L"{\"a\":", kDepth) + L"1" + Repeat(L"}", kDepth);
    auto first = ParseJsonObject(text);
    auto second = ParseJsonObject(text);
    SettleJsonTree(first.Get());
    first->Merge(second);
    EXPECT_EQ(first->AsJson(), text);
    auto formatted = ParseJsonObject(Repeat(L"{\"a\":", 1000) + L"1" + Repeat(L"}", 1000));
    formatted->SetFormatted(true);
    EXPECT_NE(formatted->AsJson().find(L"\"a\":1\r\n}"), std::wstring::npos);
}

TEST(JsonRobustness, ManyEmptyContainersStayProportional) {
    // 500,000 empty arrays and 200,000 empty objects, each reporting its 1024
    // reserved slots or buckets without holding them.
    auto arrays = ParseJsonArray(L"[" + Repeat(L"[],", 499999) + L"[]]");
    EXPECT_EQ(arrays->Count(), 500000);
    SettleJsonTree(arrays.Get());
    EXPECT_EQ(arrays->GetArray(123456)->Capacity(), 1024);
    auto objects = ParseJsonArray(L"[" + Repeat(L"{\"k\":{}},", 199999) + L"{}]");
    SettleJsonTree(objects.Get());
    EXPECT_EQ(objects->GetObject(7)->GetObject(L"k")->HashSize(), 1024);
}

// What a text gives once read, settled and written back: the written text,
// or "error: " and the message.
std::wstring OutcomeOf(const std::wstring& document) {
    try {
        auto value = ParseJsonValue(document);
        SettleJsonTree(value.Get());
        return value->AsJson();
    } catch (const Exception& e) {
        return L"error: " + AnsiToWide(e.Message());
    }
}

TEST(JsonRobustness, MalformedTextsGiveErrorsOrNulls) {
    // Each text alone, as the item of an array and as the value of a member:
    // what is broken reads as null or gives the piece's parse error, and the
    // text around it is still read.
    struct Case {
        const wchar_t* text;
        const wchar_t* alone;
        const wchar_t* inArray;
        const wchar_t* inObject;
    };
    const Case cases[] = {
        {L"{\"}", L"error: <TJsonPair>parse error: \"}", L"[null]", L"error: <TJsonPair>parse error: \"}}"},
        {L"{\"\\}", L"error: <TJsonPair>parse error: \"\\}", L"[null]",
         L"error: <TJsonPair>parse error: \"\\}}"},
        {L"[\"\\", L"null", L"[[null]]", L"{\"w\":null}"},
        {L"[\"\\]", L"[null]", L"[[null]]", L"{\"w\":null}"},
        {L"{", L"null", L"[null]", L"{\"w\":{}}"},
        {L"[", L"null", L"[[]]", L"{\"w\":null}"},
        {L"\"", L"null", L"[null]", L"{\"w\":null}"},
        {L"{\"a\":\"\\", L"null", L"[null]", L"{\"w\":{\"a\":null}}"},
        {L"[{]", L"[null]", L"[[null]]", L"{\"w\":null}"},
        {L"{[}", L"error: <TJsonPair>parse error: [}", L"[null]", L"error: <TJsonPair>parse error: [}}"},
        {L"{:}", L"error: <TJsonPair>parse error: ", L"error: <TJsonPair>parse error: ",
         L"error: <TJsonPair>parse error: "},
        {L"{,}", L"{}", L"[{}]", L"{\"w\":{}}"},
        {L"[,]", L"[null]", L"[[null]]", L"{\"w\":[null]}"},
        {L"[/*]", L"[]", L"[[]]", L"{\"w\":[]}"},
        {L"[//]", L"[]", L"[[]]", L"{\"w\":[]}"},
        {L"{\"a\"::}", L"{\"a\":null}", L"[{\"a\":null}]", L"{\"w\":{\"a\":null}}"},
        {L"[\"\\u\"]", L"error: <TJsonValue>parse error: Json is not correct!",
         L"error: <TJsonValue>parse error: Json is not correct!",
         L"error: <TJsonValue>parse error: Json is not correct!"},
        {L"[\"\\u00\"]", L"error: <TJsonValue>parse error: Json is not correct!",
         L"error: <TJsonValue>parse error: Json is not correct!",
         L"error: <TJsonValue>parse error: Json is not correct!"},
        {L"{a:[}", L"{\"a\":null}", L"[null]", L"{\"w\":{\"a\":null}}"},
        {L"[1,{\"x\":[2,}]", L"[1,null]", L"[[1,null]]", L"{\"w\":null}"},
        {L"/*", L"null", L"[]", L"{\"w\":null}"},
        {L"{/*}", L"{}", L"[{}]", L"{\"w\":{}}"},
    };
    for (const Case& c : cases) {
        const std::wstring text = c.text;
        EXPECT_EQ(OutcomeOf(text), c.alone) << WideToAnsi(text);
        EXPECT_EQ(OutcomeOf(L"[" + text + L"]"), c.inArray) << WideToAnsi(text);
        EXPECT_EQ(OutcomeOf(L"{\"w\":" + text + L"}"), c.inObject) << WideToAnsi(text);
    }
}

// A buffer whose last character is followed by an inaccessible page, so that
// a scan stepping past the text faults at once.
class GuardedText {
public:
    explicit GuardedText(const std::wstring& text) {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        page_ = info.dwPageSize;
        base_ =
            static_cast<char*>(::VirtualAlloc(nullptr, page_ * 2, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old = 0;
        ::VirtualProtect(base_ + page_, page_, PAGE_NOACCESS, &old);
        chars_ = reinterpret_cast<wchar_t*>(base_ + page_) - text.size();
        std::copy(text.begin(), text.end(), chars_);
        size_ = static_cast<int>(text.size());
    }
    ~GuardedText() { ::VirtualFree(base_, 0, MEM_RELEASE); }
    const wchar_t* Chars() const { return chars_; }
    int Size() const { return size_; }

private:
    char* base_;
    DWORD page_;
    wchar_t* chars_;
    int size_;
};

// The object and member splits of {"} and {"\}, done on text that ends where
// the buffer ends: the last piece may take the closing bracket, never more.
TEST(JsonRobustness, ScansNeverReadPastTheText) {
    for (const wchar_t* text : {L"{\"}", L"{\"\\}", L"[\"\\]", L"{\"a\":\"\\}", L"{\"\\", L"[\"/*"}) {
        GuardedText guarded(text);
        const wchar_t* s = guarded.Chars();
        const int n = guarded.Size();
        std::vector<std::pair<int, int>> pieces;
        jsontext::SplitText(s, 1, n - 1, n, L',', nullptr, [&](int, bool isPiece, int start, int end) {
            if (isPiece) pieces.emplace_back(start, end);
        });
        for (const auto& [start, end] : pieces) {
            EXPECT_LE(end, n);
            // The member split of that piece, ending at the buffer's end.
            GuardedText member(std::wstring(s + start, s + end));
            int count = 0;
            jsontext::SplitText(member.Chars(), 0, member.Size(), member.Size(), L':', nullptr,
                                [&](int, bool isPiece, int, int pieceEnd) {
                                    count += isPiece;
                                    EXPECT_LE(pieceEnd, member.Size());
                                });
            EXPECT_GE(count, 1);
            try {
                jsontext::Unescape(member.Chars(), member.Size(), member.Size(), "TJsonValue");
            } catch (const EJsonException&) {
            }
        }
    }
    // A document read from a stream has no terminator either.
    for (const char* text : {"{\"}", "{\"\\}", "[\"\\"}) {
        TMemoryStream stream{std::string(text)};
        auto value = ParseJsonValue(L"");
        value->LoadFromStream(stream, true);
        try {
            SettleJsonTree(value.Get());
        } catch (const EJsonException&) {
        }
    }
}

}  // namespace
