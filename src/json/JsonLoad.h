// Inside the JSON library only: the text of a stream as a new document, by
// its byte-order mark: UTF-16, UTF-8 or the ANSI code page.
#pragma once

#include "json/JsonDocument.h"
#include "rtl/Stream.h"

namespace jsontext {

// A stream's text by the byte-order mark rules: UTF-16 LE after FF FE, UTF-8
// after EF BB BF, else UTF-8 or the ANSI code page as asked. The result is
// the text after the mark, as the whole of a new document.
TextRef LoadDocument(TStream& stream, bool utf8);

}  // namespace jsontext
