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

}  // namespace
