// The text forms of the repository's answers, on their own: info fields with
// their escapes and the splitting of the product-ID list.
#include <gtest/gtest.h>

#include "apprepo/UQXAppRepoMeths.h"

namespace {

struct FieldCase {
    const char* record;
    const char* key;
    const char* expected;
};

TEST(RepoField, FindsTheFirstKeyAnywhereAndUnescapesItsValue) {
    const FieldCase cases[] = {
        {"Name=A&eq%B&lim%C;Main=m.exe", "Name", "A=B;C"},
        {"Name=A&eq%B&lim%C;Main=m.exe", "Main", "m.exe"},
        {"DisplayName=X;Name=Y", "Name", "X"},  // the end of a longer key comes first
        {"Name=first;Name=second", "Name", "first"},
        {"name=lower;Name=Upper", "Name", "Upper"},  // keys keep their letter case
        {"Name=a=b;Main=c", "Name", "a=b"},          // an unescaped "=" stays in the value
        {"Name=a&EQ%b&Lim%c", "Name", "a&EQ%b&Lim%c"},
        {"Name=&eq%eq%&lim%lim%", "Name", "=eq%;lim%"},  // replaced text is not scanned again
        {"Name=", "Name", ""},
        {"Main=m.exe", "Name", "(default)"},
        {"", "Name", "(default)"},
    };
    for (const FieldCase& c : cases)
        EXPECT_EQ(GetRepoField(c.record, c.key, "(default)"), c.expected) << c.record << " / " << c.key;
}

TEST(RepoField, UnescapesEqualsSignsThenSemicolons) {
    EXPECT_EQ(UnescapeRepoValue("a&eq%b&lim%c&eq%"), "a=b;c=");
    EXPECT_EQ(UnescapeRepoValue("&eq&lim%%"), "&eq;%");
    EXPECT_EQ(UnescapeRepoValue(""), "");
}

TEST(RepoPIDList, SplitsAtSemicolonsAndDropsEmptyItems) {
    const struct {
        const wchar_t* list;
        const wchar_t* expected;
    } cases[] = {
        {L"a;;b;", L"[\"a\",\"b\"]"},
        {L"x", L"[\"x\"]"},
        {L"", L"[]"},
        {L";;;", L"[]"},
        {L";a;b", L"[\"a\",\"b\"]"},
        {L"q\"1;p\\2", L"[\"q\\\"1\",\"p\\\\2\"]"},
    };
    for (const auto& c : cases) EXPECT_EQ(PIDListJson(c.list), c.expected) << c.list;
}

}  // namespace
