/*
 * Builds the message texts of the library's errors and throws them as the matching exception
 * types. The list errors get their text from Format, and RaiseLastOSError joins its prefix to what
 * SystemErrorMessage returns.
 */
#include "rtl/Exceptions.h"

#include <windows.h>

#include "rtl/Handles.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the list it is given, so it works on a copy and leaves args for
    // the pass that writes.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    // An empty result and a formatting error (negative length) both return an empty string. The
    // extra byte below holds the terminating NUL, which is not copied into result.
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        result.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(args);
    return result;
}

void RaiseListIndexError(int index) {
    throw EListError(Format("List index out of bounds (%d)", index));
}

void RaiseListCapacityError(int value) {
    throw EListError(Format("List capacity out of bounds (%d)", value));
}

void RaiseAssertionFailure() {
    throw EAssertionFailed("Assertion failure");
}

void RaiseInvalidInteger(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid integer value");
}

void RaiseInvalidFloat(const std::string& text) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
}

std::string SystemErrorMessage(unsigned long errorCode) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorCode, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // The system allocated this buffer, so it has to go back through LocalFree, even if the string
    // assignment throws.
    const UniqueLocalMemory owned(buffer);
    std::string text;
    if (length > 0 && buffer) text.assign(buffer, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty()) text = Format("System error.  Code: %lu.", errorCode);
    return text;
}

void RaiseLastOSError(const std::string& prefix) {
    // Fetched first, because the calls that build the message may overwrite the thread's last
    // error.
    const DWORD code = ::GetLastError();
    throw EOSError(prefix + SystemErrorMessage(code), code);
}
