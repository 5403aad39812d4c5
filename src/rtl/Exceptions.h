// The one exception hierarchy of the library. Every error the subsystems raise
// carries a message text and derives from Exception, so the export boundary
// and the places that absorb errors can catch a single type.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// List position or capacity out of range.
class EListError : public Exception {
    using Exception::Exception;
};

// Text that does not convert to a number or a date-time, or date-time parts
// that make no valid moment.
class EConvertError : public Exception {
    using Exception::Exception;
};

// A precondition that the caller broke.
class EAssertionFailed : public Exception {
    using Exception::Exception;
};

// A Windows call that failed; the message holds the system's error text.
class EOSError : public Exception {
public:
    EOSError(std::string message, unsigned long errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    unsigned long ErrorCode() const noexcept { return errorCode_; }

private:
    unsigned long errorCode_;
};

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The platform's standard messages.
[[noreturn]] void RaiseListIndexError(int index);                // "List index out of bounds (%d)"
[[noreturn]] void RaiseListCapacityError(int value);             // "List capacity out of bounds (%d)"
[[noreturn]] void RaiseAssertionFailure();                       // "Assertion failure"
[[noreturn]] void RaiseInvalidInteger(const std::string& text);  // "'%s' is not a valid integer value"
[[noreturn]] void RaiseInvalidFloat(const std::string& text);    // "'%s' is not a valid floating point value"

// The system's text for a Windows error code, without the trailing line end.
std::string SystemErrorMessage(unsigned long errorCode);

// Raises EOSError for GetLastError(), the message being prefix + the system text.
[[noreturn]] void RaiseLastOSError(const std::string& prefix = std::string());
