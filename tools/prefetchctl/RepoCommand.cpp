// prefetchctl repo: manages the store of a reference repository library
// through the library's own entry points, so that a demo or a test can set up
// the products a prefetch pass finds in the repository. Listing also shows
// each product's record as the prefetch pass reads it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "QXAppRepoApi.h"
#include "apprepo/UQXAppRepoMeths.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace {

const char kUsage[] =
    "  prefetchctl repo [--dll PATH] list\n"
    "  prefetchctl repo [--dll PATH] add PID [--version TEXT] [--path FOLDER] [--info KEY=VALUE]...\n"
    "  prefetchctl repo [--dll PATH] delete PID\n"
    "  prefetchctl repo [--dll PATH] set-ext PID KEY VALUE\n"
    "  prefetchctl repo [--dll PATH] delete-ext PID KEY\n"
    "      manages the store of a reference QXAppRepo.dll (default: the one beside\n"
    "      prefetchctl.exe) through its entry points; add installs a new product or\n"
    "      updates the given fields of a listed one, the --info fields (escaped as\n"
    "      the repository does) making its whole info record";

using qxapprepo::kBufferChars;
using qxapprepo::InstallFunction;
using qxapprepo::DeleteFunction;
using qxapprepo::QueryFunction;
using qxapprepo::ListFunction;
using qxapprepo::SetExtFunction;
using qxapprepo::ExtAtFunction;
using qxapprepo::ExtCountFunction;
using qxapprepo::DeleteExtFunction;

// Bad arguments, a library that cannot be loaded or lacks a name: exit 2.
struct UsageError {
    std::string message;
};
// The library refused a call: exit 1.
struct CallError {
    std::string message;
};

class Buffer {
public:
    Buffer() : chars_(kBufferChars, L'\0'), address_(chars_.data()) {}
    wchar_t** Argument() { return &address_; }
    std::wstring Text() const { return std::wstring(chars_.data(), ::wcsnlen(chars_.data(), kBufferChars)); }

private:
    std::vector<wchar_t> chars_;
    wchar_t* address_;
};

std::string ResultText(int result) {
    switch (result) {
        case 1:
            return "bad argument";
        case 2:
            return "not found";
        case 3:
            return "already in the repository";
        case 4:
            return "the store cannot be read or written";
        default:
            return "error " + std::to_string(result);
    }
}

class RepoLibrary {
public:
    explicit RepoLibrary(const std::string& path)
        : path_(path), module_(::LoadLibraryW(AnsiToWide(path).c_str())) {
        if (!module_) throw UsageError{"cannot load " + path + ": " + SystemErrorMessage(::GetLastError())};
    }

    template <typename Function>
    Function Entry(const char* name) const {
        FARPROC address = ::GetProcAddress(module_.Get(), name);
        if (!address) throw UsageError{path_ + " does not export " + name};
        return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
    }

    static void Check(const char* call, int result) {
        if (result != 0) throw CallError{std::string(call) + ": " + ResultText(result)};
    }

private:
    std::string path_;
    UniqueModule module_;
};

void WriteUtf8(const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

std::wstring EscapeInfoValue(const std::wstring& value) {
    std::wstring escaped;
    for (wchar_t c : value) {
        if (c == L'=')
            escaped += L"&eq%";
        else if (c == L';')
            escaped += L"&lim%";
        else
            escaped += c;
    }
    return escaped;
}

// The arguments after the subcommand's name: positional ones and the options
// that take a value.
struct Arguments {
    std::vector<std::wstring> positional;
    std::optional<std::wstring> version;
    std::optional<std::wstring> path;
    std::vector<std::wstring> info;
};

void Expect(const std::vector<std::wstring>& positional, std::size_t count, const char* subcommand) {
    if (positional.size() != count)
        throw UsageError{std::string("repo ") + subcommand + " takes " + std::to_string(count) + " argument" +
                         (count == 1 ? "" : "s")};
}

int List(const RepoLibrary& library) {
    const auto list = library.Entry<ListFunction>("GetAppRepoPIDList");
    const auto query = library.Entry<QueryFunction>("QueryAppRepo");
    const auto extCount = library.Entry<ExtCountFunction>("GetAppRepoExtCount");
    const auto extAt = library.Entry<ExtAtFunction>("GetAppRepoExtA");
    Buffer ids;
    RepoLibrary::Check("GetAppRepoPIDList", list(ids.Argument()));
    std::wstring rest = ids.Text();
    bool any = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        const std::wstring pid = rest.substr(0, end);
        rest.erase(0, end == std::wstring::npos ? rest.size() : end + 1);
        if (pid.empty()) continue;
        any = true;
        Buffer version, path, info;
        RepoLibrary::Check("QueryAppRepo",
                           query(pid.c_str(), version.Argument(), path.Argument(), info.Argument()));
        WriteUtf8(pid + L"\r\n  version: " + version.Text() + L"\r\n  path: " + path.Text() +
                  L"\r\n  info: " + info.Text() + L"\r\n  record: " +
                  AppRecordJson(pid, version.Text(), path.Text(), info.Text()) + L"\r\n");
        int count = 0;
        RepoLibrary::Check("GetAppRepoExtCount", extCount(pid.c_str(), &count));
        for (int i = 0; i < count; ++i) {
            Buffer key, value;
            RepoLibrary::Check("GetAppRepoExtA", extAt(pid.c_str(), i, key.Argument(), value.Argument()));
            WriteUtf8(L"  ext " + key.Text() + L": " + value.Text() + L"\r\n");
        }
    }
    if (!any) WriteUtf8(L"no products\r\n");
    return 0;
}

int Add(const RepoLibrary& library, const Arguments& args) {
    Expect(args.positional, 1, "add");
    const std::wstring& pid = args.positional[0];
    std::wstring info;
    for (const std::wstring& field : args.info) {
        const std::size_t equals = field.find(L'=');
        if (equals == std::wstring::npos || equals == 0 || field.find(L';') < equals)
            throw UsageError{"--info takes KEY=VALUE, not \"" + WideToAnsi(field) + "\""};
        if (!info.empty()) info += L";";
        info += field.substr(0, equals + 1) + EscapeInfoValue(field.substr(equals + 1));
    }
    const wchar_t* infoArgument = args.info.empty() ? nullptr : info.c_str();
    const wchar_t* version = args.version ? args.version->c_str() : nullptr;
    const wchar_t* path = args.path ? args.path->c_str() : nullptr;
    Buffer a, b, c;
    const bool listed = library.Entry<QueryFunction>("QueryAppRepo")(pid.c_str(), a.Argument(), b.Argument(),
                                                                     c.Argument()) == 0;
    if (listed) {
        RepoLibrary::Check("UpdateAppRepo", library.Entry<InstallFunction>("UpdateAppRepo")(
                                                pid.c_str(), version, path, infoArgument));
        WriteUtf8(L"updated " + pid + L"\r\n");
    } else {
        RepoLibrary::Check("InstallAppToRepo", library.Entry<InstallFunction>("InstallAppToRepo")(
                                                   pid.c_str(), version, path, infoArgument));
        WriteUtf8(L"installed " + pid + L"\r\n");
    }
    return 0;
}

int Execute(const std::string& subcommand, const RepoLibrary& library, const Arguments& args) {
    const auto& p = args.positional;
    if (subcommand == "list") {
        Expect(p, 0, "list");
        return List(library);
    }
    if (subcommand == "add") return Add(library, args);
    if (subcommand == "delete") {
        Expect(p, 1, "delete");
        RepoLibrary::Check("DeleteAppRepo", library.Entry<DeleteFunction>("DeleteAppRepo")(p[0].c_str()));
        WriteUtf8(L"deleted " + p[0] + L"\r\n");
        return 0;
    }
    if (subcommand == "set-ext") {
        Expect(p, 3, "set-ext");
        RepoLibrary::Check("SetAppRepoExt", library.Entry<SetExtFunction>("SetAppRepoExt")(
                                                p[0].c_str(), p[1].c_str(), p[2].c_str()));
        WriteUtf8(L"set " + p[0] + L" " + p[1] + L"\r\n");
        return 0;
    }
    Expect(p, 2, "delete-ext");
    RepoLibrary::Check("DeleteAppRepoExt",
                       library.Entry<DeleteExtFunction>("DeleteAppRepoExt")(p[0].c_str(), p[1].c_str()));
    WriteUtf8(L"deleted " + p[0] + L" " + p[1] + L"\r\n");
    return 0;
}

std::string DefaultLibrary() {
    char name[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string path = name;
    return path.substr(0, path.find_last_of("\\/") + 1) + "QXAppRepo.dll";
}

int Run(const std::vector<std::string>& arguments) {
    _setmode(_fileno(stdout), _O_BINARY);  // the output carries its own CR LF
    try {
        std::string dll = DefaultLibrary(), subcommand;
        Arguments args;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            const bool takesValue = argument == "--dll" || argument == "--version" || argument == "--path" ||
                                    argument == "--info";
            if (takesValue && i + 1 == arguments.size()) throw UsageError{argument + " needs a value"};
            if (argument == "--dll") {
                dll = arguments[++i];
            } else if (takesValue) {
                const std::wstring value = AnsiToWide(arguments[++i]);
                if (argument == "--version")
                    args.version = value;
                else if (argument == "--path")
                    args.path = value;
                else
                    args.info.push_back(value);
            } else if (argument.rfind("--", 0) == 0) {
                throw UsageError{"unexpected option \"" + argument + "\""};
            } else if (subcommand.empty()) {
                subcommand = argument;
            } else {
                args.positional.push_back(AnsiToWide(argument));
            }
        }
        if (subcommand != "list" && subcommand != "add" && subcommand != "delete" &&
            subcommand != "set-ext" && subcommand != "delete-ext")
            throw UsageError{subcommand.empty() ? "no subcommand"
                                                : "unknown subcommand \"" + subcommand + "\""};
        if (subcommand != "add" && (args.version || args.path || !args.info.empty()))
            throw UsageError{"--version, --path and --info belong to repo add"};
        const RepoLibrary library(dll);
        return Execute(subcommand, library, args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "prefetchctl repo: %s\nusage:\n%s\n", e.message.c_str(), kUsage);
        return 2;
    } catch (const CallError& e) {
        std::fprintf(stderr, "prefetchctl repo: %s\n", e.message.c_str());
        return 1;
    }
}

prefetchctl::PrefetchCommand registration({"repo", kUsage, &Run});

}  // namespace
