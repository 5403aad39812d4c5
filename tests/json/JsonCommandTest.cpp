// prefetchctl json, run as the people who write the files run it: a real
// process, its output and its exit code.
#include <gtest/gtest.h>

#include <windows.h>

#include "rtl/Handles.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

namespace {

struct Result {
    DWORD exitCode = 0;
    std::string out, err;
};

Result RunTool(const testsupport::TempFolder& folder, const std::string& arguments) {
    const std::string tool = testsupport::ExecutableFolder() + "..\\..\\bin\\prefetchctl.exe";
    const std::string outPath = folder / "out.txt", errPath = folder / "err.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueFileHandle out(
        ::CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    UniqueFileHandle err(
        ::CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out.Get();
    startup.hStdError = err.Get();
    std::string commandLine = "\"" + tool + "\" " + arguments;
    PROCESS_INFORMATION process{};
    Result result;
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &process)) {
        result.exitCode = 999;
        return result;
    }
    UniqueKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, 60000);
    ::GetExitCodeProcess(process.hProcess, &result.exitCode);
    out.Reset();
    err.Reset();
    result.out = testsupport::ReadFileBytes(outPath);
    result.err = testsupport::ReadFileBytes(errPath);
    return result;
}

TEST(JsonCommand, PrintsTheSettledDocument) {
    testsupport::TempFolder folder;
    const std::string file = folder.WriteFile(
        "keeper.cfg", "[ {\"productID\":\"A\", \"n\": 0x10, /* c */ \"t\":\"caf\xC3\xA9\"} ]");
    Result ansi = RunTool(folder, "json \"" + file + "\"");
    EXPECT_EQ(ansi.exitCode, 0u);
    EXPECT_EQ(ansi.out,
              "[{\"productID\":\"A\",\"n\":16,\"t\":\"caf\xC3\x83\xC2\xA9\"}]\r\n");  // read as ANSI
    Result utf8 = RunTool(folder, "json \"" + file + "\" --utf8 --formatted");
    EXPECT_EQ(utf8.exitCode, 0u);
    EXPECT_EQ(utf8.out,
              "[\r\n{\r\n  \"productID\":\"A\",\r\n  \"n\":16,\r\n  \"t\":\"caf\xC3\xA9\"\r\n}\r\n]\r\n");
}

TEST(JsonCommand, ErrorsGoToStandardErrorWithExitCode2) {
    testsupport::TempFolder folder;
    const std::string bad = folder.WriteFile("bad.cfg", "[1, {\"a\":1,\"b\"}]");
    Result result = RunTool(folder, "json \"" + bad + "\"");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "<TJsonPair>parse error: \"b\"\r\n");
    Result missing = RunTool(folder, "json \"" + (folder / "none.cfg") + "\"");
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_EQ(missing.err.rfind("Cannot open file \"", 0), 0u);
    EXPECT_EQ(RunTool(folder, "json").exitCode, 2u);
}

}  // namespace
