// The writer: compact and formatted layouts, escaping, number forms, members
// and items left out, streams cut back, and the file encodings both ways.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/JsonImpl.h"
#include "rtl/Text.h"
#include "support/ErrorOf.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ErrorOf;

// Gives the tests a method that is not empty, so that leaving it out is due to its kind and not to
// a missing function.
void Nothing(void*, void*, IJsonValue*, void*) {}

// Formatted object members are indented by two spaces, but array items start at column 0 even
// inside an object. JsonLength has to follow the current layout, since it is compared with the
// formatted text.
TEST(JsonWriter, CompactAndFormattedLayouts) {
    auto object = ParseJsonObject(L"{}");
    object->AddInteger(L"a", 1);
    object->AddArrayText(L"b", L"[1,2]");
    EXPECT_EQ(object->AsJson(), L"{\"a\":1,\"b\":[1,2]}");
    object->SetFormatted(true);
    EXPECT_EQ(object->AsJson(), L"{\r\n  \"a\":1,\r\n  \"b\":[\r\n1,\r\n2\r\n]\r\n}");
    EXPECT_EQ(object->JsonLength(), static_cast<int>(object->AsJson().size()));

    auto nested = ParseJsonArray(L"[[1],{}]");
    nested->SetFormatted(true);
    // The four spaces go before the outer brackets only; the items and their own brackets don't
    // inherit them.
    nested->SetIndent(4);
    // A container held by an item starts at column 0 of its own.
    EXPECT_EQ(nested->AsJson(), L"    [\r\n[\r\n1\r\n],\r\n{}\r\n    ]");
    EXPECT_EQ(nested->Items(0)->Indent(), 0);  // put back after writing
}

// Formatting can't reuse the source text: 0x10 comes out as 16 and the blanks inside the inner
// object disappear. Setting it on the array is enough to lay out the object within it too.
TEST(JsonWriter, FormattedWritingSettlesPendingNodes) {
    auto array = ParseJsonArray(L"[ 0x10 , {\"a\" : 1} ]");
    array->SetFormatted(true);
    EXPECT_EQ(array->AsJson(), L"[\r\n16,\r\n{\r\n  \"a\":1\r\n}\r\n]");
}

TEST(JsonWriter, EscapesAndRawStrings) {
    auto value = ParseJsonValue(L"");
    value->SetAsString(std::wstring(L"q\" s/ b\\ \b\t\n\f\r \x01 \xE9"));
    EXPECT_EQ(value->AsJson(), L"\"q\\\" s\\/ b\\\\ \\b\\t\\n\\f\\r \\u0001 \xE9\"");
    value->SetAsRawString(L"a\\u0041/");
    EXPECT_EQ(value->AsJson(), L"\"a\\u0041/\"");
    EXPECT_EQ(value->EscapeChars(L"/x", 1), L"\\/");
}

// A text that holds any character below U+0020 unescaped is no JSON: the
// ones without a short escape are written as \u00XX, and read back as they
// were.
TEST(JsonWriter, EveryControlCharacterIsEscaped) {
    const struct {
        std::wstring text;
        const wchar_t* json;
    } cases[] = {
        {std::wstring(L"a\0b", 3), L"\"a\\u0000b\""},
        {L"\x01", L"\"\\u0001\""},
        {L"\x1b[31m", L"\"\\u001b[31m\""},
        {L"\x1f\x20\x7f", L"\"\\u001f \x7f\""},
        {L"\b\x0b\f", L"\"\\b\\u000b\\f\""},
    };
    for (const auto& each : cases) {
        auto value = ParseJsonValue(L"");
        value->SetAsString(each.text);
        EXPECT_EQ(value->AsJson(), each.json);
        EXPECT_EQ(ParseJsonArray(L"[" + value->AsJson() + L"]")->GetString(0), each.text);
    }
}

// At most 15 significant digits are written, so 1/3 stops after fifteen threes. 999999999999999
// still fits in plain form, while 1e15 would need a sixteenth digit and switches to an exponent.
// On the small side 0.0001 stays plain and 0.00001 becomes 1E-5. Both infinities give INF.
TEST(JsonWriter, NumberForms) {
    struct Case {
        double value;
        const wchar_t* text;
    };
    const Case cases[] = {
        {0.0, L"0"},
        {1.0, L"1"},
        {-2.5, L"-2.5"},
        {0.1, L"0.1"},
        {1.0 / 3, L"0.333333333333333"},
        {0.0001, L"0.0001"},
        {0.00001, L"1E-5"},
        {1.5e-7, L"1.5E-7"},
        {123456789012345.0, L"123456789012345"},
        {999999999999999.0, L"999999999999999"},
        {1e15, L"1E15"},
        {1e20, L"1E20"},
        {-1.25e100, L"-1.25E100"},
        {100.0, L"100"},
        {std::numeric_limits<double>::infinity(), L"INF"},
        {-std::numeric_limits<double>::infinity(), L"INF"},
        {std::nan(""), L"NAN"},
    };
    for (const auto& c : cases) {
        auto value = ParseJsonValue(L"");
        value->SetAsFloat(c.value);
        EXPECT_EQ(value->AsJson(), c.text) << c.value;
        EXPECT_EQ(value->AsString(), c.text);
    }
    auto integer = ParseJsonValue(L"");
    // The lowest 64-bit integer has no positive counterpart, so code that negates before writing
    // digits would overflow here.
    integer->SetAsInteger(INT64_MIN);
    EXPECT_EQ(integer->AsJson(), L"-9223372036854775808");
    // INF doesn't survive a round trip: the reader turns it into null.
    EXPECT_TRUE(ParseJsonValue(L"[INF]")->AsArray()->Items(0)->IsNull());
}

// A skipped entry must take its comma with it wherever it stands: "m" lies between two members,
// "last" ends the object, and the array has a method on either side of its only number.
TEST(JsonWriter, MethodsAndValuelessMembersAreLeftOut) {
    const JsonMethod method{&Nothing, nullptr};
    auto object = ParseJsonObject(L"{}");
    object->AddInteger(L"a", 1);
    object->AddMethod(L"m", method);
    object->AddInteger(L"b", 2);
    object->AddMethod(L"last", method);
    EXPECT_EQ(object->AsJson(), L"{\"a\":1,\"b\":2}");
    object->SetFormatted(true);
    EXPECT_EQ(object->AsJson(), L"{\r\n  \"a\":1,\r\n  \"b\":2\r\n}");

    auto array = ParseJsonArray(L"[]");
    array->AddMethod(method);
    array->AddInteger(1);
    array->AddMethod(method);
    EXPECT_EQ(array->AsJson(), L"[1]");
    auto only = ParseJsonValue(L"");
    only->SetAsMethod(method);
    EXPECT_EQ(only->AsJson(), L"");
}

// "[1]" is three characters of two bytes each, so 6 bytes are written from position 4. The stream
// then ends at 4 + 6 = 10: the four bytes before the position stay and the other 90 are dropped.
TEST(JsonWriter, SaveToStreamCutsBackToTheBytesWritten) {
    TMemoryStream stream(std::string(100, 'x'));
    stream.SetPosition(4);
    auto array = ParseJsonArray(L"[1]");
    EXPECT_EQ(array->SaveToStream(stream), 6);
    EXPECT_EQ(stream.Size(), 10);
    // The literal is split after the first zero because "\01" would be read as a single octal
    // escape. The length is given because the text contains zero bytes.
    EXPECT_EQ(stream.Bytes(), std::string("xxxx[\0"
                                          "1\0]\0",
                                          10));
}

// An empty encoding name writes single bytes with no mark in front; the other two forms start with
// a byte order mark. The loader is given no encoding name, yet must return the same text from all
// three.
TEST(JsonWriter, FileEncodingsBothWays) {
    testsupport::TempFolder folder;
    auto object = ParseJsonObject(L"{}");
    object->AddString(L"name", L"Caf\xE9");
    const std::string path = folder / "out.json";
    const std::wstring wide = AnsiToWide(path);

    object->SaveToFile(wide, L"");
    EXPECT_EQ(testsupport::ReadFileBytes(path), "{\"name\":\"Caf\xE9\"}");
    EXPECT_EQ(LoadJsonObjectFromFile(wide)->GetString(L"name"), L"Caf\xE9");

    for (const wchar_t* name : {L"utf-8", L"utf8"}) {
        object->SaveToFile(wide, name);
        EXPECT_EQ(testsupport::ReadFileBytes(path), "\xEF\xBB\xBF{\"name\":\"Caf\xC3\xA9\"}");
        EXPECT_EQ(LoadJsonObjectFromFile(wide)->GetString(L"name"), L"Caf\xE9");
    }

    object->SaveToFile(wide, L"unicode");
    const std::string unicode = testsupport::ReadFileBytes(path);
    // Two bytes for the FF FE mark, then two for each character.
    ASSERT_EQ(unicode.size(), 2 + 2 * object->AsJson().size());
    EXPECT_EQ(unicode.substr(0, 4), std::string("\xFF\xFE{\0", 4));
    EXPECT_EQ(LoadJsonObjectFromFile(wide)->GetString(L"name"), L"Caf\xE9");

    // Encoding names are matched by case: "utf-8" is accepted above, "UTF-8" is refused.
    EXPECT_EQ(ErrorOf([&] { object->SaveToFile(wide, L"UTF-8"); }),
              "<TJsonObject>Can not support UTF-8 encode!");
    EXPECT_EQ(testsupport::ReadFileBytes(path), unicode);  // refused before the file is touched
    const std::string fresh = folder / "never.json";
    EXPECT_EQ(ErrorOf([&] { object->SaveToFile(AnsiToWide(fresh), L"ascii"); }),
              "<TJsonObject>Can not support ascii encode!");
    EXPECT_FALSE(testsupport::FileExists(fresh));
}

// Blanks, comments, the hex number and the escapes all survive because nothing reads the document
// between parsing and writing. Only blanks around the outermost value are dropped.
TEST(JsonWriter, UntouchedDocumentsAreWrittenByteForByte) {
    const std::wstring text =
        L"{\r\n  // the updater's list\r\n  \"Products\" : [ { \"ID\" : \"x\" , \"n\" : 0x1f } ,\r\n"
        L"  /* spare */ { } ] , \"k\":\"a\\/b\\u0041\" }";
    EXPECT_EQ(ParseJsonObject(text)->AsJson(), text);
    auto value = ParseJsonValue(L"  " + text + L"  ");
    EXPECT_EQ(value->AsJson(), text);
}

}  // namespace

namespace {

// A member is written as name and value without braces. The one added with a null pointer still
// takes a place in the list, at index 2, but writes nothing.
TEST(JsonWriter, AMemberWritesItselfOrNothing) {
    auto object = ParseJsonObject(L"{\"a\":[1,2],\"b\":3}");
    object->AddValue(L"none", nullptr);
    auto& members = static_cast<TJsonObject*>(object->NodeObject())->Members();
    IJsonBase* first = &members.At(0);
    IJsonBase* valueless = &members.At(2);
    EXPECT_EQ(first->AsJson(), L"\"a\":[1,2]");
    EXPECT_EQ(valueless->AsJson(), L"");
    // Settling must also accept a single member as its root; the test only asks that this raises
    // no error.
    SettleJsonTree(first);
}

}  // namespace

namespace {

// A host may switch the C library to a locale whose decimal separator is a
// comma; numbers are read and written with "." all the same.
TEST(JsonWriter, NumbersIgnoreTheHostsLocale) {
    // The locale belongs to the whole process, so results are collected in locals and compared
    // after "C" is set again.
    if (!std::setlocale(LC_ALL, "German_Germany.1252")) GTEST_SKIP() << "no German locale here";
    auto array = ParseJsonArray(L"[1.5, -2.25e-3, 1e400, 1e-400]");
    const double first = array->GetFloat(0);
    // Settling comes before writing so that the numbers are really converted; items left unread
    // could be written from their source text. 1e400 is too large for a double and becomes INF,
    // 1e-400 is too small and becomes 0.
    SettleJsonTree(array.Get());
    const std::wstring written = array->AsJson();
    auto text = ParseJsonValue(L"\"12.7\"");
    const std::int64_t truncated = text->AsInteger();
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(first, 1.5);
    EXPECT_EQ(written, L"[1.5,-0.00225,INF,0]");
    EXPECT_EQ(truncated, 12);
}

}  // namespace
