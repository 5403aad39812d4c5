// Inside the JSON library only: the errors of the reader and of the nodes,
// whose messages start with the name of the class that raised them.
#pragma once

#include <string_view>

namespace jsontext {

[[noreturn]] void RaiseJsonError(const char* className, std::wstring_view text);
[[noreturn]] void RaiseParseError(const char* className, std::wstring_view piece);

}  // namespace jsontext
