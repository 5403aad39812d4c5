// prefetchctl's subcommands. Each lives in its own file and registers itself
// with a PrefetchCommand object at namespace scope, so that adding a command
// touches nothing else: its name, its usage lines and its full help text all
// come with the registration, and `prefetchctl --help` and
// `prefetchctl NAME --help` are built from them.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace prefetchctl {

// Receives the arguments after the command's name in the ANSI code page, as
// the library takes 8-bit text; returns the exit code. An argument that the
// code page cannot hold is refused before the command runs, so no command
// ever sees a '?' that was not typed.
using CommandFunction = int (*)(const std::vector<std::string>& arguments);
// The same with the arguments as typed (UTF-16), for a command that hands
// text on as wide text.
using WideCommandFunction = int (*)(const std::vector<std::wstring>& arguments);

struct CommandInfo {
    const char* name;
    // One or more lines, each starting with "  prefetchctl <name>", and
    // indented lines on what the command does.
    const char* usage;
    CommandFunction run = nullptr;
    // The options and the exit codes in full, shown under the usage by
    // `prefetchctl <name> --help`; may be nullptr.
    const char* help = nullptr;
    // Set instead of run by a command that takes its arguments as UTF-16.
    WideCommandFunction runWide = nullptr;
};

std::vector<CommandInfo>& Commands();

struct PrefetchCommand {
    explicit PrefetchCommand(CommandInfo info) { Commands().push_back(info); }
};

// The one wording for an option given without its value, and for a value
// the option cannot take, whatever the command:
//   prefetchctl plan: option --from needs a value
//   prefetchctl check: option --budget takes a number of bytes above 0, not "x"
// takes says what the option takes, as the rest of "option --budget takes ...".
std::string MissingValueMessage(const std::string& command, const std::string& option);
std::string BadValueMessage(const std::string& command, const std::string& option, const std::string& value,
                            const std::string& takes);
// The same without "prefetchctl COMMAND: ", for a command that puts its own
// name in front of its messages and takes its arguments as typed.
std::wstring MissingValueText(const std::wstring& option);
std::wstring BadValueText(const std::wstring& option, const std::wstring& value, const std::wstring& takes);

// A command line the command cannot take. Its message is the whole first
// line ("prefetchctl run: unexpected argument \"--frob\""); whoever runs
// the command prints it with the command's usage under it and exits with 2,
// so that every command answers a mistake the same way.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes text to out as UTF-8, whatever the console's code page: the
// commands that take their arguments as UTF-16 print them this way.
void WriteUtf8(std::FILE* out, const std::wstring& text);

}  // namespace prefetchctl
