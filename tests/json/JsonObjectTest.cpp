// Objects: duplicate names and the stale index, letter case, AutoCreate,
// the hash function, path access, templates, merging, calls and copies.
#include <gtest/gtest.h>

#include "json/JsonImpl.h"
#include "support/ErrorOf.h"

namespace {

using testsupport::ErrorOf;

// Starts a test from an empty object. AutoCreate is on by default, so container getters and
// setters add missing members until a test turns it off.
JsonPtr<IJsonObject> NewObject() {
    return ParseJsonObject(L"{}");
}

TEST(JsonObject, DuplicateNamesFindTheLastOne) {
    auto object = NewObject();
    object->AddString(L"a", L"1");
    object->AddString(L"a", L"2");
    EXPECT_EQ(object->Count(), 2);
    EXPECT_EQ(object->GetString(L"a"), L"2");
    // Adding appended a second member without touching the first, so deleting position 1 brings
    // the older value back into view.
    object->Delete(1);
    EXPECT_EQ(object->GetString(L"a"), L"1");

    auto other = NewObject();
    other->AddString(L"a", L"1");
    other->AddString(L"a", L"2");
    // Remove takes the member a lookup would find, the last of that name, and returns the position
    // it had.
    EXPECT_EQ(other->Remove(L"a"), 1);
    EXPECT_EQ(other->Count(), 1);
    EXPECT_EQ(other->GetString(L"a"), L"1");
}

// Large enough for the name index; Insert and Delete make it stale and the
// next lookup rebuilds it.
TEST(JsonObject, StaleIndexIsRebuiltAfterInsertAndDelete) {
    auto object = NewObject();
    for (int i = 0; i < 50; ++i) object->AddInteger(L"k" + std::to_wstring(i), i);
    // k0 to k49 fill positions 0 to 49, so this second k10 lands at 50 and hides the one at 10.
    object->AddInteger(L"k10", 100);
    EXPECT_EQ(object->GetInteger(L"k10"), 100);
    object->Insert(0, L"first")->SetAsInteger(-1);
    // The insert at the front moved each member up by one: k0 from 0 to 1 and the newer k10 from
    // 50 to 51. An index that was not rebuilt would still give the old positions.
    EXPECT_EQ(object->IndexOf(L"k0"), 1);
    EXPECT_EQ(object->IndexOf(L"k10"), 51);
    object->Delete(51);
    // With the newer k10 gone, the lookup must fall back to the original, now at position 11,
    // whose value is still 10.
    EXPECT_EQ(object->GetInteger(L"k10"), 10);
    EXPECT_EQ(object->IndexOf(L"first"), 0);
    EXPECT_EQ(object->Remove(L"k49"), 50);
    EXPECT_EQ(object->IndexOf(L"k49"), -1);
    object->SetHashSize(2048);
    EXPECT_EQ(object->HashSize(), 2048);
    EXPECT_EQ(object->GetInteger(L"k25"), 25);
    // 64 would be enough for the 50 members left, yet a request below the current size changes
    // nothing.
    object->SetHashSize(64);
    EXPECT_EQ(object->HashSize(), 2048);
    object->Clear();
    EXPECT_EQ(object->IndexOf(L"k25"), -1);
    EXPECT_EQ(object->GetString(L"k25"), L"");
}

TEST(JsonObject, SetHashSizeBelowCountRaisesButTakesEffect) {
    auto object = NewObject();
    for (int i = 0; i < 100; ++i) object->AddInteger(std::to_wstring(i), i);
    // The error comes from the member list, which cannot shrink its capacity to 80 while it holds
    // 100 members. The hash size has changed by then, and lookups must keep working with it.
    EXPECT_EQ(ErrorOf([&] { object->SetHashSize(80); }), "List capacity out of bounds (80)");
    EXPECT_EQ(object->HashSize(), 80);
    EXPECT_EQ(object->GetInteger(L"99"), 99);
}

TEST(JsonObject, NamesAreCaseSensitive) {
    auto object = NewObject();
    object->AddString(L"a", L"x");
    EXPECT_EQ(object->GetString(L"A"), L"");
    // Reading a missing string gives an empty text and adds no member, even though AutoCreate is
    // on.
    EXPECT_EQ(object->Count(), 1);
    EXPECT_FALSE(object->GetValue(L"A"));
}

TEST(JsonObject, AutoCreate) {
    auto object = NewObject();
    EXPECT_TRUE(object->AutoCreate());
    // Asking for a missing container adds an empty one under that name, so a getter can change the
    // object.
    auto created = object->GetObject(L"x");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->Count(), 0);
    EXPECT_EQ(object->Count(), 1);
    object->SetString(L"k", L"v");
    EXPECT_EQ(object->GetString(L"k"), L"v");

    object->SetAutoCreate(false);
    EXPECT_FALSE(object->GetObject(L"y"));
    EXPECT_FALSE(object->GetArray(L"y"));
    // With AutoCreate off, setting a missing name is silently ignored, so the count stays at 2 for
    // x and k.
    object->SetString(L"z", L"v");
    object->SetValue(L"z", ParseJsonValue(L"1"));
    EXPECT_EQ(object->Count(), 2);
    EXPECT_EQ(object->GetInteger(L"missing"), 0);
    EXPECT_FALSE(object->GetBoolean(L"missing"));
}

TEST(JsonObject, ContainerGetterOnAnotherKind) {
    auto object = ParseJsonObject(L"{\"s\":\"text\"}");
    // AutoCreate fills in missing members but does not replace one of another kind, so the string
    // raises an error.
    EXPECT_EQ(ErrorOf([&] { object->GetObject(L"s"); }),
              "<TJsonValue>value type error: jvString to jvObject");
    EXPECT_EQ(ErrorOf([&] { object->GetValueByPath(L"s.x"); }),
              "<TJsonValue>value type error: jvString to jvObject");
}

TEST(JsonObject, PositionErrors) {
    auto object = ParseJsonObject(L"{\"a\":1}");
    EXPECT_EQ(ErrorOf([&] { object->Names(1); }), "List index out of bounds (1)");
    EXPECT_EQ(ErrorOf([&] { object->ValueAt(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ErrorOf([&] { object->Delete(5); }), "List index out of bounds (5)");
    EXPECT_EQ(ErrorOf([&] { object->Insert(2, L"x"); }), "List index out of bounds (2)");
    EXPECT_EQ(ErrorOf([&] { object->SetValueAt(3, nullptr); }), "List index out of bounds (3)");
    // A position equal to the count is valid for Insert and appends, while 2 was refused above
    // with one member present.
    object->Insert(1, L"end");
    EXPECT_EQ(object->Names(1), L"end");
}

TEST(JsonObject, HashValuesAndBuckets) {
    auto hash = TJsonHash::Create(1024);
    // Each step turns the hash left by two bits and mixes in the next character: 97 for a, then
    // 388 with 98 gives 486, then 1944 with 99 gives 2043.
    EXPECT_EQ(hash->HashOf(L"abc", 3), 2043u);
    // Rotated, not shifted: the two top bits come back at the bottom.
    EXPECT_EQ(hash->HashOf(L"DarirAraDadadu", 14), 1786970100u);
    EXPECT_EQ(hash->HashOf(L"abcdefghijklmnopqrstuvwxyz", 26), 3331675469u);
    EXPECT_EQ(hash->HashOf(L"", 0), 0u);
}

TEST(JsonObject, HashOperations) {
    auto hash = TJsonHash::Create(1024);
    EXPECT_EQ(hash->ValueOf(L"a"), -1);
    // Find returns the address of a link, not an entry, so a missing name shows as a link that
    // holds null.
    EXPECT_EQ(*hash->Find(L"a"), nullptr);
    hash->Add(L"a", 1);
    hash->Add(L"a", 2);  // not looked for: the newer one is found first
    EXPECT_EQ(hash->ValueOf(L"a"), 2);
    // Modify changes the newest entry of that name. Removing it below uncovers the older one with
    // its value 1 untouched.
    EXPECT_TRUE(hash->Modify(L"a", 3));
    EXPECT_FALSE(hash->Modify(L"b", 3));
    hash->Remove(L"a");
    EXPECT_EQ(hash->ValueOf(L"a"), 1);
    // Far more names than the 1024 passed to Create, so lookups must stay right when the table is
    // crowded, for the old entry of a as well.
    for (int i = 0; i < 5000; ++i) hash->Add(std::to_wstring(i), i);
    EXPECT_EQ(hash->ValueOf(L"4321"), 4321);
    EXPECT_EQ(hash->ValueOf(L"a"), 1);
    hash->Clear();
    EXPECT_EQ(hash->ValueOf(L"4321"), -1);
    hash->Add(L"x", 9);
    EXPECT_EQ(hash->ValueOf(L"x"), 9);
}

TEST(JsonObject, PathAccess) {
    auto object = NewObject();
    auto value = object->GetValueByPath(L"a.b.c");
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->IsNull());
    EXPECT_EQ(object->AsJson(), L"{\"a\":{\"b\":{\"c\":null}}}");
    EXPECT_FALSE(object->GetValueByPath(L""));
    // A path that is empty or ends in a dot has no final name, so the result is an empty pointer,
    // not a null value.
    EXPECT_FALSE(object->GetValueByPath(L"a.b."));

    object->SetValueByPath(L"a.b.d", ParseJsonValue(L"55"));
    EXPECT_EQ(object->GetObject(L"a")->GetObject(L"b")->GetInteger(L"d"), 55);

    // Steps are added even with AutoCreate off; the final member too.
    auto strict = NewObject();
    strict->SetAutoCreate(false);
    strict->GetValueByPath(L"x.y");
    EXPECT_EQ(strict->AsJson(), L"{\"x\":{\"y\":null}}");
}

TEST(JsonObject, FillTemplate) {
    auto object = NewObject();
    object->AddString(L"name", L"Bob");
    EXPECT_EQ(object->FillTemplate(L"Hello {name}!", L'{', L'}'), L"Hello Bob!");
    // A placeholder that is not closed swallows the rest of the template, and the text before it
    // is kept.
    EXPECT_EQ(object->FillTemplate(L"a {b", L'{', L'}'), L"a ");
    EXPECT_EQ(object->FillTemplate(L"[{missing}]", L'{', L'}'), L"[]");
    EXPECT_EQ(object->FillTemplate(L"%name%, %name%", L'%', L'%'), L"Bob, Bob");
    // The explicit length of 14 keeps the zero character and the second placeholder in the string.
    // The template still ends at the zero, so the name is filled in once.
    EXPECT_EQ(object->FillTemplate(std::wstring(L"x{name}\0{name}", 14), L'{', L'}'), L"xBob");
    EXPECT_EQ(object->Count(), 1);
}

TEST(JsonObject, Merge) {
    auto object = ParseJsonObject(L"{\"a\":{\"x\":1},\"l\":[1],\"s\":\"old\"}");
    auto source = ParseJsonObject(L"{\"a\":{\"y\":2},\"l\":[2],\"n\":3,\"s\":{\"deep\":true}}");
    // Members are matched by name: two objects merge member by member, two arrays are joined, and
    // a member of another kind is replaced in its place. The new n goes to the end.
    object->Merge(source);
    EXPECT_EQ(object->AsJson(), L"{\"a\":{\"x\":1,\"y\":2},\"l\":[1,2],\"s\":{\"deep\":true},\"n\":3}");
    // Missing and replaced members are copies; array items are shared.
    source->GetObject(L"s")->SetBoolean(L"deep", false);
    EXPECT_TRUE(object->GetObject(L"s")->GetBoolean(L"deep"));
    source->GetArray(L"l")->Items(0)->SetAsInteger(20);
    EXPECT_EQ(object->GetArray(L"l")->GetInteger(1), 20);
    object->Merge(nullptr);
}

TEST(JsonObject, AssignCopiesDeeply) {
    auto source = ParseJsonObject(L"{\"a\":[1,{\"b\":2}],\"c\":\"d\"}");
    auto copy = NewObject();
    copy->AddInteger(L"old", 1);
    copy->Assign(source.Get());
    EXPECT_EQ(copy->AsJson(), L"{\"a\":[1,{\"b\":2}],\"c\":\"d\"}");
    copy->GetArray(L"a")->GetObject(1)->SetInteger(L"b", 3);
    EXPECT_EQ(source->GetArray(L"a")->GetObject(1)->GetInteger(L"b"), 2);

    EXPECT_EQ(ErrorOf([&] { copy->Assign(nullptr); }), "<TJsonObject>assign error: nil to TJsonObject");
    // The object is emptied before the source is checked, so a failed Assign still loses the old
    // members.
    EXPECT_EQ(copy->Count(), 0);
    auto array = ParseJsonArray(L"[]");
    EXPECT_EQ(ErrorOf([&] { copy->Assign(array.Get()); }),
              "<TJsonObject>assign error: TJsonArray to TJsonObject");
}

TEST(JsonObject, PairAssign) {
    auto object = ParseJsonObject(L"{\"a\":[1],\"b\":2}");
    auto& members = static_cast<TJsonObject*>(object->NodeObject())->Members();
    // Members are read from the text when first needed. Count forces that, so that At finds both
    // pairs below.
    object->Count();
    TJsonPair& first = members.At(0);
    TJsonPair& second = members.At(1);
    // A pair takes over the name as well as the value, which leaves two members called a.
    second.Assign(&first);
    EXPECT_EQ(object->AsJson(), L"{\"a\":[1],\"a\":[1]}");
    EXPECT_EQ(ErrorOf([&] { second.Assign(nullptr); }), "<TJsonPair>assign error: nil to TJsonPair");
    EXPECT_EQ(ErrorOf([&] { second.Assign(object.Get()); }),
              "<TJsonPair>assign error: TJsonObject to TJsonPair");
    EXPECT_EQ(object->Names(1), L"a");
}

struct CallRecord {
    void* first = nullptr;
    void* second = nullptr;
    std::wstring parameters;
};
// Context is the pointer stored in the JsonMethod. The parameters are kept as text so the test can
// compare them after the call, and null becomes an empty text.
void Record(void* context, void* first, IJsonValue* parameters, void* second) {
    auto* record = static_cast<CallRecord*>(context);
    record->first = first;
    record->second = second;
    record->parameters = parameters ? parameters->AsJson() : L"";
}

TEST(JsonObject, Call) {
    CallRecord record;
    auto object = NewObject();
    object->AddMethod(L"run", JsonMethod{&Record, &record});
    int a = 0, b = 0;
    object->CallText(L"run", L"[1, 2]", &a, &b);
    EXPECT_EQ(record.first, &a);
    EXPECT_EQ(record.second, &b);
    // The blank after the comma shows that AsJson returned the text as it was passed; writing it
    // anew would give [1,2].
    EXPECT_EQ(record.parameters, L"[1, 2]");
    EXPECT_EQ(ErrorOf([&] { object->Call(L"none", nullptr, nullptr, nullptr); }),
              "<TJsonObject>Method [none] not exist in JsonObject!");
    object->AddInteger(L"five", 5);
    // A member that exists but holds no method gives the same error as a missing name.
    EXPECT_EQ(ErrorOf([&] { object->Call(L"five", nullptr, nullptr, nullptr); }),
              "<TJsonObject>Method [five] not exist in JsonObject!");
}

TEST(JsonObject, AddTextMembers) {
    auto object = NewObject();
    object->AddObjectText(L"o", L"{\"k\":1}");
    object->AddArrayText(L"l", L"[1,2]");
    EXPECT_EQ(object->GetObject(L"o")->GetInteger(L"k"), 1);
    EXPECT_EQ(object->GetArray(L"l")->Count(), 2);
    EXPECT_EQ(ErrorOf([&] { object->AddObjectText(L"bad", L"[1,2]"); }), "<TJsonObject>parse error: [1,2]");
    // The member was added before its text was parsed, so the failed call leaves an empty object
    // under bad.
    EXPECT_EQ(object->Count(), 3);
    EXPECT_EQ(object->GetObject(L"bad")->Count(), 0);
}

TEST(JsonObject, SharedValues) {
    auto object = NewObject();
    auto shared = ParseJsonValue(L"11");
    object->AddValue(L"a", shared);
    shared->SetAsInteger(2);
    EXPECT_EQ(object->GetInteger(L"a"), 2);
    object->SetValue(L"a", ParseJsonValue(L"33"));  // an existing member gets a copy
    // The copy goes into the value object already in place, which shared still points to, so
    // shared changes too.
    EXPECT_EQ(shared->AsInteger(), 33);
    object->AddValue(L"none", nullptr);
    EXPECT_TRUE(object->ValueAt(1)->IsNull());
}

void CountPairs(void* context, IJsonObject* object, const std::wstring& name, IJsonValue* value) {
    auto* names = static_cast<std::wstring*>(context);
    // The member is already appended when the handler sees it.
    const int count = object->Count();
    *names += name + L"=" + value->AsString() + L"@" + std::to_wstring(count) + L":" +
              object->Names(count - 1) + L";";
}

TEST(JsonObject, OnParsePairSeesEveryMember) {
    auto object = ParseJsonObject(L"{\"a\":1,b:\"x\"}");
    std::wstring seen;
    // Setting the handler after ParseJsonObject is early enough, because the members are not read
    // until Count asks for them.
    object->SetOnParsePair(JsonParsePairEvent{&CountPairs, &seen});
    EXPECT_EQ(object->Count(), 2);
    EXPECT_EQ(seen, L"a=1@1:a;b=x@2:b;");
}

}  // namespace
