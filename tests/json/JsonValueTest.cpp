// The value model: conversions between kinds, setters, Clone against Assign,
// and the value errors with their exact texts.
#include <gtest/gtest.h>

#include <cmath>

#include "json/JsonImpl.h"

namespace {

// The prefix marks an EJsonException, so a test can tell a JSON error from another Exception
// carrying the same message. An action that throws nothing gives "no error"; anything outside the
// two handlers passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EJsonException& e) {
        return "EJsonException:" + e.Message();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

JsonPtr<IJsonValue> NewValue() {
    return TJsonValue::Create();
}

// The context is cast without a check, so it must point to an int that is still alive; a call adds
// one to it.
void CallMe(void* context, void*, IJsonValue*, void*) {
    ++*static_cast<int*>(context);
}

// Reading a null value as text, number or boolean gives the empty default instead of raising.
// AsObject is left out here because it would change the value's kind.
TEST(JsonValue, NewValueIsNull) {
    auto value = NewValue();
    EXPECT_EQ(value->ValueType(), JsonValueKind::jvNull);
    EXPECT_TRUE(value->IsNull());
    EXPECT_TRUE(value->IsType(JsonValueKind::jvNull));
    EXPECT_EQ(value->AsString(), L"");
    EXPECT_EQ(value->AsInteger(), 0);
    EXPECT_FALSE(value->AsBoolean());
    EXPECT_EQ(value->AsFloat(), 0.0);
}

// The table is indexed by the enum's numeric value, 0 to 8, so reordering the kinds breaks this
// test. The spelling matters as well, "jsRawString" included, because the conversion errors
// further down are compared with these names in full.
TEST(JsonValue, KindNamesAreTheMessageTexts) {
    const char* expected[] = {"jvNull",    "jvString", "jsRawString", "jvInteger", "jvFloat",
                              "jvBoolean", "jvObject", "jvArray",     "jvMethod"};
    for (int i = 0; i < 9; ++i) EXPECT_STREQ(JsonValueKindName(static_cast<JsonValueKind>(i)), expected[i]);
}

// One row of the table below: set fills a fresh null value and the other fields are what each read
// must then return. A row with -1 in both asInteger and asFloat has no number to check.
struct Conversion {
    std::function<void(IJsonValue&)> set;
    const wchar_t* asString;
    std::int64_t asInteger;
    double asFloat;
    bool asBoolean;
};

// Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. Numbers other than zero are
// true, while a string is true for "TRUE" but not for "12.7" or "yes". 9007199254740993 is 2^53 +
// 1, which a double can't hold: read as a float it becomes 9007199254740992, read as an integer it
// stays exact. A null pointer given to SetAsObject or SetAsArray makes an empty container, not a
// null value.
TEST(JsonValue, ConversionTable) {
    const Conversion cases[] = {
        {[](IJsonValue& v) { v.SetAsFloat(2.9); }, L"2.9", 2, 2.9, true},
        {[](IJsonValue& v) { v.SetAsFloat(-2.9); }, L"-2.9", -2, -2.9, true},
        {[](IJsonValue& v) { v.SetAsFloat(0.0); }, L"0", 0, 0.0, false},
        {[](IJsonValue& v) { v.SetAsString(L"12.7"); }, L"12.7", 12, 12.7, false},
        {[](IJsonValue& v) { v.SetAsString(L"1e3"); }, L"1e3", 1000, 1000.0, false},
        // A string's integer goes through the extended conversion: all 64 bits of the mantissa.
        {[](IJsonValue& v) { v.SetAsString(L"9007199254740993"); }, L"9007199254740993", 9007199254740993LL,
         9007199254740992.0, false},
        {[](IJsonValue& v) { v.SetAsString(L"-9223372036854775807"); }, L"-9223372036854775807",
         -9223372036854775807LL, -9223372036854775807.0, false},
        {[](IJsonValue& v) { v.SetAsString(L"TRUE"); }, L"TRUE", -1, -1, true},
        {[](IJsonValue& v) { v.SetAsString(L"yes"); }, L"yes", -1, -1, false},
        {[](IJsonValue& v) { v.SetAsBoolean(true); }, L"true", 1, 1.0, true},
        {[](IJsonValue& v) { v.SetAsBoolean(false); }, L"false", 0, 0.0, false},
        {[](IJsonValue& v) { v.SetAsInteger(-42); }, L"-42", -42, -42.0, true},
        {[](IJsonValue& v) { v.SetAsObject(nullptr); }, L"{}", -1, -1, true},
        {[](IJsonValue& v) { v.SetAsArray(nullptr); }, L"[]", -1, -1, true},
    };
    for (const auto& c : cases) {
        auto value = NewValue();
        c.set(*value);
        // Names the failing row by its text. Copying wide characters one by one into a narrow
        // string works because the texts in the table are all ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.asString, c.asString + wcslen(c.asString)));
        EXPECT_EQ(value->AsString(), c.asString);
        EXPECT_EQ(value->AsBoolean(), c.asBoolean);
        // Both fields must be -1 for the numbers to be skipped. This keeps the object and array
        // rows away from numeric reads; the next test shows an object raising a type error there.
        if (c.asInteger != -1 || c.asFloat != -1) {
            EXPECT_EQ(value->AsInteger(), c.asInteger);
            EXPECT_DOUBLE_EQ(value->AsFloat(), c.asFloat);
        }
    }
}

// Two sorts of error are told apart: text that is no number raises an error without the
// EJsonException prefix, while asking for a kind the value can't become raises a type error naming
// both kinds. Neither may change the value, so the string is still "abc" after four failed reads.
TEST(JsonValue, ConversionErrorsKeepTheValue) {
    auto text = NewValue();
    text->SetAsString(L"abc");
    EXPECT_EQ(ErrorOf([&] { text->AsInteger(); }), "'abc' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([&] { text->AsFloat(); }), "'abc' is not a valid floating point value");
    EXPECT_EQ(ErrorOf([&] { text->AsObject(); }),
              "EJsonException:<TJsonValue>value type error: jvString to jvObject");
    EXPECT_EQ(ErrorOf([&] { text->AsArray(); }),
              "EJsonException:<TJsonValue>value type error: jvString to jvArray");
    EXPECT_EQ(text->ValueType(), JsonValueKind::jvString);
    EXPECT_EQ(text->AsString(), L"abc");

    auto object = NewValue();
    // Called for its effect: it turns the null value into an object, which the numeric reads below
    // must refuse.
    object->AsObject();
    EXPECT_EQ(ErrorOf([&] { object->AsInteger(); }),
              "EJsonException:<TJsonValue>value type error: jvObject to jvInteger");
    EXPECT_EQ(ErrorOf([&] { object->AsFloat(); }),
              "EJsonException:<TJsonValue>value type error: jvObject to jvFloat");

    auto method = NewValue();
    method->SetAsMethod(JsonMethod{});
    EXPECT_EQ(ErrorOf([&] { method->AsString(); }),
              "EJsonException:<TJsonValue>value type error: jvMethod to jvString");
    // The raw read reports jvString as its target, the same as the plain read, and not
    // jsRawString.
    EXPECT_EQ(ErrorOf([&] { method->AsRawString(); }),
              "EJsonException:<TJsonValue>value type error: jvMethod to jvString");
    EXPECT_FALSE(method->AsBoolean());  // an empty method
}

// The raw text is the four characters a, backslash, n, b. AsString decodes them to three with a
// real line feed, while AsJson puts the raw form between quotes without escaping it again. A plain
// string goes the other way and gains its escapes when read raw.
TEST(JsonValue, RawAndPlainStrings) {
    auto raw = NewValue();
    raw->SetAsRawString(L"a\\nb");
    EXPECT_EQ(raw->AsString(), L"a\nb");
    EXPECT_EQ(raw->AsRawString(), L"a\\nb");
    EXPECT_EQ(raw->AsJson(), L"\"a\\nb\"");

    auto plain = NewValue();
    plain->SetAsString(L"say \"hi\"");
    EXPECT_EQ(plain->AsRawString(), L"say \\\"hi\\\"");
}

// Asking a value of another kind for its method gives an empty method, unlike AsObject and
// AsArray, which raise an error on a string.
TEST(JsonValue, MethodsAreStoredAndOnlyReadBack) {
    int calls = 0;
    auto value = NewValue();
    value->SetAsMethod(JsonMethod{&CallMe, &calls});
    EXPECT_TRUE(value->AsBoolean());
    EXPECT_EQ(value->AsMethod().context, &calls);
    auto integer = NewValue();
    integer->SetAsInteger(5);
    EXPECT_TRUE(integer->AsMethod().IsEmpty());
}

// This read changes a null value: the object it makes is stored in the value, so a second call
// returns the same one.
TEST(JsonValue, AsObjectTurnsNullIntoAnObject) {
    auto value = NewValue();
    auto object = value->AsObject();
    ASSERT_TRUE(object);
    EXPECT_EQ(value->ValueType(), JsonValueKind::jvObject);
    EXPECT_EQ(object->Count(), 0);
    EXPECT_EQ(object->HashSize(), 1024);
    EXPECT_EQ(value->AsObject(), object);  // the same object, not a copy
}

TEST(JsonValue, SettersReleaseTheOldKind) {
    auto value = NewValue();
    // Holding the old object keeps it alive, so the new object can't be given the same address and
    // the inequality below proves a real replacement.
    auto object = value->AsObject();
    value->SetAsString(L"x");
    EXPECT_EQ(value->ValueType(), JsonValueKind::jvString);
    value->SetAsObject(nullptr);
    EXPECT_NE(value->AsObject(), object);
    EXPECT_EQ(value->AsObject()->Count(), 0);
    value->SetNull();
    EXPECT_TRUE(value->IsNull());
}

// A member added through the clone shows in the original, whose count goes from 1 to 2. After
// Assign the containers are separate: adding "c" brings the copy to 3 and leaves the original at
// 2.
TEST(JsonValue, CloneSharesContainersAssignCopies) {
    auto original = NewValue();
    original->AsObject()->AddInteger(L"a", 1);

    auto clone = original->Clone();
    clone->AsObject()->AddInteger(L"b", 2);
    EXPECT_EQ(original->AsObject()->Count(), 2);

    auto copy = NewValue();
    copy->Assign(original.Get());
    copy->AsObject()->AddInteger(L"c", 3);
    EXPECT_EQ(original->AsObject()->Count(), 2);
    EXPECT_EQ(copy->AsObject()->Count(), 3);
    EXPECT_EQ(copy->AsJson(), L"{\"a\":1,\"b\":2,\"c\":3}");
}

TEST(JsonValue, AssignFromNothingOrAMember) {
    auto value = NewValue();
    value->SetAsInteger(7);
    value->Assign(nullptr);
    EXPECT_TRUE(value->IsNull());

    auto object = ParseJsonObject(L"{\"a\":1}");
    object->Count();
    // Points at the member held by object, not at a copy, so object must outlive its use.
    auto* pair = &static_cast<TJsonObject*>(object->NodeObject())->Members().At(0);
    value->SetAsInteger(7);
    EXPECT_EQ(ErrorOf([&] { value->Assign(pair); }),
              "EJsonException:<TJsonValue>assign error: TJsonPair to TJsonValue");
    // The 7 set just before is gone: a refused source still leaves the target null, not with its
    // old content.
    EXPECT_TRUE(value->IsNull());
}

// Assign replaces what the target held, so with source and target the same the two items must not
// be dropped before they are taken over.
TEST(JsonValue, AssignToItselfKeepsTheContent) {
    auto value = ParseJsonValue(L"[1,2]");
    value->Assign(value.Get());
    EXPECT_EQ(value->AsArray()->Count(), 2);
}

// Neither parsed value is read before it is changed. The later reads must show the new content and
// not bring back the text that was parsed.
TEST(JsonValue, NewContentBeforeFirstUseIsKept) {
    auto assigned = ParseJsonValue(L"[1,2,3]");
    auto source = NewValue();
    source->SetAsString(L"new");
    assigned->Assign(source.Get());
    EXPECT_EQ(assigned->AsString(), L"new");

    auto cleared = ParseJsonValue(L"\"old\"");
    cleared->Clear();
    EXPECT_TRUE(cleared->IsNull());
    EXPECT_EQ(cleared->AsJson(), L"null");
}

TEST(JsonValue, QueryInterfaceUsesTheFixedIdentifiers) {
    auto value = ParseJsonValue(L"{}");
    auto object = value->AsObject();
    EXPECT_TRUE(object.As<IJsonBase>());
    EXPECT_FALSE(object.As<IJsonArray>());
    EXPECT_TRUE(object.As<IJsonObject>());
    // Callers ask for an interface by this number, so a changed identifier would break those built
    // against the old one even if the methods stayed the same.
    const GUID expected = {0xD0D87EC4, 0x3FBE, 0x4DD8, {0xAD, 0x0B, 0xE3, 0x73, 0xBC, 0x42, 0x4E, 0x84}};
    EXPECT_TRUE(IsEqualGUID(__uuidof(IJsonObject), expected));
}

}  // namespace
