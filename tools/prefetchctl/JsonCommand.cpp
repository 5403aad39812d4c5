// prefetchctl json: reads a file the way the library reads a keeper list or
// a per-product configuration file, settles every node so that an error
// anywhere in it surfaces, and prints the document back as UTF-8. Meant for
// the people who write those files: what it prints is what the system sees.
// The reader is lenient, so the text is also checked for the spots where it
// reads something other than what was written; --strict lists them and
// fails, otherwise one line on standard error says the text was not clean.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "Command.h"
#include "JsonStrictCheck.h"
#include "json/JsonIntf.h"
#include "rtl/FileNames.h"
#include "rtl/Text.h"

namespace {

using prefetchctl::WriteUtf8;

const char kUsage[] =
    "  prefetchctl json FILE [--formatted] [--utf8] [--strict]\n"
    "      reads FILE as the library reads its configuration files and prints what it read";

const char kHelp[] =
    "options:\n"
    "  --utf8       read a FILE without a byte-order mark as UTF-8 (the library reads the\n"
    "               keeper list and the product configuration files in the ANSI code page)\n"
    "  --formatted  print the document with line breaks and indentation, laid out as the\n"
    "               library's writer lays it out (an array's elements start their lines)\n"
    "  --strict     also list, as FILE:LINE:COLUMN: lines on standard error, each spot that\n"
    "               the lenient reader does not read as written (a value it cannot read, an\n"
    "               empty or trailing element or member, a bracket or string left open, a\n"
    "               text too short to read, a number out of range or with more than the 15\n"
    "               significant digits the writer keeps, bytes of a UTF-8 text that are not\n"
    "               UTF-8), and exit 2 when there is one; the reader's extensions (comments,\n"
    "               unquoted names, hexadecimal integers, true, false and null in any case)\n"
    "               are accepted\n"
    "Without --strict such a text still prints as read, with one line on standard error\n"
    "saying that it is not clean JSON.\n"
    "exit codes: 0 read, 2 a read error, a file that cannot be opened, bad arguments,\n"
    "or (--strict) a text with such spots";

int Usage(const std::wstring& problem) {
    WriteUtf8(stderr, L"prefetchctl json: " + problem + L"\nusage:\n" + AnsiToWide(kUsage) + L"\n");
    return 2;
}

void ReportSpot(const std::wstring& file, const prefetchctl::LenientSpot& spot) {
    WriteUtf8(stderr, file + L":" + std::to_wstring(spot.line) + L":" + std::to_wstring(spot.column) + L": " +
                          spot.message + L"\n");
}

// The spots of the file in text order; throws Exception when it cannot be read.
std::vector<prefetchctl::LenientSpot> SpotsOf(const std::wstring& file, bool utf8) {
    std::vector<prefetchctl::LenientSpot> undecodable;
    std::vector<prefetchctl::LenientSpot> spots =
        prefetchctl::FindLenientSpots(prefetchctl::ReadJsonFileText(file, utf8, &undecodable));
    spots.insert(spots.end(), undecodable.begin(), undecodable.end());
    std::stable_sort(spots.begin(), spots.end(), [](const auto& a, const auto& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return spots;
}

// The reader's error, at the place in the text where the reader stopped
// when the check finds it, in words either way.
void ReportReadError(const std::wstring& file, bool utf8, const std::wstring& message) {
    try {
        for (const prefetchctl::LenientSpot& spot : SpotsOf(file, utf8))
            if (spot.stopsReader) return ReportSpot(file, spot);
    } catch (const Exception&) {
        // Not readable now: the reader's own message stands alone.
    }
    WriteUtf8(stderr, L"prefetchctl json: " + prefetchctl::WithoutClassName(message) + L"\n");
}

// The lenient reader's spots in the file: every one under --strict, else
// one line. True when there is any.
bool ReportLenientSpots(const std::wstring& file, bool utf8, bool strict) {
    std::vector<prefetchctl::LenientSpot> spots;
    try {
        spots = SpotsOf(file, utf8);
    } catch (const Exception& e) {
        WriteUtf8(stderr, L"prefetchctl json: " + AnsiToWide(e.Message()) + L"\n");
        return strict;
    }
    if (spots.empty()) return false;
    if (!strict) {
        WriteUtf8(stderr, L"prefetchctl json: " + file + L" is not clean JSON: " +
                              std::to_wstring(spots.size()) +
                              (spots.size() == 1 ? L" spot is" : L" spots are") +
                              L" not read as written (json --strict lists them)\n");
        return true;
    }
    // A machine-made text can hold a spot at every level of its nesting;
    // the first ones show what is wrong.
    constexpr std::size_t kListed = 100;
    for (std::size_t i = 0; i < spots.size() && i < kListed; ++i) ReportSpot(file, spots[i]);
    if (spots.size() > kListed)
        WriteUtf8(stderr,
                  L"prefetchctl json: and " + std::to_wstring(spots.size() - kListed) + L" more spots\n");
    return true;
}

int Run(const std::vector<std::wstring>& arguments) {
    std::wstring file;
    bool formatted = false, utf8 = false, strict = false, hasFile = false;
    for (const std::wstring& argument : arguments) {
        if (argument == L"--formatted") {
            formatted = true;
        } else if (argument == L"--utf8") {
            utf8 = true;
        } else if (argument == L"--strict") {
            strict = true;
        } else if (argument.rfind(L"--", 0) == 0 || hasFile) {
            return Usage(L"unexpected argument \"" + argument + L"\"");
        } else {
            file = argument;
            hasFile = true;
        }
    }
    if (!hasFile) return Usage(L"no FILE given");
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        WriteUtf8(stderr, L"prefetchctl json: " + file + L": no such file\n");
        return 2;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        WriteUtf8(stderr, L"prefetchctl json: " + file + L" is a folder, not a file\n");
        return 2;
    }
    // "nul.json" or "con.cfg" opens the device, whatever the folder holds.
    if (HasDeviceNameComponent(WideToAnsi(file))) {
        WriteUtf8(stderr, L"prefetchctl json: " + file +
                              L": the system takes this name for a device, not a file (rename it)\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);  // the text carries its own CR LF
    try {
        JsonPtr<IJsonValue> document = ParseJsonValue(L"{}");
        document->LoadFromFile(file, utf8);
        SettleJsonTree(document.Get());
        document->SetFormatted(formatted);
        WriteUtf8(stdout, document->AsJson() + L"\r\n");
        std::fflush(stdout);
    } catch (const EJsonException& e) {
        ReportReadError(file, utf8, e.WideMessage());
        return 2;
    } catch (const Exception& e) {
        ReportReadError(file, utf8, AnsiToWide(e.Message()));
        return 2;
    }
    const bool unclean = ReportLenientSpots(file, utf8, strict);
    return strict && unclean ? 2 : 0;
}

prefetchctl::PrefetchCommand registration({"json", kUsage, nullptr, kHelp, &Run});

}  // namespace
