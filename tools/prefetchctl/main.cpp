// prefetchctl: the project's command-line host and diagnostic tool.
#include "Command.h"

#include <cstdio>
#include <exception>
#include <string>

namespace prefetchctl {
std::vector<CommandInfo>& Commands() {
    static std::vector<CommandInfo> commands;
    return commands;
}
}  // namespace prefetchctl

namespace {
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage:\n");
    for (const auto& command : prefetchctl::Commands()) std::fprintf(out, "%s\n", command.usage);
    std::fprintf(out, "  prefetchctl --help\n");
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    for (const auto& command : prefetchctl::Commands()) {
        if (name != command.name) continue;
        try {
            return command.run(std::vector<std::string>(argv + 2, argv + argc));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 2;
        }
    }
    std::fprintf(stderr, "prefetchctl: unknown command \"%s\"\n", name.c_str());
    PrintUsage(stderr);
    return 2;
}
