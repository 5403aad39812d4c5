// Loading: the bytes of a stream become a document, kept as bytes where
// the reader may scan them as they are and decoded to UTF-16 where not.
#include "json/JsonLoad.h"

#include <cstring>
#include <string_view>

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
