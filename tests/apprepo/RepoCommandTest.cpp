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
    EXPECT_EQ(Run("list").out, "no products\r\n");
    auto added =
        Run("add Writer --version 1.0 --path \"C:\\Program Files\\Writer\\\\\" --info Name=Writer "
            "--info \"Main=w.exe\" --info \"Exccmd=-a=1;-b\"");
    EXPECT_EQ(added.exitCode, 0u) << added.err;
    EXPECT_EQ(added.out, "installed Writer\r\n");
    EXPECT_EQ(Run("add Sheets").out, "installed Sheets\r\n");
    // An add names what it changed, and says so when it changed nothing.
    EXPECT_EQ(Run("add Writer --version 1.1").out, "updated Writer: version \"1.0\" -> \"1.1\"\r\n");
    EXPECT_EQ(
        Run("add Writer --version 1.1 --info Name=Writer --info Main=w.exe --info \"Exccmd=-a=1;-b\"").out,
        "unchanged Writer: the fields given hold these values already\r\n");
    const auto nothing = Run("add Writer");
    EXPECT_EQ(nothing.exitCode, 1u);
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(
        nothing.err,
        "prefetchctl repo: nothing changed: Writer is listed already, and no --version, --path or --info "
        "says what to update\r\n");
    EXPECT_EQ(Run("set-ext Writer DarirAraDadadu 1").out, "set Writer DarirAraDadadu\r\n");
    EXPECT_EQ(Run("set-ext Writer Note \"two words\"").exitCode, 0u);
    EXPECT_EQ(Run("delete-ext Writer Note").out, "deleted Writer Note\r\n");
    const auto listed = Run("list");
    EXPECT_EQ(listed.exitCode, 0u) << listed.err;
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

TEST_F(RepoCommand, BadArgumentsExitWith2AndRefusedCallsWith1) {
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
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << arguments;
        EXPECT_EQ(result.out, "") << arguments;
    }
    // What the store cannot hold, and a library that cannot be used, named in words.
    const std::string textFile = folder_ / "text.dll";
    testsupport::WriteFileBytes(textFile, "not a library");
    const struct {
        std::string arguments;
        std::string message;
    } named[] = {
        {"add \"\"", "prefetchctl repo: a product ID may not be empty\r\nusage:"},
        {"add \"a;b\"", "prefetchctl repo: the product ID \"a;b\" holds \";\""},
        {"set-ext Writer \"\" V", "prefetchctl repo: an extension key may not be empty\r\nusage:"},
        {"set-ext Writer K=1 V", "prefetchctl repo: the extension key \"K=1\" holds \"=\""},
        {"delete \"x;y\"", "prefetchctl repo: the product ID \"x;y\" holds \";\""},
    };
    for (const auto& n : named) {
        const auto result = Run(n.arguments);
        EXPECT_EQ(result.exitCode, 2u) << n.arguments;
        EXPECT_EQ(result.err.rfind(n.message, 0), 0u) << n.arguments << ": " << result.err;
    }
    const struct {
        std::string dll;
        std::string message;
    } unusable[] = {
        {folder_ / "none.dll", ": no such file\r\n"},
        {folder_.Path().substr(0, folder_.Path().size() - 1), ": a folder, not a library\r\n"},
        {textFile, ": not a 32-bit Windows library (error 193)\r\n"},
        {"kernel32.dll", "kernel32.dll is not a repository library: it does not export GetAppRepoPIDList\r\n"},
    };
    for (const auto& u : unusable) {
        const auto result =
            testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " repo --dll " + Quoted(u.dll) + " list");
        EXPECT_EQ(result.exitCode, 2u) << u.dll;
        EXPECT_NE(result.err.find(u.message), std::string::npos) << u.dll << ": " << result.err;
    }

    const struct {
        const char* arguments;
        const char* message;
    } refused[] = {
        {"set-ext Nobody K v",
         "prefetchctl repo: no product \"Nobody\" is listed (`prefetchctl repo list` lists them)\r\n"},
        {"delete Nobody",
         "prefetchctl repo: no product \"Nobody\" is listed (`prefetchctl repo list` lists them)\r\n"},
        {"delete-ext Nobody K",
         "prefetchctl repo: no product \"Nobody\" is listed (`prefetchctl repo list` lists them)\r\n"},
        {"delete-ext Listed Nope",
         "prefetchctl repo: the product \"Listed\" has no extension value \"Nope\" (`prefetchctl repo list` "
         "shows its "
         "values)\r\n"},
    };
    ASSERT_EQ(Run("add Listed").exitCode, 0u);
    for (const auto& r : refused) {
        const auto result = Run(r.arguments);
        EXPECT_EQ(result.exitCode, 1u) << r.arguments;
        EXPECT_EQ(result.err, r.message) << r.arguments;
    }
}

// The product-ID list is one answer of at most 10239 characters: an add that
// would push it past that is refused, and a store written past it by hand
// lists what the repository answers and says that the rest is cut.
TEST_F(RepoCommand, TheProductIdListStaysWithinItsAnswer) {
    const std::string filler(1000, 'P');
    std::string store;
    for (int i = 0; i < 10; ++i) store += "[" + filler + std::to_string(i) + "]\r\nversion=1\r\n";
    testsupport::WriteFileBytes(folder_ / "QXAppRepo.store", store);  // 10 x 1002 characters listed
    const auto refused = Run("add " + std::string(300, 'Q'));
    EXPECT_EQ(refused.exitCode, 1u) << refused.err;
    EXPECT_NE(refused.err.find("the repository's product-ID list would hold 10321 characters, more than the "
                               "10239 its answer carries"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(Run("add Short").exitCode, 0u);

    store += "[" + filler + "X]\r\nversion=1\r\n";
    testsupport::WriteFileBytes(folder_ / "QXAppRepo.store", store);
    const auto list = Run("list");
    EXPECT_EQ(list.exitCode, 0u) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_NE(list.out.find(filler + "9\r\n"), std::string::npos);
    EXPECT_EQ(list.out.find(filler + "X"), std::string::npos) << "the cut ID is not queried";
    EXPECT_NE(list.out.find("the repository's product-ID list reaches its limit of 10239 characters and may be cut"),
              std::string::npos)
        << list.out;
}

}  // namespace
