// What the file system says about a path: the existence tests the
// subsystems share, where the Windows folder lies, and which paths lie on a
// drive that may be read without side effects.
#pragma once

#include <string>

// path names an existing file (not a folder).
bool FileExists(const std::string& path);
// path names an existing folder.
bool DirectoryExists(const std::string& path);

// The drive of the Windows folder ("C:" for C:\Windows), from
// GetWindowsDirectoryA; empty when the folder has no drive letter.
std::string WindowsDrive();

// The value of the SYSTEMDRIVE variable as 8-bit text ("C:"); empty when it
// is not set. The folder names the library builds below it are ASCII.
std::string SystemDriveVariable();
// value, followed by "\Talwick\...", names one place: a drive ("C:") or a
// folder that stands for one ("C:\Test", "\\server\share"). An empty value
// does not ("\Talwick\..." is below the root of whatever drive the host
// stands on), nor does a relative one ("C:x", "x"): what is loaded or read
// there is whatever someone put there.
bool IsUsableSystemDrive(const std::string& value);

// path is absolute on a drive letter ("X:\...") whose drive is fixed or a
// RAM disk. Anything else is false: relative, network (\\server) and
// device (\\.\, \\?\) paths, and drive letters of network shares (reading
// there makes the host authenticate to a remote server), removable media and
// CD drives (an empty one can stop the caller on a system prompt), or of no
// drive at all.
bool IsLocalFixedDrivePath(const std::string& path);

// IsLocalFixedDrivePath with each drive's type asked once: for the many
// paths of one list, whose drives do not change while it is read.
class LocalFixedDriveTest {
public:
    bool operator()(const std::string& path);

private:
    signed char known_[26] = {};  // 0: not asked yet, 1: fixed or RAM disk, -1: anything else
};
