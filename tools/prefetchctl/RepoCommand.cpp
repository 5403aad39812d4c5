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
#include "HostLibrary.h"
#include "apprepo/QXAppRepoApi.h"
#include "apprepo/UQXAppRepoMeths.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace {

using prefetchctl::WriteUtf8;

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

const char kHelp[] =
    "options:\n"
    "  --dll PATH        the repository library to drive (default: QXAppRepo.dll beside\n"
    "                    prefetchctl.exe); it must export the repository's entry points\n"
    "  --version TEXT    (add) the product's version\n"
    "  --path FOLDER     (add) the product's installation folder\n"
    "  --info KEY=VALUE  (add, repeatable) one field of the info record; '=' and ';' in\n"
    "                    VALUE are escaped as &eq% and &lim%; the fields given replace\n"
    "                    the whole record\n"
    "subcommands:\n"
    "  list              every product: version, path, info, the record a pass reads\n"
    "                    and each extension value, as UTF-8\n"
    "  add PID           installs PID, or updates the fields given of a listed one\n"
    "  delete PID        removes PID and its extension values\n"
    "  set-ext PID KEY VALUE, delete-ext PID KEY\n"
    "                    set or remove one extension value of PID\n"
    "Product IDs, paths and values are passed on as typed (UTF-16), in any script.\n"
    "exit codes: 0 done, 1 the library refused the call (the message names it) or an add\n"
    "would push the product-ID list past the 10239 characters its answer carries,\n"
    "2 bad arguments (the message names what is wrong) or a library that cannot be\n"
    "loaded or lacks an entry point";

using qxapprepo::AnswerBuffer;
using qxapprepo::EntryPoint;
using qxapprepo::EntryPointName;
using enum qxapprepo::EntryPoint;

// Bad arguments, a library that cannot be loaded or lacks a name: exit 2.
struct UsageError {
    std::wstring message;
};
// The library refused a call: exit 1.
struct CallError {
    std::wstring message;
};

std::wstring ResultText(int result) {
    switch (result) {
        case 1:
            return L"bad argument";
        case 2:
            return L"not found";
        case 3:
            return L"already in the repository";
        case 4:
            return L"the store cannot be read or written";
        default:
            return L"error " + std::to_wstring(result);
    }
}

class RepoLibrary {
public:
    explicit RepoLibrary(const std::wstring& path) : path_(path), module_(::LoadLibraryW(path.c_str())) {
        if (!module_) throw UsageError{L"cannot load " + path + L": " + prefetchctl::WhyNotLoadable(path, ::GetLastError())};
    }

    template <EntryPoint entry>
    qxapprepo::FunctionOf<entry> Entry() const {
        FARPROC address = ::GetProcAddress(module_.Get(), EntryPointName(entry));
        if (!address)
            throw UsageError{path_ + L" is not a repository library: it does not export " +
                             AnsiToWide(EntryPointName(entry))};
        return qxapprepo::EntryAs<entry>(address);
    }

    // A bad argument is the command line's fault (exit 2); the rest are refusals.
    static void Check(EntryPoint call, int result) {
        if (result == 1) throw UsageError{AnsiToWide(EntryPointName(call)) + L": " + ResultText(result)};
        if (result != 0) throw CallError{AnsiToWide(EntryPointName(call)) + L": " + ResultText(result)};
    }

private:
    std::wstring path_;
    UniqueModule module_;
};

void WriteUtf8(const std::wstring& text) {
    WriteUtf8(stdout, text);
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

// What the store can hold, checked before the call so that the message can
// say what is wrong; the library answers only "bad argument".
void CheckProductId(const std::wstring& pid) {
    if (pid.empty()) throw UsageError{L"a product ID may not be empty"};
    if (pid.find(L';') != std::wstring::npos)
        throw UsageError{L"the product ID \"" + pid + L"\" holds \";\", which separates the IDs of the repository's list"};
    if (pid.find_first_of(L"\r\n") != std::wstring::npos)
        throw UsageError{L"a product ID may not hold a line break"};
}
void CheckKey(const std::wstring& key) {
    if (key.empty()) throw UsageError{L"an extension key may not be empty"};
    if (key.find(L'=') != std::wstring::npos) throw UsageError{L"the extension key \"" + key + L"\" holds \"=\""};
    if (key.find_first_of(L"\r\n") != std::wstring::npos)
        throw UsageError{L"an extension key may not hold a line break"};
}
void CheckValue(const wchar_t* what, const std::wstring& value) {
    if (value.find_first_of(L"\r\n") != std::wstring::npos)
        throw UsageError{std::wstring(what) + L" may not hold a line break"};
}

// The longest text an answer carries: the rest of a longer one is cut.
constexpr std::size_t kLongestAnswer = qxapprepo::kBufferChars - 1;

bool AtTheLimit(const std::wstring& text) {
    // A cut never splits a surrogate pair, so it may end one short.
    return text.size() + 1 >= kLongestAnswer;
}

std::wstring Shown(const std::wstring& text) {
    return AtTheLimit(text) ? text + L" [cut by the repository at " + std::to_wstring(kLongestAnswer) +
                                  L" characters]"
                            : text;
}

void Expect(const std::vector<std::wstring>& positional, std::size_t count, const char* subcommand) {
    if (positional.size() != count)
        throw UsageError{L"repo " + AnsiToWide(subcommand) + L" takes " + std::to_wstring(count) +
                         L" argument" + (count == 1 ? L"" : L"s")};
}

int List(const RepoLibrary& library) {
    const auto list = library.Entry<epGetAppRepoPIDList>();
    const auto query = library.Entry<epQueryAppRepo>();
    const auto extCount = library.Entry<epGetAppRepoExtCount>();
    const auto extAt = library.Entry<epGetAppRepoExtA>();
    AnswerBuffer ids;
    RepoLibrary::Check(epGetAppRepoPIDList, list(ids.Argument()));
    std::wstring rest = ids.Text();
    const bool listCut = AtTheLimit(rest);
    bool any = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find(L';');
        // Every ID is followed by ";": one without it is what a cut list ends with.
        if (end == std::wstring::npos && listCut) break;
        const std::wstring pid = rest.substr(0, end);
        rest.erase(0, end == std::wstring::npos ? rest.size() : end + 1);
        if (pid.empty()) continue;
        any = true;
        AnswerBuffer version, path, info;
        RepoLibrary::Check(epQueryAppRepo,
                           query(pid.c_str(), version.Argument(), path.Argument(), info.Argument()));
        WriteUtf8(pid + L"\r\n  version: " + Shown(version.Text()) + L"\r\n  path: " + Shown(path.Text()) +
                  L"\r\n  info: " + Shown(info.Text()) + L"\r\n  record: " +
                  AppRecordJson(pid, version.Text(), path.Text(), info.Text()) + L"\r\n");
        int count = 0;
        RepoLibrary::Check(epGetAppRepoExtCount, extCount(pid.c_str(), &count));
        for (int i = 0; i < count; ++i) {
            AnswerBuffer key, value;
            RepoLibrary::Check(epGetAppRepoExtA, extAt(pid.c_str(), i, key.Argument(), value.Argument()));
            WriteUtf8(L"  ext " + key.Text() + L": " + Shown(value.Text()) + L"\r\n");
        }
    }
    if (!any) WriteUtf8(L"no products\r\n");
    if (listCut)
        WriteUtf8(L"the repository's product-ID list reaches its limit of " + std::to_wstring(kLongestAnswer) +
                  L" characters and may be cut: the products after the last one shown are in the store, but "
                  L"neither this list nor a pass sees them\r\n");
    return 0;
}

int Add(const RepoLibrary& library, const Arguments& args) {
    Expect(args.positional, 1, "add");
    const std::wstring& pid = args.positional[0];
    CheckProductId(pid);
    if (args.version) CheckValue(L"--version", *args.version);
    if (args.path) CheckValue(L"--path", *args.path);
    for (const std::wstring& field : args.info) CheckValue(L"--info", field);
    std::wstring info;
    for (const std::wstring& field : args.info) {
        const std::size_t equals = field.find(L'=');
        if (equals == std::wstring::npos || equals == 0 || field.find(L';') < equals)
            throw UsageError{prefetchctl::BadValueText(L"--info", field, L"KEY=VALUE")};
        if (!info.empty()) info += L";";
        info += field.substr(0, equals + 1) + EscapeInfoValue(field.substr(equals + 1));
    }
    const wchar_t* infoArgument = args.info.empty() ? nullptr : info.c_str();
    const wchar_t* version = args.version ? args.version->c_str() : nullptr;
    const wchar_t* path = args.path ? args.path->c_str() : nullptr;
    AnswerBuffer oldVersion, oldPath, oldInfo;
    const bool listed = library.Entry<epQueryAppRepo>()(pid.c_str(), oldVersion.Argument(),
                                                        oldPath.Argument(), oldInfo.Argument()) == 0;
    if (listed) {
        if (!version && !path && !infoArgument)
            throw CallError{L"nothing changed: " + pid +
                            L" is listed already, and no --version, --path or --info says what to update"};
        // Only what differs is named, so that a repeated set-up says that it changed nothing.
        std::wstring changed;
        const auto compare = [&changed](const wchar_t* field, const wchar_t* given, const std::wstring& old) {
            if (given && old != given)
                changed += (changed.empty() ? L": " : L", ") + std::wstring(field) + L" \"" + old +
                           L"\" -> \"" + given + L"\"";
        };
        compare(L"version", version, oldVersion.Text());
        compare(L"path", path, oldPath.Text());
        compare(L"info", infoArgument, oldInfo.Text());
        if (changed.empty()) {
            WriteUtf8(L"unchanged " + pid + L": the fields given hold these values already\r\n");
            return 0;
        }
        RepoLibrary::Check(epUpdateAppRepo,
                           library.Entry<epUpdateAppRepo>()(pid.c_str(), version, path, infoArgument));
        WriteUtf8(L"updated " + pid + changed + L"\r\n");
    } else {
        // The ID list is one answer: past its limit the IDs at its end are
        // cut, and every pass and list loses those products.
        AnswerBuffer ids;
        RepoLibrary::Check(epGetAppRepoPIDList, library.Entry<epGetAppRepoPIDList>()(ids.Argument()));
        const std::size_t length = ids.Text().size() + pid.size() + 1;
        if (length > kLongestAnswer)
            throw CallError{L"not installed: with \"" + pid + L"\" the repository's product-ID list would hold " +
                            std::to_wstring(length) + L" characters, more than the " +
                            std::to_wstring(kLongestAnswer) +
                            L" its answer carries, and the products at its end would be lost to every pass"};
        RepoLibrary::Check(epInstallAppToRepo,
                           library.Entry<epInstallAppToRepo>()(pid.c_str(), version, path, infoArgument));
        WriteUtf8(L"installed " + pid + L"\r\n");
    }
    return 0;
}

// The library answers only "not found" for a product it does not list.
void CheckListed(const RepoLibrary& library, const std::wstring& pid) {
    AnswerBuffer version, path, info;
    if (library.Entry<epQueryAppRepo>()(pid.c_str(), version.Argument(), path.Argument(), info.Argument()) ==
        2)
        throw CallError{L"no product \"" + pid + L"\" is listed (`prefetchctl repo list` lists them)"};
}

int Execute(const std::wstring& subcommand, const RepoLibrary& library, const Arguments& args) {
    const auto& p = args.positional;
    if (subcommand == L"list") {
        Expect(p, 0, "list");
        return List(library);
    }
    if (subcommand == L"add") return Add(library, args);
    for (std::size_t i = 0; i < p.size() && i < 1; ++i) CheckProductId(p[i]);
    if ((subcommand == L"set-ext" || subcommand == L"delete-ext") && p.size() >= 2) CheckKey(p[1]);
    if (subcommand == L"set-ext" && p.size() >= 3) CheckValue(L"an extension value", p[2]);
    if (subcommand == L"delete") {
        Expect(p, 1, "delete");
        CheckListed(library, p[0]);
        RepoLibrary::Check(epDeleteAppRepo, library.Entry<epDeleteAppRepo>()(p[0].c_str()));
        WriteUtf8(L"deleted " + p[0] + L"\r\n");
        return 0;
    }
    if (subcommand == L"set-ext") {
        Expect(p, 3, "set-ext");
        CheckListed(library, p[0]);
        RepoLibrary::Check(epSetAppRepoExt,
                           library.Entry<epSetAppRepoExt>()(p[0].c_str(), p[1].c_str(), p[2].c_str()));
        WriteUtf8(L"set " + p[0] + L" " + p[1] + L"\r\n");
        return 0;
    }
    Expect(p, 2, "delete-ext");
    CheckListed(library, p[0]);
    const int result = library.Entry<epDeleteAppRepoExt>()(p[0].c_str(), p[1].c_str());
    if (result == 2)
        throw CallError{L"the product \"" + p[0] + L"\" has no extension value \"" + p[1] +
                        L"\" (`prefetchctl repo list` shows its values)"};
    RepoLibrary::Check(epDeleteAppRepoExt, result);
    WriteUtf8(L"deleted " + p[0] + L" " + p[1] + L"\r\n");
    return 0;
}

std::wstring DefaultLibrary() {
    wchar_t name[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(nullptr, name, MAX_PATH);
    std::wstring path = name;
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"QXAppRepo.dll";
}

// Product IDs, paths and info values are the repository's wide text, so the
// arguments stay UTF-16 from the command line to the library's entry points.
int Run(const std::vector<std::wstring>& arguments) {
    _setmode(_fileno(stdout), _O_BINARY);  // the output carries its own CR LF
    try {
        std::wstring dll = DefaultLibrary(), subcommand;
        Arguments args;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::wstring& argument = arguments[i];
            const bool takesValue = argument == L"--dll" || argument == L"--version" ||
                                    argument == L"--path" || argument == L"--info";
            if (takesValue && i + 1 == arguments.size()) {
                WriteUtf8(stderr, L"prefetchctl repo: " + prefetchctl::MissingValueText(argument) +
                                      L"\nusage:\n" + AnsiToWide(kUsage) + L"\n");
                return 2;
            }
            if (argument == L"--dll") {
                dll = arguments[++i];
            } else if (takesValue) {
                const std::wstring& value = arguments[++i];
                if (argument == L"--version")
                    args.version = value;
                else if (argument == L"--path")
                    args.path = value;
                else
                    args.info.push_back(value);
            } else if (argument.rfind(L"--", 0) == 0) {
                throw UsageError{L"unexpected option \"" + argument + L"\""};
            } else if (subcommand.empty()) {
                subcommand = argument;
            } else {
                args.positional.push_back(argument);
            }
        }
        if (subcommand != L"list" && subcommand != L"add" && subcommand != L"delete" &&
            subcommand != L"set-ext" && subcommand != L"delete-ext")
            throw UsageError{subcommand.empty() ? L"no subcommand"
                                                : L"unknown subcommand \"" + subcommand + L"\""};
        if (subcommand != L"add" && (args.version || args.path || !args.info.empty()))
            throw UsageError{L"--version, --path and --info belong to repo add"};
        const RepoLibrary library(dll);
        return Execute(subcommand, library, args);
    } catch (const UsageError& e) {
        WriteUtf8(stderr, L"prefetchctl repo: " + e.message + L"\nusage:\n" + AnsiToWide(kUsage) + L"\n");
        return 2;
    } catch (const CallError& e) {
        WriteUtf8(stderr, L"prefetchctl repo: " + e.message + L"\n");
        return 1;
    }
}

prefetchctl::PrefetchCommand registration({"repo", kUsage, nullptr, kHelp, &Run});

}  // namespace
