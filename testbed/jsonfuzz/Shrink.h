// Minimising a failing input: delta debugging by deletion. Ranges of halving
// length are cut out for as long as the input still fails the same way,
// within a budget of tries, since every try may cost a process start.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace jsonfuzz {

inline std::string Shrink(std::string input, const std::function<bool(const std::string&)>& stillFails,
                          int maxTries, std::chrono::seconds maxTime) {
    const auto deadline = std::chrono::steady_clock::now() + maxTime;
    int tries = 0;
    auto budgetLeft = [&] { return tries < maxTries && std::chrono::steady_clock::now() < deadline; };
    for (std::size_t chunk = input.size() / 2; chunk >= 1 && budgetLeft(); chunk /= 2) {
        for (std::size_t from = 0; from < input.size() && budgetLeft();) {
            std::string candidate =
                input.substr(0, from) + input.substr(std::min(input.size(), from + chunk));
            ++tries;
            if (stillFails(candidate))
                input = std::move(candidate);  // the next range slides into place
            else
                from += chunk;
        }
        if (chunk == 1) break;
    }
    return input;
}

}  // namespace jsonfuzz
