// prefetchctl json: reads a file the way the library reads a keeper list or
// a per-product configuration file, settles every node so that an error
// anywhere in it surfaces, and prints the document back as UTF-8. Meant for
// the people who write those files: what it prints is what the system sees.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "Command.h"
#include "json/JsonIntf.h"
#include "rtl/Text.h"

namespace {

const char kUsage[] =
    "  prefetchctl json FILE [--formatted] [--utf8]\n"
    "      reads FILE in the ANSI code page unless a byte-order mark says otherwise\n"
    "      (UTF-8 with --utf8) and prints it back, with line breaks under --formatted";

void WriteUtf8(std::FILE* out, const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
}

int Run(const std::vector<std::string>& arguments) {
    std::string file;
    bool formatted = false, utf8 = false;
    for (const std::string& argument : arguments) {
        if (argument == "--formatted") {
            formatted = true;
        } else if (argument == "--utf8") {
            utf8 = true;
        } else if (argument.rfind("--", 0) == 0 || !file.empty()) {
            std::fprintf(stderr, "prefetchctl json: unexpected argument \"%s\"\nusage:\n%s\n",
                         argument.c_str(), kUsage);
            return 2;
        } else {
            file = argument;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage:\n%s\n", kUsage);
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // the text carries its own CR LF
    try {
        JsonPtr<IJsonValue> document = ParseJsonValue(L"{}");
        document->LoadFromFile(AnsiToWide(file), utf8);
        SettleJsonTree(document.Get());
        document->SetFormatted(formatted);
        WriteUtf8(stdout, document->AsJson() + L"\r\n");
        return 0;
    } catch (const EJsonException& e) {
        WriteUtf8(stderr, e.WideMessage() + L"\n");
    } catch (const Exception& e) {
        WriteUtf8(stderr, AnsiToWide(e.Message()) + L"\n");
    }
    return 2;
}

prefetchctl::PrefetchCommand registration({"json", kUsage, &Run});

}  // namespace
