// What the file system says about a path: the existence tests the
// subsystems share, and where the Windows folder lies.
#pragma once

#include <string>

// path names an existing file (not a folder).
bool FileExists(const std::string& path);
// path names an existing folder.
bool DirectoryExists(const std::string& path);

// The drive of the Windows folder ("C:" for C:\Windows), from
// GetWindowsDirectoryA; empty when the folder has no drive letter.
std::string WindowsDrive();
