// prefetchctl json, run as the people who write the files run it: a real
// process, its output and its exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

using Result = testsupport::ProcessResult;

Result RunTool(const std::string& arguments) {
    return testsupport::RunProcess(
        "\"" + testsupport::ExecutableFolder() + "..\\..\\bin\\prefetchctl.exe\" " + arguments);
}

TEST(JsonCommand, PrintsTheSettledDocument) {
    testsupport::TempFolder folder;
    const std::string file = folder.WriteFile(
        "keeper.cfg", "[ {\"productID\":\"A\", \"n\": 0x10, /* c */ \"t\":\"caf\xC3\xA9\"} ]");
    Result ansi = RunTool("json \"" + file + "\"");
    EXPECT_EQ(ansi.exitCode, 0u);
    EXPECT_EQ(ansi.out,
              "[{\"productID\":\"A\",\"n\":16,\"t\":\"caf\xC3\x83\xC2\xA9\"}]\r\n");  // read as ANSI
    Result utf8 = RunTool("json \"" + file + "\" --utf8 --formatted");
    EXPECT_EQ(utf8.exitCode, 0u);
    EXPECT_EQ(utf8.out,
              "[\r\n{\r\n  \"productID\":\"A\",\r\n  \"n\":16,\r\n  \"t\":\"caf\xC3\xA9\"\r\n}\r\n]\r\n");
}

TEST(JsonCommand, ErrorsGoToStandardErrorWithExitCode2) {
    testsupport::TempFolder folder;
    const std::string bad = folder.WriteFile("bad.cfg", "[1, {\"a\":1,\"b\"}]");
    Result result = RunTool("json \"" + bad + "\"");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, bad +
                              ":1:15: expected ':' after the name '\"b\"'; without it the reader cannot read "
                              "the text at all\r\n");
    // A path that is no file says what it is.
    const struct {
        std::string path;
        const char* message;
    } paths[] = {
        {folder / "none.cfg", ": no such file\r\n"},
        {folder.Path().substr(0, folder.Path().size() - 1), " is a folder, not a file\r\n"},
    };
    for (const auto& each : paths) {
        Result unusable = RunTool("json \"" + each.path + "\"");
        EXPECT_EQ(unusable.exitCode, 2u) << each.path;
        EXPECT_EQ(unusable.err, "prefetchctl json: " + each.path + each.message);
    }
    EXPECT_EQ(RunTool("json").exitCode, 2u);
}

// A text the reader cannot read at all: the place where it stopped, by line
// and column, and what was expected there, in words and without the name of
// a class of the reader; with and without --strict.
TEST(JsonCommand, AReadErrorSaysWhereAndWhatWasExpected) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        // The most common typo: a ',' left out between two members.
        {"[{\"productID\": \"K1\", \"exe\": \"C:\\\\a.exe\"},\r\n {\"productID\": \"K2\" \"exe\": "
         "\"C:\\\\b.exe\"}]",
         ":2:21: expected ',' before '\"exe\"', after the value '\"K2\"' of member '\"productID\"'; without "
         "it "
         "the reader cannot read the text at all"},
        {"{\"a\": [1, 2] \"b\": 2}",
         ":1:14: expected ',' before '\"b\"', after the value '[1, 2]' of member '\"a\"'; without it the "
         "reader "
         "cannot read the text at all"},
        {"{\"a\": 1 b: 2}",
         ":1:9: expected ',' before 'b', after the value '1' of member '\"a\"'; without it the reader cannot "
         "read "
         "the text at all"},
        {"{\"a\" 1}",
         ":1:6: expected ':' after the name '\"a\"'; without it the reader cannot read the text at all"},
        {"{\"a\": 1: 2}", ":1:8: a second ':' in member '\"a\"', so the reader cannot read the text at all"},
        // The first place the reader stops, not a lenient spot before it.
        {"[1,,2, {\"a\": {\"b\": 1 \"c\": 2}}]",
         ":1:22: expected ',' before '\"c\"', after the value '1' of member '\"b\"'; without it the reader "
         "cannot read the text at all"},
    };
    testsupport::TempFolder folder;
    for (const auto& c : cases) {
        const std::string file = folder.WriteFile("typo.cfg", c.text);
        for (const char* strict : {"", " --strict"}) {
            const Result result = RunTool("json \"" + file + "\"" + strict);
            EXPECT_EQ(result.exitCode, 2u) << c.text;
            EXPECT_EQ(result.out, "") << c.text;
            EXPECT_EQ(result.err, file + c.message + "\r\n") << c.text << strict;
        }
    }
    // Where the check finds no such place, the reader's own words, less the class.
    const std::string file = folder.WriteFile("typo.cfg", "{: 1}");
    EXPECT_EQ(RunTool("json \"" + file + "\"").err, "prefetchctl json: parse error: : 1\r\n");
}

// Each text as the lenient reader prints it, and the spots --strict lists
// (after the file's path); without --strict the same output, exit 0 and one
// line on standard error.
TEST(JsonCommand, StrictListsEachSpotTheReaderReadsAsNullOrDrops) {
    const struct {
        const char* text;
        const char* out;
        std::vector<std::string> spots;
    } cases[] = {
        {"{\"a\": [1, 2,}", "{\"a\":null}", {":1:7: '[' is not closed, so '[1, 2,}' reads as null"}},
        {"{\"a\":[1,2", "null", {":1:1: '{' is not closed, so '{\"a\":[1,2' reads as null"}},
        {"hello world", "null", {":1:1: 'hello world' is not a JSON value and reads as null"}},
        // Numbers as the reader and writer take them: out of range, or
        // more digits than the writer keeps.
        {"{\"a\": 1e400, \"b\": 1e-400}", "{\"a\":INF,\"b\":0}",
         {":1:7: the number '1e400' is out of range: it reads as infinite and is written INF, which is not JSON",
          ":1:19: the number '1e-400' is too small to hold: it reads as 0"}},
        {"[12345678901234567890, 1.5, 9223372036854775807]", "[1.23456789012346E19,1.5,9223372036854775807]",
         {":1:2: the number '12345678901234567890' has 20 significant digits: it is read as floating point and "
          "written back with 15"}},
        {"{\"a\": [1] x}",
         "{\"a\":null}",
         {":1:7: text follows the value that ends at 1:9, so '[1] x' reads as null"}},
        // The search for a closing bracket steps over strings but not over
        // comments: the ']' in the comment closes the inner array, and the
        // comment, trimmed off the end of the piece, takes it away again.
        {"[[1 /* ] */, 2]]",
         "[null,null]",
         {":1:2: '[' is not closed, so '[1' reads as null",
          ":1:14: '2]' is not a JSON value and reads as null"}},
        // Spots are placed by line and column, in text order.
        {"[1,,2,\r\n {\"a\":1, \"b\":,},\r\n 3 // three\r\n ,4,]",
         "[1,2,{\"a\":1,\"b\":null},null,4,null]",
         {":1:4: an empty element before this ',' is dropped",
          ":2:13: member '\"b\"' has no value after its ':' and reads as null",
          ":2:14: this ',' before the closing '}' adds a member with no name, which is left out when written",
          ":3:2: '3 // three' is not a JSON value and reads as null",
          ":4:4: this ',' before the closing ']' adds a null element"}},
        {"{\"a\"::1}", "{\"a\":1}", {":1:6: this extra ':' is dropped"}},
        // A piece that ends with "*/" and holds no "/*" is trimmed away whole.
        {"[1, 2 */]", "[1,null]", {":1:5: '2 */' is trimmed away as a comment and reads as null"}},
        // The reader closes an open bracket with its container's own.
        {"[[1]",
         "[[1]]",
         {":1:2: '[' is not closed; the reader ends it at its container's closing ']' at 1:4"}},
        {"7", "{}", {":1:1: the text '7' is too short to be read; the document stays {}"}},
        {" \r\n", "{}", {":1:1: the text holds no JSON value; the document stays {}"}},
    };
    for (const auto& c : cases) {
        testsupport::TempFolder folder;
        const std::string file = folder.WriteFile("t.cfg", c.text);
        const Result strict = RunTool("json --strict \"" + file + "\"");
        EXPECT_EQ(strict.exitCode, 2u) << c.text;
        EXPECT_EQ(strict.out, std::string(c.out) + "\r\n") << c.text;
        std::string expected;
        for (const std::string& spot : c.spots) expected += file + spot + "\r\n";
        EXPECT_EQ(strict.err, expected) << c.text;

        const Result lenient = RunTool("json \"" + file + "\"");
        EXPECT_EQ(lenient.exitCode, 0u) << c.text;
        EXPECT_EQ(lenient.out, strict.out) << c.text;
        EXPECT_EQ(testsupport::SplitCrLfLines(lenient.err).size(), 1u) << lenient.err;
        EXPECT_EQ(lenient.err.rfind("prefetchctl json: " + file + " is not clean JSON: ", 0), 0u)
            << lenient.err;
    }
}

// A UTF-8 text's bytes that are not UTF-8 read as U+FFFD: --strict names them.
TEST(JsonCommand, StrictNamesBytesOfAUtf8TextThatAreNotUtf8) {
    testsupport::TempFolder folder;
    const std::string file = folder.WriteFile("u.cfg", "[\"caf\xE9\",\r\n \"ok\xC3\xA9\", \"\xED\xA0\x80x\"]");
    const Result strict = RunTool("json --utf8 --strict \"" + file + "\"");
    EXPECT_EQ(strict.exitCode, 2u);
    // How many U+FFFD a bad sequence becomes is the system's conversion's choice.
    EXPECT_EQ(strict.out.rfind("[\"caf\xEF\xBF\xBD\",\"ok\xC3\xA9\",\"\xEF\xBF\xBD", 0), 0u) << strict.out;
    EXPECT_EQ(strict.err, file + ":1:6: the bytes E9 are not UTF-8: the reader reads U+FFFD in their place\r\n" + file +
                              ":2:10: the bytes ED A0 80 are not UTF-8: the reader reads U+FFFD in their place\r\n");
    // Read in the ANSI code page the same bytes are characters of their own.
    EXPECT_EQ(RunTool("json --strict \"" + file + "\"").exitCode, 0u);
}

// Control characters: the document printed back escapes them (a raw one
// is no JSON), an escaped NUL is a valid string, a name the system takes
// for a device is refused rather than read as an empty text, and NUL bytes
// (UTF-16 saved without a byte-order mark) are a spot, since the pass reads
// such a text as 8-bit characters and finds none of its names.
TEST(JsonCommand, ControlCharactersAndNulBytes) {
    testsupport::TempFolder folder;
    std::string utf16;
    for (const char c : std::string("[{\"productID\":\"A\"}]")) utf16 += std::string(1, c) + '\0';
    const struct {
        std::string name;
        std::string bytes;
        std::string arguments;
        unsigned long exitCode;
        std::string out;
        std::string err;  // a text standard error holds
    } cases[] = {
        {"ctl.json", "[\"a\\u0001b\", \"\\u001b[2J\", \"\x1f\"]", "", 0,
         "[\"a\\u0001b\",\"\\u001b[2J\",\"\\u001f\"]\r\n", ""},
        {"zero.json", "[\"a\\u0000b\"]", "--strict", 0, "[\"a\\u0000b\"]\r\n", ""},
        {"nul.json", "", "--strict", 2, "", "nul.json: the system takes this name for a device, not a file"},
        {"utf16.cfg", utf16, "--strict", 2, "",
         "utf16.cfg:1:2: 19 NUL bytes: the text looks like UTF-16 without a byte-order mark"},
        {"nuls.cfg", std::string("[\"a\0\"]", 6), "--strict", 2, "",
         "nuls.cfg:1:4: 1 NUL byte: the reader reads each as a character U+0000"},
    };
    for (const auto& each : cases) {
        const std::string file =
            each.bytes.empty() ? folder / each.name : folder.WriteFile(each.name, each.bytes);
        const Result result = RunTool("json \"" + file + "\" " + each.arguments);
        EXPECT_EQ(result.exitCode, each.exitCode) << each.name << "\n" << result.out << result.err;
        if (!each.out.empty()) {
            EXPECT_EQ(result.out, each.out) << each.name;
        }
        EXPECT_NE(result.err.find(each.err), std::string::npos) << each.name << "\n" << result.err;
    }
}

// The reader's extensions read as meant, so they are not spots; and a
// bracket or quote inside a string is no bracket.
TEST(JsonCommand, StrictAcceptsTheReadersExtensions) {
    testsupport::TempFolder folder;
    const std::string file = folder.WriteFile(
        "ok.cfg",
        "[ {productID: \"A\", \"n\": 0x1F, \"m\": $10, \"p\": +3, \"on\": TRUE, \"x\": Null, // c\r\n"
        "   /* c */ \"s\": \"a]\\\"}[\", \"f\": 1e3 /* c */}, [], {} ]\r\n");
    const Result result = RunTool("json --strict \"" + file + "\"");
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "[{\"productID\":\"A\",\"n\":31,\"m\":16,\"p\":3,\"on\":true,\"x\":null,\"s\":\"a]\\\"}[\","
              "\"f\":1000},[],{}]\r\n");
}

// Nesting costs the check no stack and no second walk: a deep text with
// an open bracket at every level is checked within the time limit, and the
// list stops after the first hundred spots.
TEST(JsonCommand, StrictCheckOfADeepTextEnds) {
    testsupport::TempFolder folder;
    const int depth = 20000;
    const std::string file = folder.WriteFile("deep.cfg", std::string(depth, '[') + "]");
    const Result result =
        testsupport::RunProcess("\"" + testsupport::ExecutableFolder() +
                                    "..\\..\\bin\\prefetchctl.exe\" json --strict \"" + file + "\"",
                                60000);
    EXPECT_EQ(result.exitCode, 2u);
    const std::vector<std::string> lines = testsupport::SplitCrLfLines(result.err);
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_EQ(lines[0],
              file + ":1:2: '[' is not closed; the reader ends it at its container's closing ']' at 1:" +
                  std::to_string(depth + 1));
    EXPECT_EQ(lines[100], "prefetchctl json: and " + std::to_string(depth - 1 - 100) + " more spots");
}

}  // namespace
