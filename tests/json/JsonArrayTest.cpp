// Arrays: typed access by position, searching, the quicksort, slicing,
// reversing, joining, copying, calls and the position errors.
#include <gtest/gtest.h>

#include "json/JsonImpl.h"
#include "support/ErrorOf.h"

namespace {

using testsupport::ErrorOf;

// Turns the whole array into one string for comparison. The empty path makes Join take each item's
// own text, so an empty array gives an empty string.
std::wstring Texts(const JsonPtr<IJsonArray>& array) {
    return array->Join(L",", L"");
}

TEST(JsonArray, SliceTable) {
    struct Case {
        int start, end;
        const wchar_t* expected;
    };
    // The results fit positions counted from 1 with both ends included. A position of 0 or less
    // has the count plus one added, so with four items -1 becomes 4 and 0 becomes 5. An end past
    // the last item is cut back, so {-2, 0} runs from 3 to 4 and gives c,d, while {0, 3} starts at
    // 5 and gives nothing.
    const Case cases[] = {{2, 3, L"b,c"},    {-2, 0, L"c,d"},     {0, 3, L""}, {3, 1, L""},
                          {2, 10, L"b,c,d"}, {1, -1, L"a,b,c,d"}, {5, 6, L""}, {-1, -1, L"d"}};
    auto array = ParseJsonArray(L"[\"a\",\"b\",\"c\",\"d\"]");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(Texts(array->Slice(c.start, c.end)), c.expected);
    }
    // -9 plus 5 is -4, which is -5 when counted from 0. A start before the first item raises an
    // error and is not cut back as a far end is.
    EXPECT_EQ(ErrorOf([&] { array->Slice(-9, 2); }), "List index out of bounds (-5)");
    EXPECT_EQ(ParseJsonArray(L"[]")->Slice(1, 1)->Count(), 0);
    // Sliced items are the same values.
    array->Slice(1, 1)->Items(0)->SetAsString(L"A");
    EXPECT_EQ(array->GetString(0), L"A");
}

TEST(JsonArray, Join) {
    EXPECT_EQ(ParseJsonArray(L"[\"x\",\"\",\"y\"]")->Join(L",", L""), L"x,,y");
    // A separator is written once the result holds text, so the leading empty item leaves none,
    // while the empty item between x and y above does.
    EXPECT_EQ(ParseJsonArray(L"[\"\",\"x\"]")->Join(L",", L""), L"x");
    auto records = ParseJsonArray(L"[{\"n\":{\"v\":1}},{\"n\":{\"v\":2}},null]");
    EXPECT_EQ(records->Join(L"+", L"n.v"), L"1+2+");
    // The item without the key got a null member, and null became an object.
    EXPECT_EQ(records->AsJson(), L"[{\"n\":{\"v\":1}},{\"n\":{\"v\":2}},{\"n\":{\"v\":null}}]");
    EXPECT_EQ(records->Join(L"+", L"n."), L"");
}

TEST(JsonArray, DefaultSortAndSearch) {
    auto array = ParseJsonArray(L"[\"b\",\"A\",\"c\"]");
    array->Sort(nullptr, L"", false);
    EXPECT_EQ(Texts(array), L"A,b,c");

    auto two = ParseJsonArray(L"[\"a\",\"b\"]");
    EXPECT_EQ(two->IndexOf(L"B", L"", false), 1);
    EXPECT_EQ(two->IndexOf(L"B", L"", true), -1);
    EXPECT_EQ(two->LastIndexOf(L"A", L"", false), 0);
    // Find takes no case flag and tells case apart, so B misses where IndexOf found it above.
    EXPECT_FALSE(two->Find(L"", L"B"));
    ASSERT_TRUE(two->Find(L"", L"b"));
    EXPECT_EQ(two->Remove(L"A", L"", false), 0);
    EXPECT_EQ(Texts(two), L"b");
}

TEST(JsonArray, SortByKeyAndWithComparer) {
    auto records = ParseJsonArray(L"[{\"k\":\"pear\"},{\"k\":\"Apple\"},{\"k\":\"fig\"},{\"k\":\"apple\"}]");
    records->Sort(nullptr, L"k", true);
    // Plain character order would put Apple first. Here the letters decide and case breaks the
    // tie, lower before upper.
    EXPECT_EQ(records->Join(L" ", L"k"), L"apple Apple fig pear");

    auto numbers = ParseJsonArray(L"[5,3,9,1,7,3,8,2,6,4,0]");
    // Taking a from b sorts downwards. The narrowing to int keeps the sign because the values are
    // single digits.
    numbers->Sort([](IJsonValue* a, IJsonValue* b, const std::wstring&,
                     bool) { return static_cast<int>(b->AsInteger() - a->AsInteger()); },
                  L"", false);
    EXPECT_EQ(numbers->AsJson(), L"[9,8,7,6,5,4,3,3,2,1,0]");

    // An inconsistent comparer must not run off the list.
    auto wild = ParseJsonArray(L"[1,2,3,4,5,6,7,8]");
    // This comparer calls each item smaller than any other, itself included, so the sort's scans
    // cannot rely on a comparison to stop them. No order is right here, so the count alone is
    // checked.
    wild->Sort([](IJsonValue*, IJsonValue*, const std::wstring&, bool) { return -1; }, L"", false);
    EXPECT_EQ(wild->Count(), 8);
}

TEST(JsonArray, SearchByKeyTurnsNullItemsIntoObjects) {
    auto array = ParseJsonArray(L"[{\"id\":\"x\"},null,{\"id\":\"y\"}]");
    EXPECT_EQ(array->IndexOf(L"Y", L"id", false), 2);
    // The search turned the null into an object but did not add the missing id, unlike Join, which
    // adds the members its path names.
    EXPECT_EQ(array->GetObject(1)->Count(), 0);
    array->SetFound(L"id", L"x", ParseJsonValue(L"{\"id\":\"z\"}"));
    EXPECT_EQ(array->GetObject(0)->GetString(L"id"), L"z");
    auto strings = ParseJsonArray(L"[\"s\"]");
    EXPECT_EQ(ErrorOf([&] { strings->IndexOf(L"s", L"id", false); }),
              "<TJsonValue>value type error: jvString to jvObject");
}

TEST(JsonArray, ReverseExchangeAndPositions) {
    auto array = ParseJsonArray(L"[1,2,3,4,5]");
    array->Reverse();
    EXPECT_EQ(array->AsJson(), L"[5,4,3,2,1]");
    array->Exchange(0, 4);
    EXPECT_EQ(array->AsJson(), L"[1,4,3,2,5]");
    auto three = ParseJsonArray(L"[1,2,3]");
    EXPECT_EQ(ErrorOf([&] { three->Exchange(0, 5); }), "List index out of bounds (5)");
    // Both positions are out of range, and the first is the one reported.
    EXPECT_EQ(ErrorOf([&] { three->Exchange(-1, 5); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { three->Items(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ErrorOf([&] { three->GetString(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { three->Delete(3); }), "List index out of bounds (3)");
    EXPECT_EQ(ErrorOf([&] { three->Insert(4, nullptr); }), "List index out of bounds (4)");
    three->Insert(3, ParseJsonValue(L"44"));
    three->Insert(0, nullptr);
    EXPECT_EQ(three->AsJson(), L"[null,1,2,3,44]");
    EXPECT_EQ(three->First()->AsJson(), L"null");
    EXPECT_EQ(three->Last()->AsInteger(), 44);
    EXPECT_FALSE(ParseJsonArray(L"[]")->First());
    EXPECT_TRUE(ParseJsonArray(L"[]")->IsEmpty());
}

TEST(JsonArray, CapacityReportsReservedSlots) {
    auto array = ParseJsonArray(L"[]");
    EXPECT_EQ(array->Capacity(), 1024);
    for (int i = 0; i < 1025; ++i) array->AddInteger(i);
    // The 1025th item does not fit in 1024 slots, and the list grows by 256, a quarter of its
    // size.
    EXPECT_EQ(array->Capacity(), 1280);
    EXPECT_EQ(ErrorOf([&] { array->SetCapacity(10); }), "List capacity out of bounds (10)");
    EXPECT_EQ(ErrorOf([&] { array->SetCapacity(134217728); }), "List capacity out of bounds (134217728)");
    array->SetCapacity(5000);
    EXPECT_EQ(array->Capacity(), 5000);
}

TEST(JsonArray, AddsShareOrCopy) {
    auto array = ParseJsonArray(L"[]");
    auto item = ParseJsonValue(L"11");
    EXPECT_EQ(array->Add(item), 0);
    item->SetAsInteger(2);
    EXPECT_EQ(array->GetInteger(0), 2);
    // The slot keeps its value object and takes over the new content, so item, still shared with
    // the array, reads 33.
    array->SetItem(0, ParseJsonValue(L"33"));
    EXPECT_EQ(item->AsInteger(), 33);
    int position = -1;
    array->AddText(L"{\"a\":1}", &position);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(array->AddString(L"s"), 2);
    EXPECT_EQ(array->AddBoolean(true), 3);
    EXPECT_EQ(array->AddFloat(0.5), 4);
    EXPECT_EQ(array->AddArray(nullptr), 5);
    EXPECT_EQ(array->AsJson(), L"[33,{\"a\":1},\"s\",true,0.5,[]]");
    // Adding an array to itself must stop at the six items it held at the start, giving 12.
    array->AddAll(array);
    EXPECT_EQ(array->Count(), 12);
}

TEST(JsonArray, AssignCopiesDeeply) {
    auto source = ParseJsonArray(L"[[1],{\"a\":[2]}]");
    auto copy = ParseJsonArray(L"[9]");
    copy->Assign(source.Get());
    EXPECT_EQ(copy->AsJson(), L"[[1],{\"a\":[2]}]");
    copy->GetArray(0)->AddInteger(5);
    EXPECT_EQ(source->GetArray(0)->Count(), 1);
    EXPECT_EQ(ErrorOf([&] { copy->Assign(nullptr); }), "<TJsonArray>assign error: nil to TJsonArray");
    // The old content is already gone when the error is raised.
    EXPECT_EQ(copy->Count(), 0);
}

void Bump(void* context, void*, IJsonValue* parameters, void*) {
    *static_cast<std::int64_t*>(context) += parameters->AsInteger();
}

TEST(JsonArray, Call) {
    std::int64_t total = 0;
    auto array = ParseJsonArray(L"[5]");
    array->AddMethod(JsonMethod{&Bump, &total});
    array->CallText(1, L"77", nullptr, nullptr);
    EXPECT_EQ(total, 77);
    // Item 0 is the number 5, so the call fails before a method could see the null parameters.
    EXPECT_EQ(ErrorOf([&] { array->Call(0, nullptr, nullptr, nullptr); }),
              "<TJsonArray>Method [0] not exist in JsonArray!");
}

}  // namespace
