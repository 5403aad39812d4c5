// The document's own operations: a new document from text or bytes, the
// text of a piece, and the comparison of a piece with a text, all of which
// decode the bytes of a narrow document only where a piece is used.
#include "json/JsonDocument.h"

namespace jsontext {

TextRef TextRef::FromText(std::wstring text) {
    auto* document = new JsonDocument(std::move(text));  // owned by the references from here on
    return TextRef(document, 0, document->Length());
}

TextRef TextRef::FromBytes(jsonpool::TextBuffer bytes, int length, unsigned codePage) {
    auto* document = new JsonDocument(std::move(bytes), length, codePage);
    return TextRef(document, 0, length);
}

// MultiByteToWideChar without flags, with runs of ASCII bytes copied
// directly. Splitting at ASCII bytes gives the same text for UTF-8 and for
// single-byte code pages, where no sequence contains one.
void AppendBytes(std::wstring& out, const unsigned char* in, int size, UINT codePage) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(size));  // never more characters than bytes
    wchar_t* text = out.data() + start;
    int i = 0, o = 0;
    while (i < size) {
        while (i < size && in[i] < 0x80) text[o++] = in[i++];
        int j = i;
        while (j < size && in[j] >= 0x80) ++j;
        if (j > i) {
            o += ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(in + i), j - i, text + o,
                                       size - o);
            i = j;
        }
    }
    out.resize(start + static_cast<std::size_t>(o));
}

bool TextRef::Equals(std::wstring_view text) const {
    if (!document_) return text.empty();
    if (!document_->IsNarrow())
        return text == std::wstring_view(document_->Wide() + offset_, static_cast<std::size_t>(length_));
    const unsigned char* bytes = document_->Narrow() + offset_;
    bool ascii = true;
    for (int i = 0; i < length_ && ascii; ++i) ascii = bytes[i] < 0x80;
    if (!ascii) return Text() == text;
    if (text.size() != static_cast<std::size_t>(length_)) return false;
    for (int i = 0; i < length_; ++i)
        if (text[static_cast<std::size_t>(i)] != bytes[i]) return false;
    return true;
}

void JsonDocument::AppendText(std::wstring& out, int offset, int count) const {
    if (narrow_)
        AppendBytes(out, Narrow() + offset, count, codePage_);
    else
        out.append(Wide() + offset, static_cast<std::size_t>(count));
}

}  // namespace jsontext
