// prefetchctl repo, run as a real process against a copy of the reference
// library: what it stores, what it lists, and how it refuses bad arguments.
#include <windows.h>

#include <gtest/gtest.h>

#include "AppRepoTestSupport.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

using apprepotest::Quoted;

namespace {

// Each command is a separate process, so whatever one command leaves for the next has to pass
// through the store file beside the copied library.
class RepoCommand : public testing::Test {
protected:
    void SetUp() override {
        dll_ = folder_ / "QXAppRepo.dll";
        ASSERT_TRUE(::CopyFileA(REFERENCE_DLL, dll_.c_str(), FALSE));
    }
    // The arguments are appended to the command line as they stand, so a test must quote and
    // escape them itself.
    testsupport::ProcessResult Run(const std::string& arguments) const {
        return testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " repo --dll " + Quoted(dll_) + " " +
                                       arguments);
    }
    // arguments in UTF-8, handed over as a UTF-16 command line.
    testsupport::ProcessResult RunWide(const std::string& arguments) const {
        // The two halves are converted separately because their encodings differ: the program and
        // library paths are ANSI text, the arguments UTF-8.
        return testsupport::RunProcess(AnsiToWide(Quoted(PREFETCHCTL_EXE) + " repo --dll " + Quoted(dll_) + " ") +
                                       Utf8ToWide(arguments));
    }
    std::string Store() const { return testsupport::ReadFileBytes(folder_ / "QXAppRepo.store"); }

    testsupport::TempFolder folder_;
    std::string dll_;
};

TEST_F(RepoCommand, AddsUpdatesAndListsProductsWithTheirExtensionValues) {
    // No store file exists yet, and that counts as an empty repository, not as an error.
    EXPECT_EQ(Run("list").out, "no products\r\n");
    // The command line ends the path with two backslashes and a quote, which Windows argument
    // parsing turns into one backslash and a closing quote. With a single backslash the quote
    // would be taken literally and the path would swallow the options after it. The repeated
    // --info options are joined with semicolons into one info text.
    auto added =
        Run("add Writer --version 1.0 --path \"C:\\Program Files\\Writer\\\\\" --info Name=Writer "
            "--info \"Main=w.exe\" --info \"Exccmd=-a=1;-b\"");
    EXPECT_EQ(added.exitCode, 0u) << added.err;
    EXPECT_EQ(added.out, "installed Writer\r\n");
    EXPECT_EQ(Run("add Sheets").out, "installed Sheets\r\n");
    // Adding an ID that exists becomes an update, and the options left out keep their stored
    // values: path and info are unchanged in the listing below.
    EXPECT_EQ(Run("add Writer --version 1.1").out, "updated Writer\r\n");
    EXPECT_EQ(Run("set-ext Writer DarirAraDadadu 1").out, "set Writer DarirAraDadadu\r\n");
    EXPECT_EQ(Run("set-ext Writer Note \"two words\"").exitCode, 0u);
    EXPECT_EQ(Run("delete-ext Writer Note").out, "deleted Writer Note\r\n");
    const auto listed = Run("list");
    EXPECT_EQ(listed.exitCode, 0u) << listed.err;
    // The info line shows the text as stored, the record line the decoded fields. In the Exccmd
    // value "-a=1;-b" the equals sign is stored as &eq% and the semicolon as &lim%, because bare
    // ones separate names from values and fields from each other; cmdline has them back.
    EXPECT_EQ(
        listed.out,
        "Writer\r\n"
        "  version: 1.1\r\n"
        "  path: C:\\Program Files\\Writer\\\r\n"
        "  info: Name=Writer;Main=w.exe;Exccmd=-a&eq%1&lim%-b\r\n"
        "  record: {\"pid\":\"Writer\",\"version\":\"1.1\",\"path\":\"C:\\\\Program Files\\\\Writer\\\\\","
        "\"name\":\"Writer\",\"mainfile\":\"w.exe\",\"cmdline\":\"-a=1;-b\",\"serverid\":\"\","
        "\"serverflie\":\"\",\"eventplan\":\"\"}\r\n"
        "  ext DarirAraDadadu: 1\r\n"
        "Sheets\r\n"
        "  version: \r\n"
        "  path: \r\n"
        "  info: \r\n"
        "  record: {\"pid\":\"Sheets\",\"version\":\"\",\"path\":\"\",\"name\":\"\",\"mainfile\":\"\","
        "\"cmdline\":\"\",\"serverid\":\"\",\"serverflie\":\"\",\"eventplan\":\"\"}\r\n");
    EXPECT_EQ(Run("delete Sheets").out, "deleted Sheets\r\n");
    // Deleting Sheets removes its whole section and leaves Writer's untouched, with the info still
    // in its encoded form.
    EXPECT_EQ(Store(),
              "; QXAppRepo store: UTF-8, one [product ID] section per product\r\n"
              "[Writer]\r\nversion=1.1\r\npath=C:\\Program Files\\Writer\\\r\n"
              "info=Name=Writer;Main=w.exe;Exccmd=-a&eq%1&lim%-b\r\next.DarirAraDadadu=1\r\n");
}

// Cyrillic and CJK are outside the ANSI code page the tests run in (1252):
// through an 8-bit command line they would arrive as question marks.
TEST_F(RepoCommand, ProductIdsPathsAndValuesOutsideTheAnsiCodePageAreStoredAndListedAsTyped) {
    const auto added =
        RunWide("add \"Прога\" --version 2.0β --path \"C:\\Программы\\Прога\" --info Name=Тест名 --info Main=п.exe");
    ASSERT_EQ(added.exitCode, 0u) << added.err;
    // Output is compared as bytes with these literals, so the tool has to print UTF-8 whatever the
    // ANSI code page is.
    EXPECT_EQ(added.out, "installed Прога\r\n");
    EXPECT_EQ(RunWide("set-ext Прога Ключ Значение").out, "set Прога Ключ\r\n");
    EXPECT_EQ(Store(),
              "; QXAppRepo store: UTF-8, one [product ID] section per product\r\n"
              "[Прога]\r\nversion=2.0β\r\npath=C:\\Программы\\Прога\r\ninfo=Name=Тест名;Main=п.exe\r\n"
              "ext.Ключ=Значение\r\n");
    // The store and the repository's answers keep every character; the
    // record the pass reads takes its info fields through the ANSI code
    // page, which cannot hold these.
    const auto listed = Run("list");
    ASSERT_EQ(listed.exitCode, 0u) << listed.err;
    EXPECT_EQ(listed.out,
              "Прога\r\n"
              "  version: 2.0β\r\n"
              "  path: C:\\Программы\\Прога\r\n"
              "  info: Name=Тест名;Main=п.exe\r\n"
              "  record: {\"pid\":\"Прога\",\"version\":\"2.0β\",\"path\":\"C:\\\\Программы\\\\Прога\","
              "\"name\":\"?????\",\"mainfile\":\"?.exe\",\"cmdline\":\"\",\"serverid\":\"\",\"serverflie\":\"\","
              "\"eventplan\":\"\"}\r\n"
              "  ext Ключ: Значение\r\n");
    // The ID must arrive as UTF-16 here too, since question marks would not match the stored
    // product.
    EXPECT_EQ(RunWide("delete Прога").out, "deleted Прога\r\n");
    EXPECT_EQ(Run("list").out, "no products\r\n");
}

// Exit code 2 means the command could not start its work, because of its arguments or a library
// that does not load. Exit code 1 means the library was called and refused.
TEST_F(RepoCommand, BadArgumentsExitWith2AndRefusedCallsWith1) {
    // These cover missing and surplus arguments, an unknown subcommand or option, an option
    // without its value, an --info without an equals sign, and an option that belongs to another
    // subcommand.
    const char* bad[] = {
        "",
        "frobnicate",
        "list extra",
        "add",
        "add A --info NoEquals",
        "add A --version",
        "set-ext A K",
        "delete-ext A",
        "delete A --path C:\\x",
        "list --bogus",
    };
    for (const char* arguments : bad) {
        const auto result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2u) << arguments;
        // The usage text is looked for anywhere in the output, because a message about the
        // particular mistake may come before it.
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << arguments;
        EXPECT_EQ(result.out, "") << arguments;
    }
    // Run always passes the copied library, so this command line is built by hand to name a file
    // that does not exist.
    const auto missing = testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " repo --dll " +
                                                 Quoted(folder_ / "none.dll") + " list");
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_EQ(missing.err.rfind("prefetchctl repo: cannot load ", 0), 0u) << missing.err;

    // Each message names the entry point that refused and puts its result into words: 2 reads "not
    // found" and 1 "bad argument".
    const struct {
        const char* arguments;
        const char* message;
    } refused[] = {
        {"set-ext Nobody K v", "prefetchctl repo: SetAppRepoExt: not found\r\n"},
        {"delete Nobody", "prefetchctl repo: DeleteAppRepo: not found\r\n"},
        {"add \"a;b\"", "prefetchctl repo: InstallAppToRepo: bad argument\r\n"},
    };
    for (const auto& r : refused) {
        const auto result = Run(r.arguments);
        EXPECT_EQ(result.exitCode, 1u) << r.arguments;
        // The comparison is exact, so a refused call must print its one message and no usage text
        // after it.
        EXPECT_EQ(result.err, r.message) << r.arguments;
    }
}

}  // namespace
