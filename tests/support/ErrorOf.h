// The message of the library error that an action raises, for tests that
// pin error texts.
#pragma once

#include <functional>
#include <string>

#include "rtl/Exceptions.h"

namespace testsupport {

// The Message() of the Exception that action raises, or "no error".
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

}  // namespace testsupport
