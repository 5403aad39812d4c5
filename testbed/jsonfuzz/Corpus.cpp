// Seeds from the test sources. The scan knows just enough C++ to find string
// literals: it skips comments and character literals, undoes the simple and
// numeric escapes, and keeps a literal when it holds a bracket or a brace.
#include "Corpus.h"

#include <algorithm>
#include <set>

#include "Inputs.h"
#include "rtl/Text.h"

namespace jsonfuzz {
namespace {

// Scans C++ source text for string literals and gathers those that could be JSON into the seed
// list. JsonLiteralsOf walks the source once, gluing adjacent literals together in a pending
// string; it hands ordinary literals to ReadQuotedBody, which moves the shared position past the
// closing quote, and copies raw literals itself. BuildSeedCorpus runs that scan over each test
// source, then adds the regression files and the shapes made here. All seeds pass through one set,
// so the returned list has no duplicates.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes a single UTF-16 unit: the value must fit in 16 bits, which the caller ensures by masking
// with 0xFFFF.
void AppendCodePoint(std::string& out, unsigned value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else {
        const std::wstring wide(1, static_cast<wchar_t>(value));
        out += WideToUtf8(wide);
    }
}

// The body of an ordinary literal from position (just after the quote) to its
// closing quote; position ends after the quote.
std::string ReadQuotedBody(const std::string& source, std::size_t& position) {
    std::string body;
    // Stopping at a line end as well keeps an unclosed quote from swallowing the rest of the
    // source.
    while (position < source.size() && source[position] != '"' && source[position] != '\n') {
        char c = source[position++];
        // A backslash that is the very last byte has nothing to escape and is kept as it is.
        if (c != '\\' || position >= source.size()) {
            body += c;
            continue;
        }
        c = source[position++];
        switch (c) {
            case 'n':
                body += '\n';
                break;
            case 't':
                body += '\t';
                break;
            case 'r':
                body += '\r';
                break;
            case 'b':
                body += '\b';
                break;
            case 'f':
                body += '\f';
                break;
            case '0':
                body += '\0';
                break;
            case 'x':
            case 'u': {
                unsigned value = 0;
                int digits = 0;
                const int maxDigits = c == 'u' ? 4 : 8;
                while (digits < maxDigits && position < source.size() && HexDigit(source[position]) >= 0) {
                    value = value * 16 + static_cast<unsigned>(HexDigit(source[position++]));
                    ++digits;
                }
                if (c == 'x' && value < 0x100)
                    body += static_cast<char>(value);
                else
                    AppendCodePoint(body, value & 0xFFFF);
                break;
            }
            default:
                body += c;
                break;
        }
    }
    // Steps over the closing quote, or over the line end that stopped an unclosed literal; at the
    // end of the source there is nothing to step over.
    if (position < source.size()) ++position;
    return body;
}

// A loose test: a[0] passes, while a bare number or true does not.
bool LooksLikeJson(const std::string& text) {
    return text.size() >= 2 && text.find_first_of("[{") != std::string::npos;
}

}  // namespace

std::vector<std::string> JsonLiteralsOf(const std::string& source) {
    std::vector<std::string> literals;
    std::string pending;  // adjacent literals join into one
    // Runs at the first character that cannot stand between adjacent literals. So "[1," and "2]"
    // on two lines join into [1,2], while a comma or semicolon between them would keep them apart.
    auto flush = [&] {
        if (LooksLikeJson(pending)) literals.push_back(pending);
        pending.clear();
    };
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '/') {
            // Leaves i on the line end, which counts as blank, so a comment between two adjacent
            // literals does not split them.
            i = source.find('\n', i);
            if (i == std::string::npos) break;
            continue;
        }
        if (c == '/' && i + 1 < source.size() && source[i + 1] == '*') {
            i = source.find("*/", i + 2);
            if (i == std::string::npos) break;
            i += 2;
            continue;
        }
        if (c == '\'') {  // a character literal: '"' must not open a string
            i = source.find('\'', i + 1 + (i + 1 < source.size() && source[i + 1] == '\\' ? 1 : 0));
            if (i == std::string::npos) break;
            ++i;
            continue;
        }
        if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"') {
            const std::size_t open = source.find('(', i + 2);
            if (open == std::string::npos) break;
            // The closing mark repeats the delimiter: for R"x([1])x" it is )x" and the body is
            // [1]. The body is copied without undoing escapes, since raw literals have none.
            const std::string close = ")" + source.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = source.find(close, open + 1);
            if (end == std::string::npos) break;
            pending += source.substr(open + 1, end - open - 1);
            i = end + close.size();
            continue;
        }
        if (c == '"') {
            ++i;
            pending += ReadQuotedBody(source, i);
            continue;
        }
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
        // The L of a wide literal must not flush, or L"[1," L"2]" would fall into two pieces.
        const bool prefix =
            c == 'L' && i + 1 < source.size() && (source[i + 1] == '"' || source[i + 1] == 'R');
        if (!blank && !prefix) flush();
        ++i;
    }
    flush();
    return literals;
}

std::vector<std::string> BuildSeedCorpus(const std::wstring& testFolder,
                                         const std::wstring& regressionFolder) {
    // The set also sorts by bytes, so the order of the seeds does not depend on the order in which
    // the folders list their files.
    std::set<std::string> seeds;
    // With an empty folder name the search path would begin with a backslash and mean the root of
    // the current drive.
    if (!testFolder.empty())
        for (const std::string& source : ReadFolderFiles(testFolder, L"*.cpp"))
            for (std::string& literal : JsonLiteralsOf(source)) seeds.insert(std::move(literal));
    if (!regressionFolder.empty())
        for (std::string& input : ReadFolderFiles(regressionFolder, L"*.json"))
            seeds.insert(std::move(input));

    // Shapes the tests build in code rather than spell out.
    const std::string keeper =
        "[{\"ProductID\":\"P1\",\"InstallPath\":\"C:\\\\Prog\\\\A\\\\\",\"Enabled\":true},"
        "{\"ProductID\":\"P2\",\"InstallPath\":\"C:\\\\Prog\\\\B\\\\\",\"Size\":1.5E-7}]";
    seeds.insert(keeper);
    seeds.insert("\xEF\xBB\xBF" + keeper);
    std::string utf16 = "\xFF\xFE";
    // A zero byte after each character is valid UTF-16 little-endian only because keeper is plain
    // ASCII.
    for (char c : keeper) utf16 += std::string{c, '\0'};
    seeds.insert(utf16);
    seeds.insert("{\"a\":{\"b\":[1,2,{\"c\":null}]},/*x*/\"d\"://y\n\"\\u00e9\\ud83d\\ude00\"}");
    seeds.insert(std::string(200, '[') + std::string(200, ']'));
    std::string objects;
    for (int i = 0; i < 200; ++i) objects += "{\"a\":";
    objects += "1" + std::string(200, '}');
    seeds.insert(objects);
    return {seeds.begin(), seeds.end()};
}

}  // namespace jsonfuzz
