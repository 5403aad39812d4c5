// Inputs the fuzzer (testbed/jsonfuzz) found faults with, kept in
// fuzz-regressions/ beside this file. Each is read as an object and as an
// array, from bytes as ANSI and as UTF-8, then settled, written compactly and
// formatted, copied and merged: only the library's own errors may come out,
// and every step must end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "json/JsonImpl.h"
#include "json/JsonScan.h"
#include "rtl/Stream.h"

namespace {

std::string RegressionInput(const std::string& name) {
    std::ifstream file(std::string(JSON_FUZZ_REGRESSIONS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs one step; a library error is a result, anything else is returned.
std::string Step(const std::function<void()>& action) {
    try {
        action();
    } catch (const EJsonException&) {
    } catch (const EConvertError&) {
    } catch (const EStreamError&) {
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// The first unexpected error of the whole exercise, or empty.
std::string ExerciseDocument(const std::string& bytes) {
    std::string failure;
    for (const bool utf8 : {false, true}) {
        auto load = [&] {
            TMemoryStream stream(bytes);
            JsonPtr<IJsonValue> value = ParseJsonValue(L"{}");
            value->LoadFromStream(stream, utf8);
            return value;
        };
        JsonPtr<IJsonObject> object;
        JsonPtr<IJsonArray> array;
        const std::function<void()> steps[] = {
            [&] { object = load()->AsObject(); },
            [&] { array = load()->AsArray(); },
            [&] {
                if (object) SettleJsonTree(object.Get());
            },
            [&] {
                if (array) SettleJsonTree(array.Get());
            },
            [&] {
                if (object) object->AsJson();
            },
            [&] {
                if (array) array->AsJson();
            },
            [&] {
                if (!object) return;
                object->SetFormatted(true);
                object->AsJson();
            },
            [&] {
                if (!array) return;
                array->SetFormatted(true);
                array->AsJson();
            },
            [&] {
                if (!object) return;
                auto copy = ParseJsonObject(L"{}");
                copy->Assign(object.Get());
                copy->Merge(object);
            },
            [&] {
                if (!array) return;
                auto copy = ParseJsonArray(L"[]");
                copy->Assign(array.Get());
                copy->AddAll(array);
            },
        };
        for (const auto& step : steps)
            if (failure.empty()) failure = Step(step);
    }
    return failure;
}

}  // namespace

namespace {

std::string Repeat(const std::string& piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

// The shape of the fuzzer's hanging input: deep nesting in which two stray
// quotes shift which brackets lie inside strings, cut off by a backslash
// before a closing quote that never comes, then fewer closings than openings.
std::string StrayQuotesInDeepNesting(int outer, int inner, int closings) {
    const std::string level = "[{\"k\":";
    return Repeat(level, outer) + "[{\"\"k\":" + Repeat(level, inner) + "[{\"\":" + Repeat(level, inner) +
           "[{\"k\"{\"k\":" + Repeat(level, 3) + "\"\\" + Repeat("}]", closings);
}

TEST(JsonFuzzRegression, SavedInputsGiveOnlyTheLibrarysErrors) {
    for (const char* name : {"stray-quotes-in-deep-nesting.json"}) {
        const std::string input = RegressionInput(name);
        ASSERT_FALSE(input.empty()) << name;
        EXPECT_EQ(ExerciseDocument(input), "") << name;
    }
    EXPECT_EQ(RegressionInput("stray-quotes-in-deep-nesting.json"),
              StrayQuotesInDeepNesting(5000, 2000, 7000));
}

// Fault: settling this text took time that grew with the square of its
// length (68 KB: 0.1 s, 136 KB: 0.4 s, 270 KB: 1.1 s; the fuzzer's 800 KB
// input over 10 s in SettleJsonTree), so a hostile keeper list of a few MB
// stopped the pass for good: every nesting level walked the shared tail of
// stray closers again. At 4 MB this case takes a few seconds, and runs far
// past the test timeout should that walk come back.
TEST(JsonFuzzRegression, SettlingStrayQuotesInDeepNestingStaysLinear) {
    const std::string input = StrayQuotesInDeepNesting(300000, 120000, 400000);
    EXPECT_EQ(ExerciseDocument(input), "");
}

}  // namespace

namespace {

using Pieces = std::vector<std::tuple<int, bool, int, int>>;

Pieces SplitPieces(const std::wstring& text, int first, int last, wchar_t separator,
                   jsontext::JsonDocument* document) {
    Pieces pieces;
    jsontext::SplitText(text.data(), first, last, last + 1, separator, document,
                        [&](int index, bool isPiece, int start, int end) {
                            pieces.emplace_back(index, isPiece, start, end);
                        });
    return pieces;
}

// The remembered runs and strings of a document only save walking: every
// range of these texts, outer ones first as a settle asks and inner ones
// first, splits exactly as a split that remembers nothing.
TEST(JsonFuzzRegression, RememberedRunsSplitAsAFreshWalk) {
    const std::wstring closers = L"}]" + std::wstring(150, L' ') + L"}] /* , */ }]/x}] // :\n";
    const std::wstring texts[] = {
        L"[{\"k\":1}" + closers + closers + closers + L"]",
        L"[{\"k\":1}" + closers + L"\"" + std::wstring(300, L'x') + L"\"" + closers + L"]",
        L"[{\"k\":1}" + closers + L"\"" + std::wstring(300, L'x') + closers + L"]",
        L"[1" + std::wstring(400, L'7') + L"," + closers + L":2" + closers + L"]",
    };
    for (const std::wstring& text : texts)
        for (const bool outerFirst : {true, false}) {
            const jsontext::TextRef document = jsontext::TextRef::FromText(text);
            const int length = static_cast<int>(text.size());
            for (int step = 1; step < length / 2; step += 7)
                for (const wchar_t separator : {L',', L':'}) {
                    const int trim = outerFirst ? step : length / 2 - step;
                    const int first = trim, last = length - trim;
                    EXPECT_EQ(SplitPieces(text, first, last, separator, document.Document()),
                              SplitPieces(text, first, last, separator, nullptr))
                        << "trim " << trim;
                }
        }
}

}  // namespace
