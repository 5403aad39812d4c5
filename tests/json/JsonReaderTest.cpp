// The reader: kind analysis and number forms, splitting with comments and
// trimming, lazy settling, unescaping and its errors, byte-order marks and
// encodings of streams and files.
#include <gtest/gtest.h>

#include "json/JsonImpl.h"
#include "json/JsonScan.h"
#include "rtl/Text.h"
#include "support/ErrorOf.h"
#include "support/TestSupport.h"

namespace {

using testsupport::ErrorOf;

// Paths from the temporary folder are narrow strings and the load functions are given wide ones,
// so paths go through this conversion on the way to a loader.
std::wstring Wide(const std::string& path) {
    return AnsiToWide(path);
}

// N is deduced from the literal's array size, so zero bytes inside it survive. Built from a plain
// pointer, "\xFF\xFE[\0..." would stop at the first zero and hold three bytes. N - 1 drops just
// the terminator the language adds; a \0 written out at the end of the literal stays.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

TEST(JsonReader, KindAnalysisAndNumberForms) {
    struct Case {
        const wchar_t* text;
        JsonValueKind kind;
        const wchar_t* written;  // AsJson after settling
    };
    // The long numbers sit on both sides of the signed 64-bit limits: 9223372036854775807 is still
    // an integer, and one more turns it into a float written with 15 significant digits,
    // 9.22337203685478E18. A sign may stand before a hex prefix, so -$10 is -16. Text that fits no
    // form, such as 1;5 or INF, reads as null instead of raising an error.
    const Case cases[] = {
        {L"0x1F", JsonValueKind::jvInteger, L"31"},
        {L"0X1F", JsonValueKind::jvInteger, L"31"},
        {L"$1F", JsonValueKind::jvInteger, L"31"},
        {L"x1f", JsonValueKind::jvInteger, L"31"},
        {L"+31", JsonValueKind::jvInteger, L"31"},
        {L"-$10", JsonValueKind::jvInteger, L"-16"},
        {L"1e3", JsonValueKind::jvFloat, L"1000"},
        {L"-2.5E-3", JsonValueKind::jvFloat, L"-0.0025"},
        {L"12345678901234567890", JsonValueKind::jvFloat, L"1.23456789012346E19"},
        {L"9223372036854775807", JsonValueKind::jvInteger, L"9223372036854775807"},
        {L"-9223372036854775808", JsonValueKind::jvInteger, L"-9223372036854775808"},
        {L"9223372036854775808", JsonValueKind::jvFloat, L"9.22337203685478E18"},
        {L"-9223372036854775809", JsonValueKind::jvFloat, L"-9.22337203685478E18"},
        {L"4294967296", JsonValueKind::jvInteger, L"4294967296"},
        {L"-4294967297", JsonValueKind::jvInteger, L"-4294967297"},
        {L"TRUE", JsonValueKind::jvBoolean, L"true"},
        {L"False", JsonValueKind::jvBoolean, L"false"},
        {L"Null", JsonValueKind::jvNull, L"null"},
        {L"words", JsonValueKind::jvNull, L"null"},
        {L"1;5", JsonValueKind::jvNull, L"null"},
        {L"INF", JsonValueKind::jvNull, L"null"},
        {L"\"s\"", JsonValueKind::jvString, L"\"s\""},
        {L"\"a\\/b\"", JsonValueKind::jvString, L"\"a\\/b\""},
        {L"{1}", JsonValueKind::jvObject, L"{1}"},
        // An unclosed bracket runs to the container's end and takes its closing bracket.
        {L"[x", JsonValueKind::jvArray, L"[x]"},
    };
    for (const auto& c : cases) {
        auto value = ParseJsonValue(std::wstring(L"[") + c.text + L"]")->AsArray()->Items(0);
        SCOPED_TRACE(WideToUtf8(c.text));
        // Asking for the kind settles the item, and it has to come before AsJson: an unsettled
        // item writes back its source text, so 0x1F would come out as 0x1F and not as 31.
        EXPECT_EQ(value->ValueType(), c.kind);
        EXPECT_EQ(value->AsJson(), c.written);
    }
}

// The length is counted after trimming, so "  7  " is one character and stays null. The limit
// applies to a whole document: a single digit inside an array or object is read normally.
TEST(JsonReader, TextsShorterThanTwoCharactersAreNotRead) {
    for (const wchar_t* text : {L"", L"7", L"  7  ", L" \r\n"}) {
        auto value = ParseJsonValue(text);
        EXPECT_TRUE(value->IsNull());
    }
    auto object = ParseJsonObject(L"{\"a\":1}");
    // A text too short to be read leaves the earlier content in place instead of clearing it, so
    // the member a is still there.
    object->Parse(L" x ");
    EXPECT_EQ(object->GetInteger(L"a"), 1);
}

TEST(JsonReader, ObjectViewOfOtherTexts) {
    EXPECT_EQ(ParseJsonObject(L"plain words")->Count(), 0);
    // A comment ahead of the opening brace is not skipped. The text then does not start as an
    // object, and the result is empty, as for plain words.
    EXPECT_EQ(ParseJsonObject(L"// c\n{\"a\":1}")->Count(), 0);
    // Text that is a container of the other kind raises a type error, unlike plain words, which
    // give an empty object.
    EXPECT_EQ(ErrorOf([] { ParseJsonObject(L"[1]"); }), "<TJsonValue>value type error: jvArray to jvObject");
    EXPECT_EQ(ErrorOf([] { ParseJsonArray(L"{}"); }), "<TJsonValue>value type error: jvObject to jvArray");
}

TEST(JsonReader, SplittingTable) {
    struct Case {
        const wchar_t* text;
        const wchar_t* items;  // the items' AsJson joined with |
    };
    const Case cases[] = {
        {L"[]", L""},
        {L"[ /* c */ ]", L""},
        {L"[1,,2]", L"1|2"},
        {L"[1,]", L"1|null"},
        {L"[1, // c\n 2]", L"1|2"},
        {L"[1 // c\n ,2]", L"null|2"},
        {L"[1 /* c */, 2 /* d */]", L"1|2"},
        {L"[\"a,b\", [1,2], {\"x\":\",\"}]", L"\"a,b\"|[1,2]|{\"x\":\",\"}"},
        {L"[\"a\\\",b\"]", L"\"a\\\",b\""},
        {L"[1/*,*/2]", L"null"},
    };
    for (const auto& c : cases) {
        auto array = ParseJsonArray(c.text);
        std::wstring items;
        for (int i = 0; i < array->Count(); ++i) {
            array->Items(i)->ValueType();  // settled, so written from what was read
            items += (i ? L"|" : L"") + array->Items(i)->AsJson();
        }
        EXPECT_EQ(items, c.items) << WideToUtf8(c.text);
    }
}

TEST(JsonReader, ObjectMembers) {
    auto object = ParseJsonObject(L"{ a : 1 , \"b c\":\"x\", /* c */ \"e\\u0041\" : [ ] }");
    ASSERT_EQ(object->Count(), 3);
    EXPECT_EQ(object->Names(0), L"a");
    EXPECT_EQ(object->Names(1), L"b c");
    EXPECT_EQ(object->Names(2), L"eA");
    EXPECT_EQ(object->GetArray(L"eA")->Count(), 0);

    // The empty piece after the last comma becomes a member with an empty name. It counts and can
    // be reached by index, but the writer leaves it out.
    auto trailing = ParseJsonObject(L"{\"a\":1,}");
    EXPECT_EQ(trailing->Count(), 2);
    EXPECT_EQ(trailing->Names(1), L"");
    EXPECT_EQ(trailing->AsJson(), L"{\"a\":1}");

    auto empty = ParseJsonObject(L"{\"k\":}");
    EXPECT_TRUE(empty->GetValue(L"k")->IsNull());
}

TEST(JsonReader, ParseErrorsSurfaceAtFirstUse) {
    struct Case {
        const wchar_t* text;
        const char* message;
    };
    const Case cases[] = {
        {L"{\"\":1}", "<TJsonPair>parse error: \"\""},
        {L"{\"a\"}", "<TJsonPair>parse error: \"a\""},
        {L"{\"a\":1:2}", "<TJsonPair>parse error: \"a\":1:2"},
        {L"{\"a\\u12\":1}", "<TJsonPair>parse error: Json is not correct!"},
    };
    for (const auto& c : cases) {
        auto object = ParseJsonObject(c.text);
        // Parsing the object raises nothing, because its members are split only when first needed.
        // The failed split still counts as done, so the second call returns normally instead of
        // raising again.
        EXPECT_EQ(ErrorOf([&] { object->Count(); }), c.message) << c.message;
        EXPECT_EQ(ErrorOf([&] { object->Count(); }), "no error");  // parsed, once
    }
    // Members ahead of the broken one are kept, and the split stops there: a stays, "b" raises the
    // error, and c is never added, which leaves a count of 1.
    auto partial = ParseJsonObject(L"{\"a\":1,\"b\",\"c\":3}");
    EXPECT_EQ(ErrorOf([&] { partial->Count(); }), "<TJsonPair>parse error: \"b\"");
    EXPECT_EQ(partial->Count(), 1);
    EXPECT_EQ(ErrorOf([] { ParseJsonValue(L"[]")->AsArray()->Parse(L"{}"); }), "<TJsonArray>parse error: {}");
}

TEST(JsonReader, UnescapingAndItsErrors) {
    auto value = ParseJsonValue(L"[\"a\\/b\", \"\\u0041\\q\\t\", \"\\u00zz\", \"\\u12\"]")->AsArray();
    EXPECT_EQ(value->GetString(0), L"a/b");
    EXPECT_EQ(value->GetString(1), L"Aq\t");
    // The message quotes the four characters and the one after them, here the string's closing
    // quote, which is why two quotes stand at its end.
    EXPECT_EQ(ErrorOf([&] { value->GetString(2); }), "Illegal four-hex-digits \"00zz\"\"");
    EXPECT_EQ(value->Items(2)->ValueType(), JsonValueKind::jvString);
    // The error is raised once. After it the item is settled as a string with empty text, so a
    // later read returns that instead of raising.
    EXPECT_EQ(value->GetString(2), L"");
    EXPECT_EQ(ErrorOf([&] { value->GetString(3); }), "<TJsonValue>parse error: Json is not correct!");

    auto base = ParseJsonValue(L"1");
    EXPECT_EQ(base->UnescapeText(L"\\ud83d\\ude00"), L"\xD83D\xDE00");
    // Called directly there is no closing quote to escape, so a lone backslash at the end is kept
    // as it is.
    EXPECT_EQ(base->UnescapeText(L"end\\"), L"end\\");
    EXPECT_EQ(ErrorOf([&] { base->UnescapeText(L"\\u12g4x"); }), "Illegal four-hex-digits \"12g4x\"");
    // Inside the reader a final backslash escapes the closing quote.
    EXPECT_EQ(ParseJsonValue(L"\"ab\\\"")->AsString(), L"ab\"");
}

// A string with escapes keeps them until its text is asked for; every way
// of reaching the text (the getters, conversions, a copy, the writer, a
// new content) sees the unescaped text, in both kinds of document.
TEST(JsonReader, EscapedStringsGiveTheirTextWhereverItIsRead) {
    const std::string text =
        "[\"C:\\\\a\\\\b.exe\", \"\\u0031\\u0032\", \"tru\\u0065\", \"\\\"q\\\" caf\xC3\xA9\\n\", \"\xC3\xA9\\\"\"]";
    const std::wstring plain[] = {L"C:\\a\\b.exe", L"12", L"true", L"\"q\" caf\xE9\n", L"\xE9\""};
    TMemoryStream stream{text};
    // An empty text gives a null value to load into. The true passed to LoadFromStream says the
    // bytes are UTF-8, which matters here because the stream has no byte-order mark.
    auto fromBytes = ParseJsonValue(L"");
    fromBytes->LoadFromStream(stream, true);
    for (const auto& document : {fromBytes, ParseJsonValue(Utf8ToWide(text))}) {
        auto array = document->AsArray();
        ASSERT_EQ(array->Count(), 5);
        for (int i = 0; i < 5; ++i) {
            auto value = array->Items(i);
            EXPECT_EQ(value->AsString(), plain[i]) << i;
            EXPECT_EQ(value->AsString(), plain[i]) << i;  // the escapes are still there to undo
            EXPECT_EQ(value->Clone()->AsString(), plain[i]) << i;
            auto copy = ParseJsonValue(L"0");
            copy->Assign(value.Get());
            EXPECT_EQ(copy->AsString(), plain[i]) << i;
            EXPECT_EQ(ParseJsonValue(value->AsJson())->AsString(), plain[i]) << i;
        }
        EXPECT_EQ(array->Items(1)->AsInteger(), 12);
        EXPECT_TRUE(array->Items(2)->AsBoolean());
        EXPECT_EQ(array->Items(2)->AsString(), L"true");  // after the conversion took the text
        EXPECT_EQ(WideToUtf8(array->AsJson()), "[\"C:\\\\a\\\\b.exe\",\"12\",\"true\",\"\\\"q\\\" caf\xC3\xA9\\n\",\"\xC3\xA9\\\"\"]");
        // New content must replace the kept escapes as well as the text. If an old escape state
        // survived, "new" could be unescaped again or the integer written from the old string.
        array->Items(0)->SetAsString(L"new");
        array->Items(3)->SetAsInteger(7);
        EXPECT_EQ(array->GetString(0), L"new");
        EXPECT_EQ(WideToUtf8(array->AsJson()), "[\"new\",\"12\",\"true\",7,\"\xC3\xA9\\\"\"]");
    }
    // Once read, a string is written with the writer's own escapes, whether
    // or not the text read had the same ones.
    const std::pair<std::string, std::string> written[] = {
        {"\"a/b\\t\"", "\"a\\/b\\t\""},
        {"\"\\/x\\\\\"", "\"\\/x\\\\\""},
        {"\"\\u0041\\n\"", "\"A\\n\""},
        {"\"tab\there\\n\"", "\"tab\\there\\n\""},
        {"\"end\\\"", "\"end\\\"\""},  // the final backslash takes the closing quote
    };
    for (const auto& [read, expected] : written) {
        TMemoryStream bytes{read};
        auto narrow = ParseJsonValue(L"");
        narrow->LoadFromStream(bytes, true);
        for (const auto& value : {narrow, ParseJsonValue(Utf8ToWide(read))}) {
            // Reading the kind first settles the value; without it AsJson would return the source
            // text and the writer's escapes would not be exercised.
            EXPECT_EQ(value->ValueType(), JsonValueKind::jvString) << read;
            EXPECT_EQ(WideToUtf8(value->AsJson()), expected) << read;
        }
    }
}

// A member whose text has one colon outside strings and brackets settles at
// the colon its object's split found; it must end as the member's own split
// would leave it: the same name, the same value text, the same error.
TEST(JsonReader, MembersSettledAtTheObjectsColonMatchTheirOwnSplit) {
    struct Case {
        const wchar_t* text;
        bool oneColon;  // the object's split finds exactly one colon
    };
    // Colons inside strings, comments or brackets do not count, so {"a":"b:c"} has one. An
    // unclosed inner bracket or string takes the rest of the text with it and still leaves one
    // colon. Two colons or none must report no position, which sends the member to its own split.
    const Case cases[] = {
        {L"{\"a\":1}", true},
        {L"{ \"a\" : \"x\" }", true},
        {L"{\"a\"/*c*/:/*d*/2/*e*/}", true},
        {L"{\"a\"//c\n:3}", true},
        {L"{a b:1}", true},
        {L"{\"e\\u0041\":1}", true},
        {L"{\"\":1}", true},
        {L"{:1}", true},
        {L"{\"a\":}", true},
        {L"{\"a\" \"b\":1}", true},
        {L"{\"a\":1 2}", true},
        {L"{\"a\":\"b:c\"}", true},
        {L"{\"a\":[1,{\"b\":2}]}", true},
        {L"{\"a\":{\"b\":1}", true},
        {L"{\"a\":\"x}", true},
        {L"{\"a\"::1}", false},
        {L"{\"a\":1:2}", false},
        {L"{\"a\"}", false},
    };
    for (const Case& c : cases) {
        const jsontext::TextRef document = jsontext::TextRef::FromText(c.text);
        jsontext::PieceList pieces;
        jsontext::SplitContainer(document, '{', '}', "TJsonObject", pieces);
        ASSERT_EQ(pieces.Count(), 1) << c.text;
        // A negative position stands for no colon as well as for more than one.
        EXPECT_EQ(pieces.ColonAt(0) >= 0, c.oneColon) << c.text;
        const auto [start, end] = pieces.At(0);

        // This pair gets only the member's text, with no colon position, so Settle has to do the
        // full split by itself. Its result is the reference for the object's shortcut.
        TJsonPair own(nullptr, document.Sub(start, end - start));
        const std::string ownError = ErrorOf([&] { own.Settle(); });
        auto object = TJsonObject::Create(document);
        const std::string objectError = ErrorOf([&] { object->Count(); });
        EXPECT_EQ(objectError, ownError) << c.text;
        // With a single member that fails, nothing is added. The object raised its error in the
        // call above, so this Count returns 0 without raising.
        if (ownError != "no error") {
            EXPECT_EQ(object->Count(), 0) << c.text;
            continue;
        }
        ASSERT_EQ(object->Count(), 1) << c.text;
        EXPECT_EQ(object->Names(0), own.NameCopy()) << c.text;
        EXPECT_EQ(object->ValueAt(0)->AsJson(), own.Value()->AsJson()) << c.text;
    }
    // Several members, each settled at its own colon.
    auto object = ParseJsonObject(L"{\"a\":1, b : \"x:y\" ,\"c\":{\"d\":[2]}}");
    ASSERT_EQ(object->Count(), 3);
    EXPECT_EQ(object->GetInteger(L"a"), 1);
    EXPECT_EQ(object->GetString(L"b"), L"x:y");
    EXPECT_EQ(object->GetObject(L"c")->GetArray(L"d")->GetInteger(0), 2);
}

TEST(JsonReader, SplitItemsCallback) {
    struct Seen {
        std::wstring pieces;
        int notices = 0;
        // Starts at -1 so that a closing call that never came cannot be taken for a count of zero.
        int count = -1;
    } seen;
    // The lambda captures nothing, so its state has to travel through the context pointer. A call
    // with isPiece false is the closing notice, and its index is then the number of pieces.
    auto callback = [](void* context, const wchar_t*, int index, bool isPiece, const std::wstring& piece) {
        auto* s = static_cast<Seen*>(context);
        if (isPiece)
            s->pieces += std::to_wstring(index) + L"=" + piece + L";";
        else {
            ++s->notices;
            s->count = index;
        }
    };
    auto base = ParseJsonValue(L"1");
    // Pieces are trimmed and numbered without gaps: the empty one between the two commas is
    // dropped, so d is number 2 and the closing notice gives 3. The comma in [b,c] is inside
    // brackets and does not split.
    base->SplitItems(L" a , [b,c] ,, d ", L',', callback, &seen);
    EXPECT_EQ(seen.pieces, L"0=a;1=[b,c];2=d;");
    EXPECT_EQ(seen.notices, 1);
    EXPECT_EQ(seen.count, 3);
    Seen unclosed;
    base->SplitItems(L"x,\"abc", L',', callback, &unclosed);
    EXPECT_EQ(unclosed.pieces, L"0=x;1=\"abc;");
    EXPECT_TRUE(base->IsJsonNumber(L"1.5e3"));
    // This check accepts decimal forms only, although the reader itself takes 0x10 as an integer.
    EXPECT_FALSE(base->IsJsonNumber(L"0x10"));
    EXPECT_TRUE(base->IsJsonBoolean(L"FALSE"));
    EXPECT_TRUE(base->IsJsonNull(L"nULL"));
    EXPECT_FALSE(base->IsJsonString(L"\""));
    // The analysis has no minimum length, so a single digit is an integer here while the same text
    // parsed as a document stays null.
    EXPECT_EQ(base->AnalyzeValueType(L"7"), JsonValueKind::jvInteger);
    EXPECT_EQ(base->AnalyzeValueType(L"a"), JsonValueKind::jvNull);
}

TEST(JsonReader, LazyWriteBackBeforeAndAfterUse) {
    const wchar_t* text = L"[0x10, /*c*/ 1]";
    // Until something is asked of it, a container writes back its source text unchanged, comments
    // and spacing included.
    EXPECT_EQ(ParseJsonArray(text)->AsJson(), text);
    auto counted = ParseJsonArray(text);
    EXPECT_EQ(counted->Count(), 2);
    // Counting splits the array, which loses the comment and the spacing, but the items are not
    // settled yet: 0x10 keeps its form until AsInteger reads it and it becomes 16.
    EXPECT_EQ(counted->AsJson(), L"[0x10,1]");
    counted->Items(0)->AsInteger();
    EXPECT_EQ(counted->AsJson(), L"[16,1]");

    const wchar_t* objectText = L"{ \"v\" : 0x10 , \"o\" : { \"k\" : $20 } }";
    auto object = ParseJsonObject(objectText);
    EXPECT_EQ(object->AsJson(), objectText);
    object->Count();
    // Splitting an object settles its direct members, so v is already written as 16, unlike an
    // array item after Count. The nested object has not been split and keeps its own text.
    EXPECT_EQ(object->AsJson(), L"{\"v\":16,\"o\":{ \"k\" : $20 }}");
}

TEST(JsonReader, StreamsByteOrderMarksAndCodePages) {
    struct Case {
        std::string bytes;
        bool utf8;
        std::wstring expected;
    };
    // A byte-order mark decides the encoding even when the utf8 argument is false, as in the first
    // three cases. Without a mark the argument decides: the bytes C3 A9 are one character as UTF-8
    // and two as ANSI.
    const Case cases[] = {
        {Bytes("\xFF\xFE[\0\"\0\xE9\0\"\0]\0"), false, L"\xE9"},
        {Bytes("\xFF\xFE[\0\"\0\xE9\0\"\0]\0X"), false, L"\xE9"},  // an odd last byte is ignored
        {"\xEF\xBB\xBF[\"\xC3\xA9\"]", false, L"\xE9"},
        {"[\"\xC3\xA9\"]", true, L"\xE9"},
        {"[\"\xC3\xA9\"]", false, L"\xC3\xA9"},  // ANSI (1252) without a mark
        {"[\"\xE9\"]", false, L"\xE9"},
    };
    for (const auto& c : cases) {
        TMemoryStream stream(c.bytes);
        auto value = ParseJsonValue(L"");
        value->LoadFromStream(stream, c.utf8);
        EXPECT_EQ(value->AsArray()->GetString(0), c.expected) << c.bytes;
    }
}

TEST(JsonReader, FilesAndTheirErrors) {
    testsupport::TempFolder folder;
    const std::string empty = folder.WriteFile("empty.cfg", "");
    // An empty file loads as an empty object, not as null. That is why asking for an array from
    // the same file fails with a type error naming jvObject.
    EXPECT_EQ(LoadJsonObjectFromFile(Wide(empty))->Count(), 0);
    EXPECT_EQ(ErrorOf([&] { LoadJsonArrayFromFile(Wide(empty)); }),
              "<TJsonValue>value type error: jvObject to jvArray");
    // One character is not read either, however many bytes it takes.
    const std::string one = folder.WriteFile("one.cfg", "\xEF\xBB\xBF\xC3\xA9 ");
    EXPECT_EQ(LoadJsonValueFromFile(Wide(one))->AsJson(), L"{}");
    EXPECT_EQ(ErrorOf([&] { LoadJsonArrayFromFile(Wide(one)); }),
              "<TJsonValue>value type error: jvObject to jvArray");

    const std::string list = folder.WriteFile("list.cfg", "[{\"Path\":\"C:\\\\Caf\xC3\xA9\"}]");
    // The file holds UTF-8 without a mark, and this loader reads it as ANSI, so the accented
    // letter arrives as two characters. LoadFromFile with true, below, gives the single letter.
    EXPECT_EQ(LoadJsonArrayFromFile(Wide(list))->GetObject(0)->GetString(L"Path"), L"C:\\Caf\xC3\xA9");
    auto utf8 = ParseJsonValue(L"");
    utf8->LoadFromFile(Wide(list), true);
    EXPECT_EQ(utf8->AsArray()->GetObject(0)->GetString(L"Path"), L"C:\\Caf\xE9");

    const std::string missing = folder / "missing.cfg";
    EXPECT_EQ(ErrorOf([&] { LoadJsonValueFromFile(Wide(missing)); }),
              "Cannot open file \"" + missing + "\". " + SystemErrorMessage(ERROR_FILE_NOT_FOUND));

    // Readers share the file: another reader holding it open, even one that
    // lets writers in, does not keep a second reader out.
    {
        // The handle must be closed before the loop below: opening for writing with a share mode
        // of 0 fails while a reader still has the file open.
        UniqueFileHandle reader(::CreateFileA(list.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(reader);
        auto first = LoadJsonArrayFromFile(Wide(list));
        EXPECT_EQ(LoadJsonArrayFromFile(Wide(list))->GetObject(0)->GetString(L"Path"), L"C:\\Caf\xC3\xA9");
    }
    // A writer keeps readers out, however much it shares, so no half-written
    // text is read.
    for (const DWORD share : {DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE)}) {
        // The handle closes at the end of each turn, which the next turn needs to open the file
        // for writing again.
        UniqueFileHandle writer(
            ::CreateFileA(list.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_EQ(ErrorOf([&] { LoadJsonValueFromFile(Wide(list)); }),
                  "Cannot open file \"" + list + "\". " + SystemErrorMessage(ERROR_SHARING_VIOLATION))
            << share;
    }
}

}  // namespace

namespace {

// A document read from bytes is scanned as bytes; it must read exactly as
// the same text parsed from UTF-16, errors included.
std::string Outcome(const JsonPtr<IJsonValue>& value) {
    try {
        SettleJsonTree(value.Get());
        return WideToUtf8(value->AsJson());
    } catch (const Exception& e) {
        return "error: " + e.Message();
    }
}

// A quote ends a string exactly when an even run of backslashes stands
// before it; the run and the quote are placed at every offset within the
// scanner's words, in both kinds of document.
TEST(JsonReader, BackslashRunsBeforeQuotes) {
    for (int lead = 0; lead < 8; ++lead) {
        for (int run = 0; run < 6; ++run) {
            const std::string first = "\"" + std::string(static_cast<std::size_t>(lead), 'x') +
                                      std::string(static_cast<std::size_t>(run), '\\') + "\"";
            const std::string text = "[" + first + ",\"z\"]";
            TMemoryStream stream{text};
            auto fromBytes = ParseJsonValue(L"");
            fromBytes->LoadFromStream(stream, true);
            for (const auto& value : {fromBytes, ParseJsonValue(Utf8ToWide(text))}) {
                auto array = value->AsArray();
                // With lead 1 and run 2 the text is ["x\\","z"]: the backslashes pair up, the
                // quote closes the string and the comma splits. With run 1, ["x\","z"], the string
                // goes on to the quote before z, the comma lies inside it, and the last quote
                // opens a string that never closes.
                if (run % 2 == 0) {
                    ASSERT_EQ(array->Count(), 2) << text;
                    EXPECT_EQ(WideToUtf8(array->Items(0)->AsJson()), first) << text;
                    EXPECT_EQ(array->GetString(1), L"z") << text;
                } else {
                    EXPECT_EQ(array->Count(), 1) << text;  // the quote is escaped: one unclosed string
                }
            }
        }
    }
}

TEST(JsonReader, BytesReadLikeText) {
    // The list mixes valid and broken texts, since the byte scanner has to fail in the same way as
    // the UTF-16 one. Multi-byte characters stand directly beside backslashes and quotes, where a
    // scan by bytes could go wrong.
    const char* texts[] = {
        "[0x10, /*c*/ 1, \"a\\/b\", \"caf\xC3\xA9\", \"\\u00e9\\t\", TRUE, 1e3, -2.5, 12345678901234567890]",
        "{ a : 1 , \"b c\":\"x\", /* c */ \"e\\u0041\" : [ ], \"\xC3\xA9t\xC3\xA9\": {\"k\":null} }",
        "[1 // c\n ,2, [\"x\",,], {\"a\":1,}]",
        "{\"a\":1,\"b\",\"c\":3}",
        "[\"\\u00zz\"]",
        "{\"\":1}",
        "[\"unclosed, [1, {\"x\":2}]",
        "{\"a\":\"\\}",
        "[\"ab\\\"]",
        // Escapes beside bytes of longer sequences, in values and in names.
        "[\"\\\xC3\xA9x\", \"\xC3\xA9\\n\xE2\x82\xAC\\t\", \"\xC3\xA9\\\"]",
        "{\"n\\u0041\xC3\xA9\":1, \"\xE2\x82\xAC\\/\":\"\\u00zz\xC3\xA9\"}",
    };
    for (const char* text : texts) {
        auto fromText = ParseJsonValue(Utf8ToWide(text));
        TMemoryStream stream{std::string(text)};
        auto fromBytes = ParseJsonValue(L"");
        fromBytes->LoadFromStream(stream, true);
        // The two results are compared with each other and not with a fixed text, so this shows
        // that both scanners agree, not that either is right.
        EXPECT_EQ(Outcome(fromBytes), Outcome(fromText)) << text;
        // Untouched, both write back the text as it was read.
        TMemoryStream again{std::string(text)};
        auto untouched = ParseJsonValue(L"");
        untouched->LoadFromStream(again, true);
        EXPECT_EQ(WideToUtf8(untouched->AsJson()), text);
    }
}

}  // namespace

namespace {

// Names are looked up where they were read; escaped, non-ASCII and unquoted
// names find their members in both kinds of document.
TEST(JsonReader, NamesAreFoundInBothKindsOfDocument) {
    const char* text =
        "{\"plain\":1, \"\xC3\xA9t\xC3\xA9\":2, \"esc\\u0041\":3, bare:4, \"dup\":5, \"dup\":6}";
    TMemoryStream stream{std::string(text)};
    auto fromBytes = ParseJsonValue(L"");
    fromBytes->LoadFromStream(stream, true);
    for (const auto& object : {fromBytes->AsObject(), ParseJsonObject(Utf8ToWide(text))}) {
        EXPECT_EQ(object->GetInteger(L"plain"), 1);
        EXPECT_EQ(object->GetInteger(L"\xE9t\xE9"), 2);
        EXPECT_EQ(object->GetInteger(L"escA"), 3);
        EXPECT_EQ(object->GetInteger(L"bare"), 4);
        // With a repeated name the last member wins, but both stay in the object and both are
        // written.
        EXPECT_EQ(object->GetInteger(L"dup"), 6);
        // Names match by case and over their full length, so neither another case nor a mere
        // prefix finds plain.
        EXPECT_EQ(object->IndexOf(L"Plain"), -1);
        EXPECT_EQ(object->IndexOf(L"plai"), -1);
        EXPECT_EQ(object->Names(1), L"\xE9t\xE9");
        EXPECT_EQ(object->AsJson(),
                  L"{\"plain\":1,\"\xE9t\xE9\":2,\"escA\":3,\"bare\":4,\"dup\":5,\"dup\":6}");
        // The additions take the object from 6 members to 14 and change how names are looked up.
        // The checks after it must still find the names read earlier, the last dup among them, as
        // well as the new ones.
        for (int i = 0; i < 8; ++i) object->AddInteger(L"more" + std::to_wstring(i), i);  // now hashed
        EXPECT_EQ(object->GetInteger(L"\xE9t\xE9"), 2);
        EXPECT_EQ(object->GetInteger(L"dup"), 6);
        EXPECT_EQ(object->GetInteger(L"more7"), 7);
    }
}

}  // namespace
