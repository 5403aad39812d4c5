// The seed corpus: the string literals of the library's own tests that look
// like JSON, the saved regression inputs, and a few shapes the tests build in
// code (byte-order marks, UTF-16 files, deep nesting).
#pragma once

#include <string>
#include <vector>

namespace jsonfuzz {

// testFolder holds the test sources (*.cpp); regressionFolder the saved
// inputs; either may be empty or missing.
std::vector<std::string> BuildSeedCorpus(const std::wstring& testFolder,
                                         const std::wstring& regressionFolder);

// The JSON-looking literals of one C++ source, as UTF-8 bytes: narrow and
// wide string literals with their escapes undone, and raw literals.
std::vector<std::string> JsonLiteralsOf(const std::string& source);

}  // namespace jsonfuzz
