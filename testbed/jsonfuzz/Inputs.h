// Inputs as files and as printable text: the failure folder's files, the
// byte contents of a folder's files, and an escaped form for the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace jsonfuzz {

std::string ReadWholeFile(const std::wstring& path);
void WriteWholeFile(const std::wstring& path, std::string_view bytes);
// The contents of the files of folder that match pattern (for example *.cpp),
// in the order the folder lists them; none when the folder is missing.
std::vector<std::string> ReadFolderFiles(const std::wstring& folder, const std::wstring& pattern);
void EnsureFolder(const std::wstring& folder);

// Printable ASCII as it stands, every other byte as \xNN, cut after
// maxBytes with a note of the full size.
std::string Printable(std::string_view bytes, std::size_t maxBytes = 400);
// A file name part made of the letters and digits of text.
std::string Slug(std::string_view text);

}  // namespace jsonfuzz
