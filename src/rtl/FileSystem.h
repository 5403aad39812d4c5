// What the file system says about a path: the existence tests the
// subsystems share.
#pragma once

#include <string>

// path names an existing file (not a folder).
bool FileExists(const std::string& path);
// path names an existing folder.
bool DirectoryExists(const std::string& path);
