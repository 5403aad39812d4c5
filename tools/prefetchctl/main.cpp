// prefetchctl: the project's command-line host and diagnostic tool. The
// command line is taken as UTF-16 (wmain), so product IDs, paths and values
// outside the ANSI code page reach the commands that take wide text intact;
// a command that takes 8-bit text gets its arguments in the ANSI code page,
// and an argument that code page cannot hold is refused rather than turned
// into question marks.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "Command.h"
#include "rtl/Text.h"

#ifndef PREFETCHCTL_VERSION
#define PREFETCHCTL_VERSION "unknown"
#endif

namespace prefetchctl {

std::vector<CommandInfo>& Commands() {
    static std::vector<CommandInfo> commands;
    return commands;
}

void WriteUtf8(std::FILE* out, const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
}

std::wstring MissingValueText(const std::wstring& option) {
    return L"option " + option + L" needs a value";
}

std::wstring BadValueText(const std::wstring& option, const std::wstring& value, const std::wstring& takes) {
    return L"option " + option + L" takes " + takes + L", not \"" + value + L"\"";
}

// The 8-bit commands' arguments are in the ANSI code page, which the wide
// text holds exactly, so the round trip changes nothing.
std::string MissingValueMessage(const std::string& command, const std::string& option) {
    return "prefetchctl " + command + ": " + WideToAnsi(MissingValueText(AnsiToWide(option)));
}

std::string BadValueMessage(const std::string& command, const std::string& option, const std::string& value,
                            const std::string& takes) {
    return "prefetchctl " + command + ": " +
           WideToAnsi(BadValueText(AnsiToWide(option), AnsiToWide(value), AnsiToWide(takes)));
}

}  // namespace prefetchctl

namespace {

using prefetchctl::CommandInfo;
using prefetchctl::WriteUtf8;

const char kGeneralHelp[] =
    "  prefetchctl --help | -h | help   this text\n"
    "  prefetchctl COMMAND --help       the command's options in full (also: help COMMAND)\n"
    "  prefetchctl --version            the tool's version\n"
    "exit codes: 0 done, 1 the command ran and found nothing or was refused,\n"
    "2 a usage or environment error (the message says which), 3 (run, service) the pass\n"
    "ran but what it read is not known";


// By name, so that the order does not depend on the order the files are linked in.
void PrintOverview(std::FILE* out) {
    std::vector<const CommandInfo*> commands;
    for (const CommandInfo& command : prefetchctl::Commands()) commands.push_back(&command);
    std::sort(commands.begin(), commands.end(),
              [](const CommandInfo* a, const CommandInfo* b) { return std::string(a->name) < b->name; });
    std::fprintf(out, "usage:\n");
    for (const CommandInfo* command : commands) std::fprintf(out, "%s\n", command->usage);
    std::fprintf(out, "%s\n", kGeneralHelp);
}

void PrintCommandHelp(const CommandInfo& command) {
    std::printf("usage:\n%s\n", command.usage);
    if (command.help) std::printf("%s\n", command.help);
}

const CommandInfo* FindCommand(const std::wstring& name) {
    for (const CommandInfo& command : prefetchctl::Commands())
        if (name == AnsiToWide(command.name)) return &command;
    return nullptr;
}

// The ANSI code page's bytes of text, or nothing when a character has no
// exact counterpart there (best fit would turn a Cyrillic letter into '?'
// or a fullwidth one into its ASCII look-alike).
std::optional<std::string> ExactAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    // A system whose ANSI code page is UTF-8 holds every character; that
    // code page takes neither the flag nor the default-character report,
    // and refuses a lone surrogate outright.
    const bool utf8 = ::GetACP() == CP_UTF8;
    constexpr DWORD kErrorOnInvalidChars = 0x80;  // WC_ERR_INVALID_CHARS, declared for Vista targets only
    const DWORD flags = utf8 ? kErrorOnInvalidChars : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultReport = utf8 ? nullptr : &usedDefault;
    const int size =
        ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr, usedDefaultReport);
    if (size <= 0 || usedDefault) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, text.data(), length, bytes.data(), size, nullptr, usedDefaultReport);
    if (usedDefault) return std::nullopt;
    return bytes;
}

int RunCommandAsTyped(const CommandInfo& command, const std::vector<std::wstring>& arguments) {
    if (command.runWide) return command.runWide(arguments);
    std::vector<std::string> ansi;
    for (const std::wstring& argument : arguments) {
        std::optional<std::string> bytes = ExactAnsi(argument);
        if (!bytes) {
            WriteUtf8(stderr, L"prefetchctl " + AnsiToWide(command.name) + L": the argument \"" + argument +
                                  L"\" has characters outside the ANSI code page (" +
                                  std::to_wstring(::GetACP()) + L"), which this command's text is in\n");
            return 2;
        }
        ansi.push_back(std::move(*bytes));
    }
    return command.run(ansi);
}

int RunCommand(const CommandInfo& command, const std::vector<std::wstring>& arguments) {
    try {
        return RunCommandAsTyped(command, arguments);
    } catch (const prefetchctl::UsageError& e) {
        std::fprintf(stderr, "%s\nusage:\n%s\n", e.what(), command.usage);
        return 2;
    }
}

bool AsksForHelp(const std::vector<std::wstring>& arguments) {
    for (const std::wstring& argument : arguments) {
        if (argument == L"--") return false;  // what follows belongs to another program
        if (argument == L"--help" || argument == L"-h") return true;
    }
    return false;
}

int Main(const std::vector<std::wstring>& arguments) {
    if (arguments.empty()) {
        PrintOverview(stderr);
        return 2;
    }
    const std::wstring& name = arguments[0];
    if (name == L"help" && arguments.size() >= 2) {
        const CommandInfo* command = FindCommand(arguments[1]);
        if (command && arguments.size() == 2) {
            PrintCommandHelp(*command);
            return 0;
        }
        WriteUtf8(stderr,
                  L"prefetchctl help: " +
                      (command ? L"unexpected argument \"" + arguments[2] + L"\" (one COMMAND at most)"
                               : L"no command \"" + arguments[1] + L"\"") +
                      L"\n");
        PrintOverview(stderr);
        return 2;
    }
    if (name == L"--help" || name == L"-h" || name == L"help") {
        PrintOverview(stdout);
        return 0;
    }
    if (name == L"--version") {
        std::printf("prefetchctl %s\n", PREFETCHCTL_VERSION);
        return 0;
    }
    const CommandInfo* command = FindCommand(name);
    if (!command) {
        WriteUtf8(stderr, L"prefetchctl: unknown command \"" + name + L"\"\n");
        PrintOverview(stderr);
        return 2;
    }
    const std::vector<std::wstring> rest(arguments.begin() + 1, arguments.end());
    if (AsksForHelp(rest)) {
        PrintCommandHelp(*command);
        return 0;
    }
    return RunCommand(*command, rest);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    try {
        return Main(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}
