// The errors of the JSON library: messages that start with the name of the
// class that raised them.
#include "json/JsonErrors.h"

#include <string>

#include "json/JsonIntf.h"

namespace jsontext {

void RaiseJsonError(const char* className, std::wstring_view text) {
    std::wstring message;
    message.reserve(text.size() + 16);
    message += L'<';
    for (const char* c = className; *c; ++c) message += static_cast<wchar_t>(*c);
    message += L'>';
    message += text;
    throw EJsonException(std::move(message));
}

void RaiseParseError(const char* className, std::wstring_view piece) {
    std::wstring text = L"parse error: ";
    text += piece;
    RaiseJsonError(className, text);
}

}  // namespace jsontext
