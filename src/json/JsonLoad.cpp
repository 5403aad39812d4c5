// Loading: the bytes of a stream become a document by their byte-order
// mark, kept as bytes where the reader may scan them as they are and decoded
// to UTF-16 where not; a node parses a text, a stream or a file into itself.
#include "json/JsonLoad.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "json/JsonBase.h"
#include "json/JsonScan.h"
#include "rtl/Text.h"

namespace jsontext {

namespace {
jsonpool::TextBuffer ReadRest(TStream& stream, std::int64_t size, std::int64_t start, int& count) {
    const std::int64_t rest = size - start;
    if (rest > 0x7FFFFFFE) throw EStreamError("Stream too large for a JSON text");
    count = rest > 0 ? static_cast<int>(rest) : 0;
    auto bytes = jsonpool::TakeTextBuffer(static_cast<std::size_t>(count) + 1);
    stream.SetPosition(start);
    if (count > 0) count = stream.Read(bytes.get(), count);
    return bytes;
}

// Code pages whose ASCII bytes are never part of a longer sequence.
bool KeepsAsciiApart(UINT codePage) {
    CPINFO info{};
    return codePage == CP_UTF8 || (::GetCPInfo(codePage, &info) && info.MaxCharSize == 1);
}
}  // namespace

TextRef LoadDocument(TStream& stream, bool utf8) {
    const std::int64_t size = stream.Size();
    unsigned char head[3] = {0, 0, 0};
    if (size >= 3 && stream.Read(head, 3) != 3) head[0] = head[1] = head[2] = 0;
    int count = 0;
    if (head[0] == 0xFF && head[1] == 0xFE) {
        const auto bytes = ReadRest(stream, size, 2, count);
        std::wstring text(static_cast<std::size_t>(count / 2), L'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.get(), text.size() * sizeof(wchar_t));
        return TextRef::FromText(std::move(text));
    }
    UINT codePage = utf8 ? CP_UTF8 : ::GetACP();
    jsonpool::TextBuffer bytes;
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        bytes = ReadRest(stream, size, 3, count);
        codePage = CP_UTF8;
    } else {
        bytes = ReadRest(stream, size, 0, count);
    }
    if (KeepsAsciiApart(codePage)) return TextRef::FromBytes(std::move(bytes), count, codePage);
    // A double-byte code page, whose trail bytes may look like brackets, is decoded whole.
    return TextRef::FromText(MultiByteToWide(
        std::string_view(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(count)),
        codePage));
}

}  // namespace jsontext

// ---- the reading operations of every node ----------------------------------------

using jsontext::TextRef;

namespace {
// The range [first, last) of s[0, count) without leading blanks and, when at
// least two characters remain, without trailing ones; fewer than two
// characters are left alone by Parse.
template <typename Char>
std::pair<int, int> TrimForParse(const Char* s, int count) {
    int first = 0, last = count;
    while (first < last && jsontext::IsBlank(s[first])) ++first;
    if (last - first >= 2)
        while (last > first && jsontext::IsBlank(s[last - 1])) --last;
    return {first, last};
}
}  // namespace

void TJsonBase::Parse(std::wstring_view text) {
    const auto [start, end] = TrimForParse(text.data(), static_cast<int>(text.size()));
    if (end - start < 2) return;
    ParsePiece(TextRef::FromText(std::wstring(text.substr(start, end - start))));
}

void TJsonBase::ParseChars(const wchar_t* chars, int count) {
    if (count <= 0) return;
    ParsePiece(TextRef::FromText(std::wstring(chars, static_cast<std::size_t>(count))));
}

void TJsonBase::LoadFromStream(TStream& stream, bool utf8) {
    // The text read becomes the document itself; nodes keep views into it.
    const TextRef document = jsontext::LoadDocument(stream, utf8);
    const int count = document.Length();
    const auto [start, end] =
        jsontext::WithChars(*document.Document(), [count](const auto* s) { return TrimForParse(s, count); });
    // Fewer than two characters are left alone. A document kept as bytes
    // counts them decoded: one character of UTF-8 takes up to four bytes.
    const bool fewBytes = document.Document()->IsNarrow() && end - start < 8;
    const int characters =
        fewBytes ? static_cast<int>(document.Sub(start, end - start).Text().size()) : end - start;
    if (characters < 2) return;
    ParsePiece(document.Sub(start, end - start));
}

void TJsonBase::LoadFromFile(std::wstring_view fileName, bool utf8) {
    // Other readers may hold the file too (overlapping passes read the same
    // lists); a writer keeps everyone out, so no half-written text is read.
    TFileStream file(fileName, TFileStream::Mode::OpenReadSharingRead);
    LoadFromStream(file, utf8);
}
