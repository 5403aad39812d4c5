// prefetchctl's subcommands. Each lives in its own file and registers itself
// with a PrefetchCommand object at namespace scope, so that adding a command
// touches nothing else.
#pragma once

#include <string>
#include <vector>

namespace prefetchctl {

// Receives the arguments after the command's name; returns the exit code.
using CommandFunction = int (*)(const std::vector<std::string>& arguments);

struct CommandInfo {
    const char* name;
    const char* usage;  // one or more lines, each starting with "prefetchctl <name>"
    CommandFunction run;
};

std::vector<CommandInfo>& Commands();

struct PrefetchCommand {
    explicit PrefetchCommand(CommandInfo info) { Commands().push_back(info); }
};

}  // namespace prefetchctl
