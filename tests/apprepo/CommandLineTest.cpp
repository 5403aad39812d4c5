// prefetchctl's command line as a whole, run as a real process: the help
// every command registers, --version, the one wording for an option without
// its value, and an argument that a command taking 8-bit text cannot be
// given. It lives beside the repo command's tests, which share the tool.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppRepoTestSupport.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

using apprepotest::Quoted;

namespace {

testsupport::ProcessResult RunTool(const std::string& arguments) {
    return testsupport::RunProcess(Quoted(PREFETCHCTL_EXE) + " " + arguments);
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every command with every option it takes: the overview names each
// command, and each command's own help names each option.
TEST(PrefetchctlCommandLine, HelpDescribesEveryCommandAndOptionAndExitsWith0) {
    const struct {
        const char* command;
        std::vector<std::string> options;
    } commands[] = {
        {"check", {"--files", "--json", "--system-drive"}},
        {"json", {"--formatted", "--utf8", "--strict"}},
        {"plan", {"--from", "--count", "--start", "--end"}},
        {"repo", {"--dll", "--version", "--path", "--info", "list", "add", "delete", "set-ext", "delete-ext"}},
        {"run", {"--dll", "--system-drive", "--no-account"}},
        {"service", {"--seconds", "--dll", "--system-drive", "--no-account"}},
    };
    for (const char* asked : {"--help", "-h"}) {
        const auto overview = RunTool(asked);
        EXPECT_EQ(overview.exitCode, 0u) << asked;
        EXPECT_EQ(overview.err, "") << asked;
        for (const auto& c : commands)
            EXPECT_TRUE(Contains(overview.out, std::string("\r\n  prefetchctl ") + c.command + " ")) << c.command;
    }
    for (const auto& c : commands) {
        // Also after other arguments, and whatever they are.
        for (const std::string& arguments : {std::string(c.command) + " --help", std::string(c.command) + " x -h"}) {
            const auto help = RunTool(arguments);
            EXPECT_EQ(help.exitCode, 0u) << arguments;
            EXPECT_EQ(help.out.rfind(std::string("usage:\r\n  prefetchctl ") + c.command, 0), 0u) << help.out;
            for (const std::string& option : c.options)
                EXPECT_TRUE(Contains(help.out, option)) << c.command << " " << option << "\n" << help.out;
        }
    }
}

TEST(PrefetchctlCommandLine, VersionAndUsageErrors) {
    const auto version = RunTool("--version");
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out.rfind("prefetchctl ", 0), 0u) << version.out;

    const auto none = RunTool("");
    EXPECT_EQ(none.exitCode, 2u);
    EXPECT_EQ(none.err.rfind("usage:\r\n", 0), 0u) << none.err;
    const auto unknown = RunTool("frobnicate");
    EXPECT_EQ(unknown.exitCode, 2u);
    EXPECT_EQ(unknown.err.rfind("prefetchctl: unknown command \"frobnicate\"\r\n", 0), 0u) << unknown.err;

    // An option without its value, and a value the option cannot take, are
    // worded the same way by every command, with the command's usage under them.
    const struct {
        const char* arguments;
        const char* message;
    } mistakes[] = {
        {"plan 3900 --from", "option --from needs a value"},
        {"plan 3900 --count", "option --count needs a value"},
        {"repo add A --info", "option --info needs a value"},
        {"repo list --dll", "option --dll needs a value"},
        {"run --dll", "option --dll needs a value"},
        {"run --system-drive", "option --system-drive needs a value"},
        {"check --system-drive", "option --system-drive needs a value"},
        {"check --budget", "option --budget needs a value"},
        {"service --seconds", "option --seconds needs a value"},
        {"learn C:\\ --seconds", "option --seconds needs a value"},
        {"learn C:\\ --out", "option --out needs a value"},
        {"check --budget 0", "option --budget takes a number of bytes above 0, not \"0\""},
        {"check --budget -5", "option --budget takes a number of bytes above 0, not \"-5\""},
        {"check --budget 1k", "option --budget takes a number of bytes above 0, not \"1k\""},
        {"plan 3900 --count x", "option --count takes a count from 0 to 2147483647, not \"x\""},
        {"repo add A --info NoEquals", "option --info takes KEY=VALUE, not \"NoEquals\""},
        {"service --seconds x",
         "option --seconds takes a whole number of seconds from 0 to 4294967, not \"x\""},
        {"learn C:\\ --seconds 0 -- x.exe",
         "option --seconds takes a whole number of seconds from 1 to 86400, not \"0\""},
    };
    for (const auto& m : mistakes) {
        const auto result = RunTool(m.arguments);
        EXPECT_EQ(result.exitCode, 2u) << m.arguments;
        EXPECT_EQ(result.out, "") << m.arguments;
        const std::string command = std::string(m.arguments).substr(0, std::string(m.arguments).find(' '));
        EXPECT_EQ(
            result.err.rfind(
                "prefetchctl " + command + ": " + m.message + "\r\nusage:\r\n  prefetchctl " + command, 0),
            0u)
            << m.arguments << ": " << result.err;
    }

    // "help" is --help, and "help COMMAND" the command's help.
    const auto help = RunTool("help");
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_EQ(help.out, RunTool("--help").out);
    const auto helpRun = RunTool("help run");
    EXPECT_EQ(helpRun.exitCode, 0u);
    EXPECT_EQ(helpRun.out, RunTool("run --help").out);
    // Help for a command there is not is a usage error, not the overview.
    const auto helpFrob = RunTool("help frob");
    EXPECT_EQ(helpFrob.exitCode, 2u);
    EXPECT_EQ(helpFrob.out, "");
    EXPECT_EQ(helpFrob.err.rfind("prefetchctl help: no command \"frob\"\r\nusage:\r\n", 0), 0u)
        << helpFrob.err;
    EXPECT_EQ(RunTool("help run check").exitCode, 2u);
}

// --system-drive takes a drive with or without its backslash, and warns
// about one that does not exist.
TEST(PrefetchctlCommandLine, SystemDriveIsTakenAsSystemDriveIsWritten) {
    const auto withBackslash = RunTool("check --system-drive C:\\");
    EXPECT_NE(withBackslash.out.find("keeper list C:\\Talwick\\KDEnvUpdate\\QXbgupKeeper.cfg"), std::string::npos)
        << withBackslash.out;
    EXPECT_EQ(withBackslash.err.find("warning"), std::string::npos) << withBackslash.err;
    const auto missing = RunTool("check --system-drive C:\\no-such-folder");
    EXPECT_EQ(missing.exitCode, 1u);
    EXPECT_EQ(missing.err.rfind("prefetchctl check: warning: the system drive \"C:\\no-such-folder\" does not exist", 0), 0u)
        << missing.err;
}

// A command that takes 8-bit text refuses what the ANSI code page cannot
// hold, rather than working on the question marks best fit would make.
TEST(PrefetchctlCommandLine, AnArgumentOutsideTheAnsiCodePageIsRefusedWhereTextIs8Bit) {
    const auto result = testsupport::RunProcess(AnsiToWide(Quoted(PREFETCHCTL_EXE)) + L" plan \"0 Прога\"");
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("prefetchctl plan: the argument \"0 Прога\" has characters outside the ANSI code page", 0),
              0u)
        << result.err;
}

}  // namespace
