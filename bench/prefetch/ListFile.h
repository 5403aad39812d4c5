// The file lists that the read benchmarks take: one Windows path per line,
// written by scripts/bench.sh.
#pragma once

#include <string>
#include <vector>

// The non-empty lines of fileName, line ends (LF or CR LF) removed. An
// unreadable list gives no lines.
std::vector<std::string> LoadPathList(const std::string& fileName);
