// prefetchctl's strict check follows the reader's splitting rules in code of
// its own, so the two are held against each other: over many small random
// texts, every null in the reader's reading must be one the check reports,
// and every null the check reports must be in the reading.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "JsonStrictCheck.h"
#include "json/JsonIntf.h"
#include "rtl/Text.h"

namespace {

// The word null in written JSON, outside strings.
int NullsIn(const std::wstring& json) {
    int count = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (inString) {
            if (json[i] == L'\\')
                ++i;
            else if (json[i] == L'"')
                inString = false;
        } else if (json[i] == L'"') {
            inString = true;
        } else if (json.compare(i, 4, L"null") == 0) {
            ++count;
        }
    }
    return count;
}

// The spots that stand for a null in the reading.
int NullSpots(const std::vector<prefetchctl::LenientSpot>& spots) {
    int count = 0;
    for (const auto& spot : spots)
        if (spot.message.find(L"reads as null") != std::wstring::npos ||
            spot.message.find(L"adds a null element") != std::wstring::npos)
            ++count;
    return count;
}

// The alphabet holds every character the splitter treats apart (brackets,
// quotes, separators, comment marks, backslashes, blanks) and pieces of
// numbers and words, but not the letters of "null", so that every null in
// the reading comes from a spot and none from the text.
TEST(JsonStrictCheck, EveryNullTheReaderReadsIsASpotAndNoOther) {
    const std::wstring alphabet = L"[]{}\",:/*\\ \n1aEx-+.0t";
    std::mt19937 random(19);
    int compared = 0;
    for (int round = 0; round < 400000; ++round) {
        std::wstring text;
        const int length = 2 + static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        // Most inside a container, where the splitting happens.
        if (round % 2 == 1)
            text = L"[" + text + L"]";
        else if (round % 3 != 0)
            text = L"{\"k\":" + text + L"}";
        std::wstring reading;
        try {
            JsonPtr<IJsonValue> document = ParseJsonValue(L"{}");
            document->Parse(text);
            SettleJsonTree(document.Get());
            reading = document->AsJson();
        } catch (const EJsonException&) {
            continue;  // a read error: the command stops before it checks
        }
        ++compared;
        ASSERT_EQ(NullSpots(prefetchctl::FindLenientSpots(text)), NullsIn(reading))
            << WideToUtf8(text) << " reads as " << WideToUtf8(reading);
    }
    EXPECT_GT(compared, 100000);  // most random texts read without an error
}

bool ReaderRaises(const std::wstring& text) {
    try {
        JsonPtr<IJsonValue> document = ParseJsonValue(L"{}");
        document->Parse(text);
        SettleJsonTree(document.Get());
    } catch (const EJsonException&) {
        return true;
    }
    return false;
}

bool CheckSaysTheReaderStops(const std::wstring& text) {
    for (const auto& spot : prefetchctl::FindLenientSpots(text))
        if (spot.stopsReader) return true;
    return false;
}

// The check names a place where the reader stops only where the reader does
// raise its error: a text it calls unreadable never reads. Random members
// with a separator dropped or doubled, and whole random texts.
TEST(JsonStrictCheck, APlaceWhereTheReaderStopsIsOneWhereItRaises) {
    const std::wstring values[] = {L"1",    L"\"s\"", L"[1, 2]",  L"{\"x\": 1}",
                                   L"null", L"0x1F",  L"\"a:b\"", L"[{}]"};
    const std::wstring alphabet = L"[]{}\",:/*\\ \n1aEx-+.0t";
    std::mt19937 random(23);
    int stops = 0;
    for (int round = 0; round < 100000; ++round) {
        std::wstring text;
        if (round % 2 == 0) {
            // {"a": V, "b": V, "c": V} with one ',' left out or one ':' doubled.
            const bool colon = random() % 4 == 0;
            const int broken = static_cast<int>(random() % (colon ? 3 : 2));
            text = L"{";
            for (int m = 0; m < 3; ++m) {
                text +=
                    L"\"" + std::wstring(1, static_cast<wchar_t>(L'a' + m)) + L"\": " + values[random() % 8];
                if (m == broken && colon) text += L": 2";
                if (m < 2) text += m == broken && !colon ? L" " : L", ";
            }
            text += L"}";
            if (random() % 2) text = L"[" + values[random() % 8] + L", " + text + L"]";
            EXPECT_TRUE(CheckSaysTheReaderStops(text)) << WideToUtf8(text);
        } else {
            const int length = 2 + static_cast<int>(random() % 24);
            text = L"{\"k\":";
            for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
            text += L"}";
        }
        if (!CheckSaysTheReaderStops(text)) continue;
        ++stops;
        ASSERT_TRUE(ReaderRaises(text))
            << WideToUtf8(text) << ": the check says the reader stops, it reads it";
    }
    EXPECT_GT(stops, 50000);
}

}  // namespace
