// Times the JSON library against RapidJSON on a generated keeper-list-shaped
// file (an array of flat product records): (a) load the file and read the
// item count, (b) load it and read every member of every item as a string,
// (c) write the document back compactly. Each figure is the best of several
// runs; the ratio is this library's time over RapidJSON's.
//   json_bench.exe [size in MB]
// RapidJSON first: wingdi.h's GetObject macro would rename its members.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "json/JsonIntf.h"
#include "rtl/FileBytes.h"
#include "rtl/Stream.h"
#include "rtl/Text.h"

namespace {

// Milliseconds on the performance counter, meaningful only as a difference between two calls. The
// static frequency starts at zero, which marks it as not yet asked for, so the query is made once
// and stays out of later timings.
double Now() {
    static LARGE_INTEGER frequency{};
    if (!frequency.QuadPart) ::QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    // Scaling in floating point keeps fractions of a millisecond: at 10,000,000 ticks a second,
    // 25,000 ticks come out as 2.5.
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// Best time in milliseconds of runs calls.
double Best(int runs, const std::function<void()>& work) {
    // Larger than any real timing, so the first run replaces it; with runs at 0 it would be
    // returned as it is.
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double start = Now();
        work();
        best = std::min(best, Now() - start);
    }
    return best;
}

// A keeper list as the updater writes it: one record per product, paths with
// escaped backslashes, a few numbers and switches.
std::string MakeKeeperList(std::size_t targetBytes) {
    std::string text = "[\r\n";
    unsigned seed = 12345;
    // Unsigned arithmetic wraps, and the fixed seed makes every run generate the same list. The
    // low eight bits, the least random of such a generator, are dropped, leaving a value below
    // 16,777,216.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    char item[768];
    // The size is checked before a record is added, so the text ends slightly past the target, and
    // a target of 0 gives an empty array.
    for (int i = 0; text.size() < targetBytes; ++i) {
        const unsigned r = next();
        // The separator goes in front of every record but the first, so no comma trails. Days stop
        // at 28 to be valid in every month, and r * 7 stays below 117,440,512, so it cannot wrap.
        std::snprintf(
            item, sizeof item,
            "%s  {\"productID\":\"P%07u\",\"name\":\"Product %u Suite\",\"exe\":\"C:\\\\Program Files"
            "\\\\Vendor\\\\Product%u\\\\bin\\\\main%u.exe\",\"version\":\"%u.%u.%u.%u\",\"channel\":\"%s\","
            "\"installTime\":\"2026-%02u-%02u %02u:%02u:%02u\",\"size\":%u,\"autoUpdate\":%s,"
            "\"rating\":%u.%u,\"publisher\":\"The \\\"Vendor\\\" Company\"}",
            i ? ",\r\n" : "", static_cast<unsigned>(i), r % 5000, r % 977, r % 13, r % 20, r % 10, r % 100,
            r % 9999, (r & 1) ? "stable" : "beta", r % 12 + 1, r % 28 + 1, r % 24, r % 60, (r >> 3) % 60,
            r * 7 % 100000000, (r & 2) ? "true" : "false", r % 5, r % 10);
        text += item;
    }
    text += "\r\n]\r\n";
    return text;
}

// The explicit length keeps embedded NULs. Null, arrays, objects and integers beyond the signed
// 64-bit range give an empty string; a double gets six decimals, 3.7 becoming "3.700000", so the
// character totals of the two libraries may differ.
std::string PeerString(const rapidjson::Value& value) {
    if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
    if (value.IsBool()) return value.GetBool() ? "true" : "false";
    if (value.IsInt64()) return std::to_string(value.GetInt64());
    if (value.IsDouble()) return std::to_string(value.GetDouble());
    return std::string();
}

struct Figures {
    double ours, peer;
};

// The aim is only printed beside the ratio; missing it does not change the exit code.
void Print(const char* what, Figures figures, const char* aim) {
    std::printf("%-46s %9.1f ms %9.1f ms %7.2f   %s\n", what, figures.ours, figures.peer,
                figures.ours / figures.peer, aim);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0 and gives a list without records.
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int runs = 5;
    wchar_t tempPath[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tempPath);
    const std::wstring path = std::wstring(tempPath) + L"json_bench_keeper.cfg";
    const std::string peerPath = WideToAnsi(path);
    const std::string text = MakeKeeperList(static_cast<std::size_t>(megabytes * 1024 * 1024));
    {
        // The inner scope destroys the stream before the first load opens the same path.
        TFileStream file(path, TFileStream::Mode::CreateExclusive);
        // The length is passed as a signed 32-bit number, so the list has to stay below 2048 MB.
        file.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
    }

    int ourCount = 0;
    std::size_t peerCount = 0;
    std::size_t ourChars = 0, peerChars = 0;
    std::size_t ourWritten = 0, peerWritten = 0;

    // The loaded array is a temporary, so its release falls inside the timed call, as the
    // destruction of the RapidJSON document does.
    Figures count{Best(runs, [&] { ourCount = LoadJsonArrayFromFile(path)->Count(); }), Best(runs, [&] {
                      rapidjson::Document document;
                      // Parse copies the strings it keeps, so the temporary file text may go at
                      // the end of this statement.
                      document.Parse(ReadFileSharingRead(peerPath).c_str());
                      peerCount = document.Size();
                  })};

    Figures members{Best(runs,
                         [&] {
                             // Reset in each run, so that the printed total is that of one pass
                             // and not of all five.
                             ourChars = 0;
                             auto list = LoadJsonArrayFromFile(path);
                             const int items = list->Count();
                             for (int i = 0; i < items; ++i) {
                                 auto item = list->GetObject(i);
                                 const int n = item->Count();
                                 for (int k = 0; k < n; ++k) ourChars += item->ValueAt(k)->AsString().size();
                             }
                         }),
                    Best(runs, [&] {
                        peerChars = 0;
                        rapidjson::Document document;
                        document.Parse(ReadFileSharingRead(peerPath).c_str());
                        for (const auto& item : document.GetArray())
                            for (const auto& member : item.GetObject())
                                peerChars += PeerString(member.value).size();
                    })};

    // Writing: the documents of (b), every node read.
    auto list = LoadJsonArrayFromFile(path);
    // Done outside the timing, so that (c) measures writing alone; a document left unread is timed
    // separately below.
    SettleJsonTree(list.Get());
    rapidjson::Document document;
    document.Parse(ReadFileSharingRead(peerPath).c_str());
    Figures write{Best(runs, [&] { ourWritten = list->AsJson().size(); }), Best(runs, [&] {
                      // A fresh buffer for each run keeps its growth in the figure and stops
                      // output from piling up.
                      rapidjson::StringBuffer buffer;
                      rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                      document.Accept(writer);
                      peerWritten = buffer.GetSize();
                  })};
    auto untouched = LoadJsonArrayFromFile(path);
    const double untouchedWrite = Best(runs, [&] { untouched->AsJson(); });
    // One run only: Reset leaves the pointer empty, so a second would release nothing and win as
    // the best time.
    const double release = Best(1, [&] { list.Reset(); });

    std::printf("JSON benchmark under Wine: %.1f MB keeper list, %d items (RapidJSON %u), best of %d runs\n",
                static_cast<double>(text.size()) / (1024 * 1024), ourCount, static_cast<unsigned>(peerCount),
                runs);
    std::printf("%-46s %12s %12s %7s\n", "", "this library", "RapidJSON", "ratio");
    Print("(a) load file, read Count", count, "aim: ratio <= 0.33");
    Print("(b) load file, every member AsString", members, "aim: ratio <= 2");
    Print("(c) write back compactly (every node read)", write, "aim: ratio <= 2");
    std::printf(
        "    chars read as strings: %u (RapidJSON bytes %u); written: %u chars (RapidJSON %u bytes)\n",
        static_cast<unsigned>(ourChars), static_cast<unsigned>(peerChars), static_cast<unsigned>(ourWritten),
        static_cast<unsigned>(peerWritten));
    std::printf("    write-back of the untouched document: %.1f ms; releasing the settled tree: %.1f ms\n",
                untouchedWrite, release);
    ::DeleteFileW(path.c_str());
    return 0;
}
