// prefetchctl json, run as the people who write the files run it: a real
// process, its output and its exit code.
#include <gtest/gtest.h>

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
    EXPECT_EQ(result.err, "<TJsonPair>parse error: \"b\"\r\n");
    Result missing = RunTool("json \"" + (folder / "none.cfg") + "\"");
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_EQ(missing.err.rfind("Cannot open file \"", 0), 0u);
    EXPECT_EQ(RunTool("json").exitCode, 2u);
}

}  // namespace
