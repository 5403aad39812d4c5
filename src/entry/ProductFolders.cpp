#include "entry/ProductFolders.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "rtl/FileSystem.h"
#include "rtl/Text.h"

namespace prefetch_pass {

namespace {

// GetFullPathNameA and GetLongPathNameA with a buffer grown to what they ask
// for; the input when the call fails.
template <typename Call>
std::string GrowingPathCall(const std::string& path, Call call) {
    std::vector<char> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = call(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return path;
        if (length < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(length + 1);
    }
    return path;
}

}  // namespace

std::string FolderPartOf(const std::string& programPath) {
    // By character: "ソフト.exe" in code page 932 holds the byte of "\\".
    const std::size_t cut = FindLastCharacterOf(programPath, "\\:");
    return cut == std::string::npos ? std::string() : programPath.substr(0, cut + 1);
}

std::string CanonicalProductFolder(const std::string& folder) {
    std::string full = GrowingPathCall(folder, [](const char* path, char* buffer, DWORD size) {
        return ::GetFullPathNameA(path, size, buffer, nullptr);
    });
    // Only a path with a "~" can hold a short 8.3 alias that the system
    // made (PROGRA~1); any other path is long already, up to letter case,
    // which the folder set ignores. The long-name query looks every part of
    // the path up in its parent folder, which under Wine costs about 2.5 ms
    // a folder: most of what a product cost the pass.
    if (full.find('~') != std::string::npos)
        full = GrowingPathCall(full, [](const char* path, char* buffer, DWORD size) {
            return ::GetLongPathNameA(path, buffer, size);
        });
    return WithTrailingBackslash(std::move(full));
}

}  // namespace prefetch_pass
